// Benchmarks of the coincidence flags.
#include "harness.h"

#include "../src/brivane.h"

#include <vector>

namespace {

// coincident ----

void coincident_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  std::vector<int> flags(static_cast<std::size_t>(p.na));
  bench::measure(state, p.input, [&] {
    coincident(p.a.data(), &p.na, p.b.data(), &p.nb, flags.data(), &dt);
    benchmark::DoNotOptimize(flags.data());
  });
}

// coincident_arr ----

// The first train against every train of the recording, itself included.
void coincident_arr_cells(benchmark::State& state, const bench::Cells& c) {
  const int n1 = c.nspikes[0];
  const double dt = bench::sparse_dt;
  std::vector<int> flags(static_cast<std::size_t>(n1) * c.nspikes.size());
  bench::measure(
      state, c.input,
      [&] {
        coincident_arr(c.spikes.data(), &n1, c.spikes.data(), c.nspikes.data(), &c.ncells,
                       flags.data(), &dt);
        benchmark::DoNotOptimize(flags.data());
      },
      c.ncells);  // pairs of trains: the first with each
}

const bool registered = [] {
  bench::on_pairs_sparse_and_dense("coincident", coincident_pair);
  bench::on_cells("coincident_arr", coincident_arr_cells);
  return true;
}();

}  // namespace

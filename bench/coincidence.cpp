// Benchmarks of the coincidence count and the correlation index.
#include "harness.h"

#include "../src/brivane.h"

#include <vector>

namespace {

// count_overlap ----

void count_overlap_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  int result = 0;
  bench::measure(state, p.input, [&] {
    count_overlap(p.a.data(), &p.na, p.b.data(), &p.nb, &dt, &result);
    // Makes the compiler treat result as read, so it cannot discard the store.
    benchmark::DoNotOptimize(result);
  });
}

// count_overlap_arr ----

void count_overlap_arr_cells(benchmark::State& state, const bench::Cells& c) {
  const int all_pairs = 1;
  const std::vector<int> selected(c.nspikes.size(), 1);
  const double dt = bench::sparse_dt;
  // One double per ordered pair of trains, 1024 * 1024 at the largest size, allocated here to stay
  // out of the timed count.
  std::vector<double> result(c.nspikes.size() * c.nspikes.size());
  bench::measure(
      state, c.input,
      [&] {
        count_overlap_arr(c.spikes.data(), &c.ncells, c.nspikes.data(), c.first_index.data(),
                          selected.data(), &all_pairs, &c.duration, &dt, result.data());
        benchmark::DoNotOptimize(result.data());
      },
      0.5 * c.ncells * (c.ncells - 1));
}

// The bool exists to run the lambda during static initialisation, so the benchmarks are registered
// before main runs them.
const bool registered = [] {
  bench::on_pairs_sparse_and_dense("count_overlap", count_overlap_pair);
  bench::on_cells("count_overlap_arr", count_overlap_arr_cells);
  return true;
}();

}  // namespace

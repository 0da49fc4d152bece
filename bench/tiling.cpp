// Benchmarks of the spike time tiling coefficient.
#include "harness.h"

#include "../src/brivane.h"

#include <vector>

namespace {

// run_P ----

void run_P_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  double r = 0;
  bench::measure(state, p.input, [&] {
    r = run_P(p.na, p.nb, dt, p.a.data(), p.b.data());
    benchmark::DoNotOptimize(r);
  });
}

// run_T ----

// Both trains, a call each, so that the two calls read what the baseline reads.
void run_T_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  double r = 0;
  bench::measure(state, p.input, [&] {
    r = run_T(p.na, dt, 0, p.duration, p.a.data()) + run_T(p.nb, dt, 0, p.duration, p.b.data());
    benchmark::DoNotOptimize(r);
  });
}

// run_TM ----

void run_TM_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  const double rec_time[2] = {0, p.duration};
  double result = 0;
  bench::measure(state, p.input, [&] {
    run_TM(&p.na, &p.nb, &dt, rec_time, &result, p.a.data(), p.b.data());
    benchmark::DoNotOptimize(result);
  });
}

// tiling_arr ----

void tiling_arr_cells(benchmark::State& state, const bench::Cells& c) {
  const double rec_time[2] = {0, c.duration};
  const double dt = bench::sparse_dt;
  std::vector<double> result(c.nspikes.size() * c.nspikes.size());
  bench::measure(
      state, c.input,
      [&] {
        tiling_arr(c.spikes.data(), &c.ncells, c.nspikes.data(), c.first_index.data(), rec_time,
                   &dt, result.data());
        benchmark::DoNotOptimize(result.data());
      },
      0.5 * c.ncells * (c.ncells + 1));  // the pairs on and above the diagonal
}

const bool registered = [] {
  bench::on_pairs_sparse_and_dense("run_P", run_P_pair);
  bench::on_pairs_sparse_and_dense("run_T", run_T_pair);
  bench::on_pairs_sparse_and_dense("run_TM", run_TM_pair);
  bench::on_cells("tiling_arr", tiling_arr_cells);
  return true;
}();

}  // namespace

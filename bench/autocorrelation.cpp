// Benchmarks of the pooled autocorrelation histogram.
#include "harness.h"

#include "../src/brivane.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// arraywide_autocorr ----

// Intervals up to `range` time units in 100 bins: about `range` per spike. The intervals a
// call counts are taken from one call before timing; each timed call starts from zeros.
void autocorr_of(benchmark::State& state, const bench::Input& input, const double* spikes,
                 const int* nspikes, int ncells, double range) {
  const int max_bin = 99;
  const double binwidth = range / (max_bin + 1);
  std::vector<int> hist(max_bin + 1);
  arraywide_autocorr(spikes, nspikes, &ncells, &binwidth, &max_bin, hist.data());
  const double counted = std::accumulate(hist.begin(), hist.end(), 0.0);
  bench::measure(
      state, input,
      [&] {
        std::fill(hist.begin(), hist.end(), 0);
        arraywide_autocorr(spikes, nspikes, &ncells, &binwidth, &max_bin, hist.data());
        benchmark::DoNotOptimize(hist.data());
      },
      0, counted);
}

// The two trains of a pair as a recording; `2 dt` intervals per spike, as for the windows.
void autocorr_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  autocorr_of(state, p.input, p.spikes.data(), p.nspikes.data(), 2, 2 * dt);
}

void autocorr_cells(benchmark::State& state, const bench::Cells& c) {
  autocorr_of(state, c.input, c.spikes.data(), c.nspikes.data(), c.ncells, 1);
}

const bool registered = [] {
  bench::on_pairs_sparse_and_dense("arraywide_autocorr", autocorr_pair);
  bench::on_cells("arraywide_autocorr", autocorr_cells);
  return true;
}();

}  // namespace

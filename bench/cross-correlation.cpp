// Benchmarks of the cross-correlation histograms.
#include "harness.h"

#include "../src/brivane.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr int nbins = 100;

// One of the two histogram routines, which share their arguments.
using Histogram = void (*)(const double*, const int*, const double*, const int*, const double*,
                           int*, const int*) noexcept;

// The pairs a call counts are taken from one call before timing; each timed call starts
// from zeros, since the routine adds to the histogram.
void histogram_pair(benchmark::State& state, const bench::Pair& p, double dt,
                    Histogram routine) {
  std::vector<int> hist(nbins);
  routine(p.a.data(), &p.na, p.b.data(), &p.nb, &dt, hist.data(), &nbins);
  const double counted = std::accumulate(hist.begin(), hist.end(), 0.0);
  bench::measure(
      state, p.input,
      [&] {
        std::fill(hist.begin(), hist.end(), 0);
        routine(p.a.data(), &p.na, p.b.data(), &p.nb, &dt, hist.data(), &nbins);
        benchmark::DoNotOptimize(hist.data());
      },
      0, counted);
}

// bin_overlap ----

void bin_overlap_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  histogram_pair(state, p, dt, bin_overlap);
}

// bin2_overlap ----

void bin2_overlap_pair(benchmark::State& state, const bench::Pair& p, double dt) {
  histogram_pair(state, p, dt, bin2_overlap);
}

const bool registered = [] {
  bench::on_pairs_sparse_and_dense("bin_overlap", bin_overlap_pair);
  bench::on_pairs_sparse_and_dense("bin2_overlap", bin2_overlap_pair);
  return true;
}();

}  // namespace

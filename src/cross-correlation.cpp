// Histograms of the time differences between the spikes of two trains: absolute differences
// from 0 to dt, and signed differences from -dt to +dt.
#include "brivane.h"

#include <R_ext/Print.h>

#include <cmath>
#include <cstddef>

namespace {

// How close to dt a difference must lie (strictly, in the time unit of the spikes) for a
// quotient that comes out at nbins to belong to the last bin.
constexpr double edge_tolerance = 1e-12;

// Calls bin_pair(t1, t2) for every t2 of the second train with t1 - dt <= t2 <= t1 + dt,
// the bounds computed once per spike t1 of the first train. The search start s is the last
// position of the second train found below a window; each scan begins at s and ends at the
// first spike above its window.
template <typename BinPair>
void scan_windows(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                  std::ptrdiff_t n2, double dt, BinPair bin_pair) noexcept {
  std::ptrdiff_t s = 0;
  for (std::ptrdiff_t i = 0; i < n1; ++i) {
    const double t1 = spikes1[i];
    const double lo = t1 - dt;
    const double hi = t1 + dt;
    // s never moves backwards, so with ascending trains each pair is seen once.
    for (std::ptrdiff_t j = s; j < n2; ++j) {
      const double t2 = spikes2[j];
      if (t2 > hi) break;
      if (t2 >= lo)
        bin_pair(t1, t2);
      else
        s = j;
    }
  }
}

// The index k of a difference diff after the edge rule: k = nbins with diff within the
// tolerance of dt becomes the last bin. With nbins = bad_bin, k equals nbins only as the
// index of a quotient that is not a number or does not fit; it stays, as nbins - 1 would
// not be an int.
int edge_rule(int k, int nbins, double diff, double dt) noexcept {
  if (k == nbins && nbins != brivane::bad_bin && std::fabs(diff - dt) < edge_tolerance)
    return nbins - 1;
  return k;
}

}  // namespace

// Adds to result[k] one count per pair within dt, k the bin of abs(t2 - t1) among nbins bins
// of width dt / nbins; reports every pair whose bin is outside 0..nbins-1.
void bin_overlap(const double* spikes1, const int* nspikes1, const double* spikes2,
                 const int* nspikes2, const double* dt, int* result,
                 const int* nbins) noexcept {
  const double window = dt[0];
  const int n = nbins[0];
  const double w = window / static_cast<double>(n);
  scan_windows(spikes1, nspikes1[0], spikes2, nspikes2[0], window, [=](double t1, double t2) {
    const double d = std::fabs(t2 - t1);
    const int k = edge_rule(brivane::bin_index(d / w), n, d, window);
    if (k < 0 || k >= n)
      Rprintf("bin number wrong %f %d\n", d, k);
    else
      brivane::add_one(result[k]);
  });
}

// Adds to result[k] one count per pair within dt, k the bin of t2 - t1 among nbins bins of
// width 2 dt / nbins from -dt; reports every pair whose bin is outside 0..nbins-1.
void bin2_overlap(const double* spikes1, const int* nspikes1, const double* spikes2,
                  const int* nspikes2, const double* dt, int* result,
                  const int* nbins) noexcept {
  const double window = dt[0];
  const int n = nbins[0];
  const double w = (window + window) / static_cast<double>(n);
  scan_windows(spikes1, nspikes1[0], spikes2, nspikes2[0], window, [=](double t1, double t2) {
    const double s = t2 - t1;
    const int k = edge_rule(brivane::bin_index(std::floor((s + window) / w)), n, s, window);
    if (k < 0 || k >= n)
      Rprintf("bin2: number wrong %f %d %f\n", s, k, w);
    else
      brivane::add_one(result[k]);
  });
}

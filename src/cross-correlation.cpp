// Histograms of the time differences between the spikes of two trains: absolute differences
// from 0 to dt, and signed differences from -dt to +dt.
#include "brivane.h"

#include <R_ext/Print.h>

#include <cmath>
#include <cstddef>

namespace {

using brivane::scan_windows;

// How close to dt (strictly, in time units) a difference whose quotient comes out at nbins
// must lie to be counted in the last bin.
constexpr double edge_tolerance = 1e-12;

// k after the edge rule: k = nbins with diff within the tolerance of dt becomes the last
// bin. k = nbins = no_bin is the index of a quotient that is not a number and stays, as
// nbins - 1 would not be an int.
int edge_rule(int k, int nbins, double diff, double dt) noexcept {
  if (k == nbins && nbins != brivane::no_bin && std::fabs(diff - dt) < edge_tolerance)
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

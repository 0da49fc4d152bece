// Coincidence count of two trains and the correlation index of every pair of trains.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Number of pairs (x of the first train, y of the second) with x - dt <= y <= x + dt.
// The search start s is the last position of the second train found below a window; each
// scan begins at s and ends at the first spike above its window. s never moves backwards,
// so ascending trains cost n1 + n2 plus the number of coincidences.
std::int64_t scan(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                  std::ptrdiff_t n2, double dt) noexcept {
  std::int64_t count = 0;
  std::ptrdiff_t s = 0;
  for (std::ptrdiff_t i = 0; i < n1; ++i) {
    const double lower = spikes1[i] - dt;
    const double upper = spikes1[i] + dt;
    for (std::ptrdiff_t j = s; j < n2; ++j) {
      const double y = spikes2[j];
      if (y > upper) break;
      if (y >= lower)
        ++count;
      else
        s = j;
    }
  }
  return count;
}

// True when every spike is a number and none lies below the one before it.
bool ascending(const double* spikes, std::ptrdiff_t n) noexcept {
  bool out_of_order = false;
  double previous = -std::numeric_limits<double>::infinity();
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    out_of_order |= !(spikes[k] >= previous);
    previous = spikes[k];
  }
  return !out_of_order;
}

// The first position from `at` on whose spike fails `passes`, for a test that holds on a
// leading stretch of the ascending train: four spikes are tested at a time and their
// results added, so that the step costs no branch per spike.
template <class Test>
std::ptrdiff_t advance(const double* spikes, std::ptrdiff_t at, std::ptrdiff_t n,
                       Test passes) noexcept {
  while (at + 4 <= n) {
    const std::ptrdiff_t step = std::ptrdiff_t{passes(spikes[at])} + passes(spikes[at + 1]) +
                                passes(spikes[at + 2]) + passes(spikes[at + 3]);
    at += step;
    if (step < 4) return at;
  }
  while (at < n && passes(spikes[at])) ++at;
  return at;
}

// The scan's count for an ascending, NaN-free second train and dt >= 0, in time n1 + n2
// whatever the number of coincidences; -1 as soon as a window bound is NaN or lies below
// the same bound of the window before.
std::int64_t windowed(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                      std::ptrdiff_t n2, double dt) noexcept {
  std::int64_t count = 0;
  std::ptrdiff_t below = 0;    // spikes of the second train under the window
  std::ptrdiff_t reached = 0;  // spikes of the second train under or within it
  double last_lower = -std::numeric_limits<double>::infinity();
  double last_upper = last_lower;
  for (std::ptrdiff_t i = 0; i < n1; ++i) {
    const double lower = spikes1[i] - dt;
    const double upper = spikes1[i] + dt;
    if (!(lower >= last_lower && upper >= last_upper)) return -1;
    last_lower = lower;
    last_upper = upper;
    // Both bounds never decrease, so neither position moves backwards; lower <= upper
    // keeps below <= reached.
    reached = advance(spikes2, reached, n2, [upper](double y) { return y <= upper; });
    below = advance(spikes2, below, n2, [lower](double y) { return y < lower; });
    count += reached - below;
  }
  return count;
}

// The scan's count. Where the second train ascends, dt is not negative and the window
// bounds ascend, the spikes it counts for a window are exactly those between the two
// positions, and they are counted without visiting them; any other input is scanned.
std::int64_t coincidences(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                          std::ptrdiff_t n2, double dt) noexcept {
  if (dt >= 0 && ascending(spikes2, n2)) {
    const std::int64_t count = windowed(spikes1, n1, spikes2, n2, dt);
    if (count >= 0) return count;
  }
  return scan(spikes1, n1, spikes2, n2, dt);
}

// A train's first spike, or the vector's start for a train that is never read.
const double* train_start(const double* spikes, int first, int n) noexcept {
  return n > 0 ? spikes + first : spikes;
}

}  // namespace

// Writes the coincidence count to result[0], replacing what was there. A count beyond the
// int range is written as R's integer NA rather than as a wrapped number.
void count_overlap(const double* spikes1, const int* nspikes1, const double* spikes2,
                   const int* nspikes2, const double* dt, int* result) noexcept {
  const std::int64_t count = coincidences(spikes1, nspikes1[0], spikes2, nspikes2[0], dt[0]);
  result[0] = count <= std::numeric_limits<int>::max() ? static_cast<int>(count)
                                                       : brivane::bad_bin;
}

// Writes, above the diagonal only, the correlation index of each pair of trains, or NaN for
// a pair that is not selected. Train k is nspikes[k] spikes from spikes[first_index[k]].
void count_overlap_arr(const double* spikes, const int* ncells, const int* nspikes,
                       const int* first_index, const int* selected, const int* all_pairs,
                       const double* duration, const double* dt, double* result) noexcept {
  const std::ptrdiff_t n = ncells[0];
  const double window = dt[0];
  const double scale = duration[0] / (window + window);
  const bool every_pair = all_pairs[0] != 0;
  for (std::ptrdiff_t i = 0; i < n - 1; ++i) {
    const double* train_i = train_start(spikes, first_index[i], nspikes[i]);
    for (std::ptrdiff_t j = i + 1; j < n; ++j) {
      double& element = result[i + j * n];
      if (!every_pair && !(selected[i] != 0 && selected[j] != 0)) {
        element = R_NaN;
        continue;
      }
      const std::int64_t c = coincidences(
          train_i, nspikes[i], train_start(spikes, first_index[j], nspikes[j]), nspikes[j],
          window);
      const double pairs = static_cast<double>(nspikes[i]) * static_cast<double>(nspikes[j]);
      element = (static_cast<double>(c) * scale) / pairs;
    }
  }
}

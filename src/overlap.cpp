// Coincidence count of two trains and the correlation index of every pair of trains.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <cstddef>
#include <cstdint>

namespace {

using brivane::train_start;

// Number of pairs (x of the first train, y of the second) with x - dt <= y <= x + dt.
// The search start s is the last position of the second train found below a window; each
// scan begins at s and ends at the first spike above its window. s never moves backwards,
// so ascending trains cost n1 + n2 plus the number of coincidences.
std::int64_t coincidences(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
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

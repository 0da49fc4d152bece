// Burst overlap index of every pair of cells: the time their bursts are under way together,
// divided by the divisor of the column's cell.
#include "brivane.h"

#include <R_ext/Print.h>

#include <algorithm>
#include <cstddef>

namespace {

// Sum over bursts k of cell i (outer) and l of cell j (inner) of the time they share; the
// scan of cell j's bursts ends at the first that starts after burst k ends (with bursts in
// order of start, no later one could overlap).
double overlap_time(const double* burst_start, const double* burst_end, std::ptrdiff_t first_i,
                    std::ptrdiff_t count_i, std::ptrdiff_t first_j,
                    std::ptrdiff_t count_j) noexcept {
  double sum = 0.0;
  if (count_i <= 0 || count_j <= 0) return sum;
  for (std::ptrdiff_t k = first_i; k < first_i + count_i; ++k) {
    const double s = burst_start[k];
    const double e = burst_end[k];
    for (std::ptrdiff_t l = first_j; l < first_j + count_j; ++l) {
      if (burst_start[l] > e) break;
      const double shared = std::min(e, burst_end[l]) - std::max(s, burst_start[l]);
      if (shared > 0.0) sum += shared;
    }
  }
  return sum;
}

}  // namespace

// Prints "<ncells> cells", then writes the overlap time of every pair of cells r != c over
// norm[c] to result[r + c * ncells]; the diagonal keeps the caller's values.
void bci_calc(const int* ncells, const double* burst_start, const double* burst_end,
              const int* nbursts, const int* first_burst, const double* norm,
              double* result) noexcept {
  Rprintf("%d cells\n", ncells[0]);
  const std::ptrdiff_t n = ncells[0];
  for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
    for (std::ptrdiff_t j = i + 1; j < n; ++j) {
      const double sum = overlap_time(burst_start, burst_end, first_burst[i], nbursts[i],
                                      first_burst[j], nbursts[j]);
      result[i + j * n] = sum / norm[j];
      result[j + i * n] = sum / norm[i];
    }
  }
}

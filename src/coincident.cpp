// Per-spike flags: does the other train have a spike in the half-open window [-dt, dt)
// around each spike of the first train.
#include "brivane.h"

#include <cstddef>

// Writes result[i] = 1 when the first spike of the second train, from the search start on,
// whose difference d = spikes2[j] - spikes1[i] is not below -dt has d < dt, and 0 otherwise.
// The search start only moves forward. When the second train is exhausted for a spike, its
// flag is 0 and the call ends: later flags keep the caller's values. Nothing is written when
// either count is 0 or less.
void coincident(const double* spikes1, const int* nspikes1, const double* spikes2,
                const int* nspikes2, int* result, const double* dt) noexcept {
  const std::ptrdiff_t n1 = nspikes1[0];
  const std::ptrdiff_t n2 = nspikes2[0];
  if (n2 <= 0 || n1 <= 0) return;
  const double window = dt[0];
  const double below = -window;
  std::ptrdiff_t j = 0;
  for (std::ptrdiff_t i = 0; i < n1; ++i) {
    const double t1 = spikes1[i];
    double d = spikes2[j] - t1;
    while (d < below) {
      if (++j == n2) {
        result[i] = 0;
        return;
      }
      d = spikes2[j] - t1;
    }
    result[i] = d < window ? 1 : 0;
  }
}

// Writes column k of the nspikes1 by ncells flag matrix with the flags of the first train
// against train k, the trains taken one after another from the spike vector in the order of
// the counts. A train with a count of 0 or less has no spikes: its column keeps the caller's
// values and the next train begins at the same position. A first train of no spikes gets
// no flags, so no column is visited (and no position is formed from a negative count).
void coincident_arr(const double* spikes1, const int* nspikes1, const double* spikes,
                    const int* nspikes, const int* ncells, int* result,
                    const double* dt) noexcept {
  const std::ptrdiff_t n = ncells[0];
  const std::ptrdiff_t n1 = nspikes1[0];
  if (n <= 0 || n1 <= 0) return;
  std::ptrdiff_t position = 0;
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    if (nspikes[k] <= 0) continue;
    coincident(spikes1, nspikes1, spikes + position, &nspikes[k], result + k * n1, dt);
    position += nspikes[k];
  }
}

// Per-spike flags: does the other train have a spike in the half-open window [-dt, dt)
// around each spike of the first train.
#include "brivane.h"

#include <cstddef>

namespace {

// True when every spike of the train is at most the next one, which also rules out NaN in a
// train of two or more spikes. Read without a branch, so that the check costs little.
bool ascending(const double* train, std::ptrdiff_t n) noexcept {
  bool in_order = true;
  for (std::ptrdiff_t k = 0; k + 1 < n; ++k) in_order &= train[k] <= train[k + 1];
  return in_order;
}

// The search as documented: the search start steps one spike at a time. When the second
// train is exhausted, the flag of that spike is 0 and the call ends.
void scan(const double* spikes1, std::ptrdiff_t n1, const double* spikes2, std::ptrdiff_t n2,
          int* result, double window, double below) noexcept {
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

// The same search on an ascending second train, where the spikes whose difference is below
// -dt come before all others (for any first spike, infinite or NaN included): the search
// start moves past the spikes of a block of four that are below -dt, counted without a
// branch, and steps singly only in the last few spikes. It stops at the spike the scan stops
// at and compares the same difference, so every flag, and the point where the call ends,
// are the scan's.
void blocked(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
             std::ptrdiff_t n2, int* result, double window, double below) noexcept {
  constexpr std::ptrdiff_t block = 4;
  std::ptrdiff_t j = 0;
  for (std::ptrdiff_t i = 0; i < n1; ++i) {
    const double t1 = spikes1[i];
    std::ptrdiff_t moved = block;
    while (moved == block && j + block <= n2) {
      moved = 0;
      for (std::ptrdiff_t k = 0; k < block; ++k) moved += (spikes2[j + k] - t1) < below;
      j += moved;
    }
    while (j < n2 && spikes2[j] - t1 < below) ++j;
    if (j == n2) {
      result[i] = 0;
      return;
    }
    result[i] = (spikes2[j] - t1) < window ? 1 : 0;
  }
}

}  // namespace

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
  if (ascending(spikes2, n2)) {
    blocked(spikes1, n1, spikes2, n2, result, window, below);
  } else {
    scan(spikes1, n1, spikes2, n2, result, window, below);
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

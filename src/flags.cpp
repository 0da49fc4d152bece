// Per-spike flags: does the other train have a spike in the half-open window [-dt, dt)
// around each spike of the first train.
#include "brivane.h"

#include <cstddef>

namespace {

// The forward search of the flag routine, one spike at a time (reference: ref_coincident() in
// tests/testthat/test-flags.R); an exhausted second train ends the call.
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

// scan() on an ascending second train, where the spikes whose difference is below -dt come
// before all others, for any first spike (infinite or NaN included): the search start moves
// past those of a block of four at once, counted without a branch. It stops where scan()
// stops and compares the same difference, so the flags and the end are scan()'s.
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

// scan() on two ascending trains, where the search start for a spike t1 is the number of
// spikes of the second train whose difference is below -dt, which ascends with t1: runs of
// the first train search side by side, each from its own start. The spike whose search
// exhausts the second train, the first of a trailing stretch, is found first.
void in_runs(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
             std::ptrdiff_t n2, int* result, double window, double below) noexcept {
  // Spikes tested in a step: a search start rarely moves past as many, so a spike's search
  // seldom takes a second step, whose branch is hard to predict.
  constexpr std::ptrdiff_t width = 8;
  const double last = spikes2[n2 - 1];
  const std::ptrdiff_t reaching =
      brivane::passing_prefix(spikes1, n1,
                              [last, below](double t1) { return !(last - t1 < below); });
  const auto before = [below](double t1) {
    return [t1, below](auto y) { return y - t1 < below; };
  };
  const auto start = [&](std::ptrdiff_t i) {
    return brivane::passing_prefix(spikes2, n2, before(spikes1[i]));
  };
  const auto far = [n2](std::ptrdiff_t j) { return j + width <= n2; };
  const auto step = [&](std::ptrdiff_t& j, std::ptrdiff_t i, auto far_from_end) {
    const double t1 = spikes1[i];
    if constexpr (far_from_end)
      j = brivane::moved_past_in_steps<width>(spikes2, j, n2, before(t1));
    else
      j = brivane::moved_past(spikes2, j, n2, before(t1));
    result[i] = (spikes2[j] - t1) < window ? 1 : 0;
  };
  brivane::in_runs<std::ptrdiff_t>(reaching, start, far, step);
  if (reaching < n1) result[reaching] = 0;
}

}  // namespace

// Writes result[i] = 1 when the first spike of the second train, from the search start on,
// whose d = spikes2[j] - spikes1[i] is not below -dt has d < dt, else 0; a second train
// exhausted for a spike ends the call, and later flags keep the caller's values.
void coincident(const double* spikes1, const int* nspikes1, const double* spikes2,
                const int* nspikes2, int* result, const double* dt) noexcept {
  const std::ptrdiff_t n1 = nspikes1[0];
  const std::ptrdiff_t n2 = nspikes2[0];
  if (n2 <= 0 || n1 <= 0) return;
  const double window = dt[0];
  const double below = -window;
  if (brivane::ascending(spikes2, n2)) {
    if (brivane::ascending(spikes1, n1))
      in_runs(spikes1, n1, spikes2, n2, result, window, below);
    else
      blocked(spikes1, n1, spikes2, n2, result, window, below);
  } else {
    scan(spikes1, n1, spikes2, n2, result, window, below);
  }
}

// Writes column k of the nspikes1 by ncells flag matrix with the flags against train k,
// the trains taken one after another; an empty train's column keeps the caller's values.
void coincident_arr(const double* spikes1, const int* nspikes1, const double* spikes,
                    const int* nspikes, const int* ncells, int* result,
                    const double* dt) noexcept {
  const std::ptrdiff_t n = ncells[0];
  const std::ptrdiff_t n1 = nspikes1[0];
  if (n <= 0 || n1 <= 0) return;  // no flags: no column is formed
  std::ptrdiff_t position = 0;
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    coincident(spikes1, nspikes1, spikes + position, &nspikes[k], result + k * n1, dt);
    position += brivane::spikes_taken(nspikes[k]);
  }
}

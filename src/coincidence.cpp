// Coincidence count of two trains and the correlation index of every pair of trains.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

using brivane::load2;
using brivane::mask2;
using brivane::train_start;

// The number of leading spikes of an ascending train that pass `passes`, by bisection.
template <class Test>
std::ptrdiff_t leading(const double* spikes, std::ptrdiff_t n, Test passes) noexcept {
  std::ptrdiff_t low = 0, high = n;  // passes below low, fails from high on
  while (low < high) {
    const std::ptrdiff_t mid = low + (high - low) / 2;
    if (passes(spikes[mid]))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// For the window of one spike of the first train: the spikes of the second train below
// it, and those below or within it.
struct Stretch {
  std::ptrdiff_t below, reached;
};

// The window of spike x, as a test of one spike of the second train or of two at once.
struct Window {
  double lower, upper;
  Window(double x, double dt) noexcept : lower(x - dt), upper(x + dt) {}
  template <class T>
  auto under_top(T y) const noexcept {
    return y <= upper;
  }
  template <class T>
  auto under_bottom(T y) const noexcept {
    return y < lower;
  }
};

Stretch stretch_at(double x, const double* spikes2, std::ptrdiff_t n2, double dt) noexcept {
  const Window w(x, dt);
  return {leading(spikes2, n2, [&w](double y) { return w.under_bottom(y); }),
          leading(spikes2, n2, [&w](double y) { return w.under_top(y); })};
}

// `at` moved past the spikes that pass `passes`, one at a time.
template <class Test>
std::ptrdiff_t walked(const double* spikes, std::ptrdiff_t at, std::ptrdiff_t n,
                      Test passes) noexcept {
  while (at < n && passes(spikes[at])) ++at;
  return at;
}

[[gnu::always_inline]] inline void move(Stretch& st, double x, double dt,
                                        const double* spikes2, std::ptrdiff_t n2) noexcept {
  const Window w(x, dt);
  st.reached = walked(spikes2, st.reached, n2, [&w](double y) { return w.under_top(y); });
  st.below = walked(spikes2, st.below, n2, [&w](double y) { return w.under_bottom(y); });
}

// Spikes tested in one step of a position: a window rarely moves on by as many.
constexpr std::ptrdiff_t step_width = 8;

// How many of the step_width spikes from `at` on pass `passes`, counted without a branch.
template <class Test>
std::ptrdiff_t passing(const double* at, Test passes) noexcept {
  mask2 passed = passes(load2(at));
  for (std::ptrdiff_t k = 2; k < step_width; k += 2) passed += passes(load2(at + k));
  return -static_cast<std::ptrdiff_t>(passed[0] + passed[1]);
}

// walked(), for `at` at least step_width spikes before the end: whole steps, and a check
// of the end only after a step whose spikes all passed.
template <class Test>
[[gnu::always_inline]] inline std::ptrdiff_t stepped(const double* spikes, std::ptrdiff_t at,
                                                     std::ptrdiff_t n, Test passes) noexcept {
  std::ptrdiff_t step = passing(spikes + at, passes);
  at += step;
  while (step == step_width) {
    if (at + step_width > n) return walked(spikes, at, n, passes);
    step = passing(spikes + at, passes);
    at += step;
  }
  return at;
}

// move(), for positions at least step_width spikes before the end of the second train.
[[gnu::always_inline]] inline void move_far(Stretch& st, double x, double dt,
                                            const double* spikes2, std::ptrdiff_t n2) noexcept {
  const Window w(x, dt);
  st.reached = stepped(spikes2, st.reached, n2, [&w](auto y) { return w.under_top(y); });
  st.below = stepped(spikes2, st.below, n2, [&w](auto y) { return w.under_bottom(y); });
}

// The count of two ascending trains whose window bounds never fall back, in time n1 + n2
// whatever the number of coincidences: a window holds reached - below spikes. The first
// train is cut into stretches that advance together, so that one stretch's wait for its
// loads does not hold up the others.
std::int64_t windowed(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                      std::ptrdiff_t n2, double dt) noexcept {
  constexpr int stretches = 4;
  constexpr std::ptrdiff_t shortest = 64;  // with fewer spikes per stretch, one does all
  if (n1 <= 0 || n2 <= 0) return 0;
  const std::ptrdiff_t len = n1 >= stretches * shortest ? n1 / stretches : 0;
  const double* x[stretches];
  Stretch st[stretches];
#pragma GCC unroll 4
  for (int k = 0; k < stretches; ++k) {
    x[k] = spikes1 + k * len;
    st[k] = stretch_at(x[k][0], spikes2, n2, dt);
  }
  Stretch& last = st[stretches - 1];
  std::int64_t count = 0;
  std::ptrdiff_t t = 0;
  // The last stretch is the furthest on: no position is beyond last.reached.
  for (; t < len && last.reached + step_width <= n2; ++t) {
#pragma GCC unroll 4
    for (int k = 0; k < stretches; ++k) {
      move_far(st[k], x[k][t], dt, spikes2, n2);
      count += st[k].reached - st[k].below;
    }
  }
  for (; t < len; ++t) {
#pragma GCC unroll 4
    for (int k = 0; k < stretches; ++k) {
      move(st[k], x[k][t], dt, spikes2, n2);
      count += st[k].reached - st[k].below;
    }
  }
  for (std::ptrdiff_t i = stretches * len; i < n1; ++i) {
    move(last, spikes1[i], dt, spikes2, n2);
    count += last.reached - last.below;
  }
  return count;
}

// The scan's count. Ascending trains, dt a number not below 0, and no infinite spike meeting
// an infinite dt (a NaN bound) give windows whose bounds ascend: those are counted by
// position; any other input is scanned.
std::int64_t coincidences(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                          std::ptrdiff_t n2, double dt) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const bool finite_windows =
      dt < inf || n1 <= 0 || (spikes1[0] > -inf && spikes1[n1 - 1] < inf);
  if (dt >= 0 && finite_windows && brivane::ascending(spikes1, n1) &&
      brivane::ascending(spikes2, n2))
    return windowed(spikes1, n1, spikes2, n2, dt);
  std::int64_t count = 0;
  brivane::scan_windows(spikes1, n1, spikes2, n2, dt, [&count](double, double) { ++count; });
  return count;
}

}  // namespace

// Writes the coincidence count to result[0], replacing what was there; a count beyond the
// int range is written as R's integer NA, not as a wrapped number.
void count_overlap(const double* spikes1, const int* nspikes1, const double* spikes2,
                   const int* nspikes2, const double* dt, int* result) noexcept {
  const std::int64_t count = coincidences(spikes1, nspikes1[0], spikes2, nspikes2[0], dt[0]);
  result[0] = count <= std::numeric_limits<int>::max() ? static_cast<int>(count)
                                                       : brivane::bad_bin;
}

// Writes the correlation index of each pair above the diagonal, or NaN for a pair not
// selected; train k is nspikes[k] spikes from spikes[first_index[k]].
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

// Coincidence count of two trains and the correlation index of every pair of trains.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using brivane::train_start;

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

// Two doubles compared at once; a comparison gives, per element, -1 where it holds and 0
// where it does not (also where either side is NaN).
typedef double double2 __attribute__((vector_size(16)));
using mask2 = decltype(double2{} < double2{});

double2 load2(const double* at) noexcept {
  double2 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// True when every spike is a number and none lies below the one before it.
bool ascending(const double* spikes, std::ptrdiff_t n) noexcept {
  if (n <= 0) return true;
  bool out_of_order = !(spikes[0] == spikes[0]);
  mask2 pairs_out_of_order = {0, 0};
  std::ptrdiff_t k = 1;
  for (; k + 2 <= n; k += 2)
    pairs_out_of_order |= ~(load2(spikes + k) >= load2(spikes + k - 1));
  for (; k < n; ++k) out_of_order |= !(spikes[k] >= spikes[k - 1]);
  return !(out_of_order || pairs_out_of_order[0] != 0 || pairs_out_of_order[1] != 0);
}

// The number of spikes of an ascending train that pass `passes`, a test that holds on a
// leading stretch of it, found by bisection.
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

// Where a stretch of the first train stands in the second train, for the window of its
// current spike: the spikes under the window, and those under or within it.
struct Stretch {
  std::ptrdiff_t below, reached;
};

// The window of spike x, as a test of a spike (or of two at once) of the second train.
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

// The positions for the window of spike x, found by bisection.
Stretch stretch_at(double x, const double* spikes2, std::ptrdiff_t n2, double dt) noexcept {
  const Window w(x, dt);
  return {leading(spikes2, n2, [&w](double y) { return w.under_bottom(y); }),
          leading(spikes2, n2, [&w](double y) { return w.under_top(y); })};
}

// The position moved on past the spikes that pass `passes`, a test that holds on a leading
// stretch of the train from the position on, one spike at a time.
template <class Test>
std::ptrdiff_t walked(const double* spikes, std::ptrdiff_t at, std::ptrdiff_t n,
                      Test passes) noexcept {
  while (at < n && passes(spikes[at])) ++at;
  return at;
}

// The stretch moved on to the window of spike x.
[[gnu::always_inline]] inline void move(Stretch& st, double x, double dt,
                                        const double* spikes2, std::ptrdiff_t n2) noexcept {
  const Window w(x, dt);
  st.reached = walked(spikes2, st.reached, n2, [&w](double y) { return w.under_top(y); });
  st.below = walked(spikes2, st.below, n2, [&w](double y) { return w.under_bottom(y); });
}

// Spikes tested in one step of a position: a window rarely moves on by as many.
constexpr std::ptrdiff_t step_width = 8;

// How many of the step_width spikes from `at` on pass `passes`, two compared at a time and
// added without a branch.
template <class Test>
std::ptrdiff_t passing(const double* at, Test passes) noexcept {
  mask2 passed = passes(load2(at));
  for (std::ptrdiff_t k = 2; k < step_width; k += 2) passed += passes(load2(at + k));
  return -static_cast<std::ptrdiff_t>(passed[0] + passed[1]);
}

// walked(), for a position at least step_width spikes before the end of the train: one
// step, and more (each checking the end) only when all of a step's spikes pass.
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

// move(), for a stretch whose positions lie at least step_width spikes before the end of
// the second train.
[[gnu::always_inline]] inline void move_far(Stretch& st, double x, double dt,
                                            const double* spikes2, std::ptrdiff_t n2) noexcept {
  const Window w(x, dt);
  st.reached = stepped(spikes2, st.reached, n2, [&w](auto y) { return w.under_top(y); });
  st.below = stepped(spikes2, st.below, n2, [&w](auto y) { return w.under_bottom(y); });
}

// The count of two ascending, NaN-free trains, for windows whose bounds are never NaN and
// never below the same bound of the window before, in time n1 + n2 whatever the number
// of coincidences: a window holds reached - below spikes, and neither position moves
// backwards. The first train is cut into four stretches, each with positions of its own,
// which advance together, so that one's wait for its loads does not hold up the others.
std::int64_t windowed(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                      std::ptrdiff_t n2, double dt) noexcept {
  constexpr std::ptrdiff_t shortest = 64;  // with fewer spikes per stretch, one does all
  if (n1 <= 0 || n2 <= 0) return 0;
  const std::ptrdiff_t len = n1 >= 4 * shortest ? n1 / 4 : 0;
  const double* x0 = spikes1;
  const double* x1 = spikes1 + len;
  const double* x2 = spikes1 + 2 * len;
  const double* x3 = spikes1 + 3 * len;
  Stretch s0 = stretch_at(x0[0], spikes2, n2, dt);
  Stretch s1 = stretch_at(x1[0], spikes2, n2, dt);
  Stretch s2 = stretch_at(x2[0], spikes2, n2, dt);
  Stretch s3 = stretch_at(x3[0], spikes2, n2, dt);
  std::int64_t count = 0;
  std::ptrdiff_t t = 0;
  // The last stretch is the furthest on: the others' spikes lie before its spike of the
  // step before, so no position is beyond s3.reached, step_width spikes before the end.
  for (; t < len && s3.reached + step_width <= n2; ++t) {
    move_far(s0, x0[t], dt, spikes2, n2);
    move_far(s1, x1[t], dt, spikes2, n2);
    move_far(s2, x2[t], dt, spikes2, n2);
    move_far(s3, x3[t], dt, spikes2, n2);
    count += ((s0.reached - s0.below) + (s1.reached - s1.below)) +
             ((s2.reached - s2.below) + (s3.reached - s3.below));
  }
  for (; t < len; ++t) {
    move(s0, x0[t], dt, spikes2, n2);
    move(s1, x1[t], dt, spikes2, n2);
    move(s2, x2[t], dt, spikes2, n2);
    move(s3, x3[t], dt, spikes2, n2);
    count += ((s0.reached - s0.below) + (s1.reached - s1.below)) +
             ((s2.reached - s2.below) + (s3.reached - s3.below));
  }
  // The last stretch goes on to the end of the train.
  for (std::ptrdiff_t i = 4 * len; i < n1; ++i) {
    move(s3, spikes1[i], dt, spikes2, n2);
    count += s3.reached - s3.below;
  }
  return count;
}

// The scan's count. Where both trains ascend with no NaN, dt is a number not below 0, and an
// infinite dt meets no infinite spike (whose window would have a NaN bound), every window's
// bounds ascend with the first train and the spikes it counts are exactly those between
// two positions; any other input is scanned.
std::int64_t coincidences(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                          std::ptrdiff_t n2, double dt) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const bool finite_windows =
      dt < inf || n1 <= 0 || (spikes1[0] > -inf && spikes1[n1 - 1] < inf);
  if (dt >= 0 && finite_windows && ascending(spikes1, n1) && ascending(spikes2, n2))
    return windowed(spikes1, n1, spikes2, n2, dt);
  return scan(spikes1, n1, spikes2, n2, dt);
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

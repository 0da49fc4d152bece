// Coincidence count of two trains and the correlation index of every pair of trains.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

using brivane::train_start;

// Where the window of a spike of the first train lies in the second train: the spikes
// below it, and those below or within it.
struct Stretch {
  std::ptrdiff_t below, reached;
};

// The window of spike x, as a test of one spike of the second train or of two at once.
struct Window {
  double lower, upper;
  Window(double x, double dt) noexcept : lower(x - dt), upper(x + dt) {}
  auto under_top() const noexcept {
    return [this](auto y) { return y <= upper; };
  }
  auto under_bottom() const noexcept {
    return [this](auto y) { return y < lower; };
  }
};

// Spikes tested in one step of a position: a window rarely moves on by as many.
constexpr std::ptrdiff_t step_width = 8;

// The count of two ascending trains whose window bounds never fall back, in time n1 + n2
// whatever the number of coincidences: a window holds reached - below spikes.
std::int64_t windowed(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                      std::ptrdiff_t n2, double dt) noexcept {
  using brivane::passing_prefix;
  if (n1 <= 0 || n2 <= 0) return 0;
  std::int64_t count = 0;
  const auto start = [&](std::ptrdiff_t i) {
    const Window w(spikes1[i], dt);
    return Stretch{passing_prefix(spikes2, n2, w.under_bottom()),
                   passing_prefix(spikes2, n2, w.under_top())};
  };
  const auto far = [&](const Stretch& st) { return st.reached + step_width <= n2; };
  const auto step = [&](Stretch& st, std::ptrdiff_t i, auto far_from_end) {
    const Window w(spikes1[i], dt);
    if constexpr (far_from_end) {
      st.reached =
          brivane::moved_past_in_steps<step_width>(spikes2, st.reached, n2, w.under_top());
      st.below =
          brivane::moved_past_in_steps<step_width>(spikes2, st.below, n2, w.under_bottom());
    } else {
      st.reached = brivane::moved_past(spikes2, st.reached, n2, w.under_top());
      st.below = brivane::moved_past(spikes2, st.below, n2, w.under_bottom());
    }
    count += st.reached - st.below;
  };
  brivane::in_runs<Stretch>(n1, start, far, step);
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
                                                       : brivane::na_int;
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

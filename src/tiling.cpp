// Spike time tiling coefficient of one pair of trains and of every pair of trains, and its
// two kernels: the spikes of one train near the other, and the time a train's tiles cover.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

using brivane::double2;
using brivane::load2;
using brivane::mask2;

// The forward sweep of run_P (reference: ref_run_P() in tests/testthat/test-tiling.R).
std::ptrdiff_t swept(const double* spikes_a, std::ptrdiff_t na, const double* spikes_b,
                     std::ptrdiff_t nb, double dt) noexcept {
  std::ptrdiff_t count = 0;
  std::ptrdiff_t j = 0;
  for (std::ptrdiff_t i = 0; i < na; ++i) {
    const double a = spikes_a[i];
    while (j < nb) {
      const double b = spikes_b[j];
      if (std::fabs(a - b) <= dt) {
        ++count;
        break;
      }
      if (b > a) break;
      ++j;
    }
  }
  return count;
}

bool finite_ends(const double* spikes, std::ptrdiff_t n) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return spikes[0] > -inf && spikes[n - 1] < inf;
}

// Ascending (every spike a number, none below the one before), and no spike infinite.
bool finite_ascending(const double* spikes, std::ptrdiff_t n) noexcept {
  return n <= 0 || (brivane::ascending(spikes, n) && finite_ends(spikes, n));
}

// The spikes of A with a spike of B within dt, and those of B with one of A within dt.
struct Near {
  std::int64_t a, b;
};

// Spikes tested in one step of a position: on trains of like rates a window moves on by
// one spike on average.
constexpr std::ptrdiff_t step_width = 4;

// Both counts of two finite ascending trains, dt >= 0 (only the first if `both` is false),
// by a position in B that only moves forward: `reached`, the spikes b with b - a <= dt. A
// spike a counts where B[reached - 1] lies within dt of it (b - a and a - b are the same
// difference, negated exactly); the windows of ascending spikes ascend at both ends, so a
// spike of B counts once, in the first window that reaches it, if it lies within that
// window. The sweep's own position for a is the start of its window. On any other input
// the counts mean nothing, but no spike outside the trains is read. turn() as in_runs().
template <bool both, class Turn>
Near near_counts(const double* spikes_a, std::ptrdiff_t na, const double* spikes_b,
                 std::ptrdiff_t nb, double dt, Turn turn) noexcept {
  const double2 tops = {dt, dt};
  const double2 bottoms = {-dt, -dt};
  std::int64_t near_a = 0, near_b = 0;
  // A run starts where the spike of A before its first one has reached.
  const auto start = [&](std::ptrdiff_t i) -> std::ptrdiff_t {
    if (i == 0) return 0;
    const double a = spikes_a[i - 1];
    return brivane::passing_prefix(spikes_b, nb, [a, dt](double b) { return b - a <= dt; });
  };
  const auto far = [nb](std::ptrdiff_t reached) { return reached + step_width <= nb; };
  const auto walk = [&](std::ptrdiff_t& reached, double a) {
    for (; reached < nb && spikes_b[reached] - a <= dt; ++reached)
      if constexpr (both) near_b += spikes_b[reached] - a >= -dt;
  };
  const auto step = [&](std::ptrdiff_t& reached, std::ptrdiff_t i, auto far_from_end) {
    const double a = spikes_a[i];
    if constexpr (far_from_end) {
      for (;;) {
        mask2 passed = {0, 0}, within = {0, 0};
        for (std::ptrdiff_t k = 0; k < step_width; k += 2) {
          const double2 d = load2(spikes_b + reached + k) - a;
          const mask2 not_above = d <= tops;
          passed += not_above;
          if constexpr (both) within += not_above & (d >= bottoms);
        }
        const std::ptrdiff_t moved = -(passed[0] + passed[1]);
        if constexpr (both) near_b -= within[0] + within[1];
        reached += moved;
        if (moved < step_width) break;
        if (reached + step_width > nb) {
          walk(reached, a);
          break;
        }
      }
    } else {
      walk(reached, a);
    }
    const bool any = reached > 0;
    near_a += any & (spikes_b[reached - any] - a >= -dt);
  };
  brivane::in_runs<std::ptrdiff_t>(na, start, far, step, turn);
  return {near_a, near_b};
}

// The removal of the overlap of neighbouring tiles from a train's total (reference:
// ref_run_T() in tests/testthat/test-tiling.R): where
// diff < width, total = (total - width) + diff. Elsewhere the step is done as well, with
// total = (total - 0) + -0, which leaves every total as it is: no branch to mispredict.
// What is taken and added, for two differences at once.
struct Removal {
  double2 take, add;
  Removal(double2 diff, double2 widths) noexcept {
    const double2 minus_zero = {-0.0, -0.0};
    const mask2 overlap = diff < widths;
    take = (double2)(overlap & (mask2)widths);
    add = (double2)((overlap & (mask2)diff) | (~overlap & (mask2)minus_zero));
  }
};

// The removals of one train, in its order.
double without_overlaps(const double* train, std::ptrdiff_t n, double total,
                        double width) noexcept {
  const double2 widths = {width, width};
  std::ptrdiff_t i = 0;
  for (; i + 2 < n; i += 2) {
    const Removal r(load2(train + i + 1) - load2(train + i), widths);
    total = (total - r.take[0]) + r.add[0];
    total = (total - r.take[1]) + r.add[1];
  }
  for (; i + 1 < n; ++i) {
    const double diff = train[i + 1] - train[i];
    if (diff < width) total = (total - width) + diff;
  }
  return total;
}

// The removals of two trains of two or more spikes side by side, A's in lane 0 and B's in
// lane 1, with a record of any spike not above the one before it (or NaN).
class Overlaps {
 public:
  Overlaps(const double* a, std::ptrdiff_t na, const double* b, std::ptrdiff_t nb,
           double dt) noexcept
      : a_(a), b_(b), na_(na), nb_(nb), together_(std::min(na, nb)), width_(dt + dt),
        widths_{width_, width_}, total_{full_width(na, dt), full_width(nb, dt)},
        before_{a[0], b[0]} {}

  bool more() const noexcept { return i_ + 1 < together_; }

  void step() noexcept {
    ++i_;
    const double2 next = {a_[i_], b_[i_]};
    disorder_ |= ~(next >= before_);
    const Removal r(next - before_, widths_);
    total_ = (total_ - r.take) + r.add;
    before_ = next;
  }

  // The totals of A and B once every neighbour is done, and whether both ascend.
  void finish(double& total_a, double& total_b, bool& ascending) noexcept {
    while (more()) step();
    total_a = rest(a_, na_, total_[0]);
    total_b = rest(b_, nb_, total_[1]);
    ascending = !(disordered_ || disorder_[0] != 0 || disorder_[1] != 0);
  }

  static double full_width(std::ptrdiff_t n, double dt) noexcept {
    const double count = static_cast<double>(n);
    return (count + count) * dt;
  }

 private:
  double rest(const double* train, std::ptrdiff_t n, double total) noexcept {
    for (std::ptrdiff_t i = together_; i < n; ++i) {
      disordered_ |= !(train[i] >= train[i - 1]);
      const double diff = train[i] - train[i - 1];
      if (diff < width_) total = (total - width_) + diff;
    }
    return total;
  }

  const double *a_, *b_;
  std::ptrdiff_t na_, nb_, together_, i_ = 0;
  double width_;
  double2 widths_, total_, before_;
  mask2 disorder_ = {0, 0};
  bool disordered_ = false;
};

// run_T's clips at the recording's ends, after the overlaps of two or more spikes.
double clipped(double total, double first, double last, double dt, double rec_start,
               double rec_end) noexcept {
  if (first - rec_start < dt) total = ((total - rec_start) + first) - dt;
  if (rec_end - last < dt) total = ((total - last) - dt) + rec_end;
  return total;
}

}  // namespace

// Number of spikes of A with a spike of B within dt (inclusive), as the forward sweep
// counts them: its position in B moves forward past spikes more than dt before the spike of
// A. The sweep counts nothing when dt is negative or NaN.
double run_P(int n_a, int n_b, double dt, const double* spikes_a,
             const double* spikes_b) noexcept {
  if (n_a <= 0 || n_b <= 0 || !(dt >= 0)) return 0.0;
  if (finite_ascending(spikes_a, n_a) && finite_ascending(spikes_b, n_b))
    return static_cast<double>(near_counts<false>(spikes_a, n_a, spikes_b, n_b, dt, [] {}).a);
  return static_cast<double>(swept(spikes_a, n_a, spikes_b, n_b, dt));
}

// Time covered by the tiles [s - dt, s + dt] of the train, clipped at the recording's ends,
// each step in the order its brackets give. A single spike tests its end clip as
// dt + f > rec_end, two or more as rec_end - l < dt. An empty train reads no spike.
double run_T(int n_train, double dt, double rec_start, double rec_end,
             const double* train) noexcept {
  if (n_train <= 0) return 0.0;
  const std::ptrdiff_t n = n_train;
  const double first = train[0];
  double total = Overlaps::full_width(n, dt);
  if (n == 1) {
    if (first - rec_start < dt) total = ((total - rec_start) + first) - dt;
    if (dt + first > rec_end) total = ((total - first) - dt) + rec_end;
    return total;
  }
  return clipped(without_overlaps(train, n, total, dt + dt), first, train[n - 1], dt,
                 rec_start, rec_end);
}

// Writes the tiling coefficient of A and B to result[0], or NaN without reading either train
// when one is empty. Its four quantities are the kernels' (coverage of A, of B, A near B, B
// near A); with two or more spikes in each train, both coverages and both counts come from
// one pass, the overlaps of both trains removed alongside the counting, which also finds
// whether the trains ascend. Where they do not, the counts are the sweep's.
void run_TM(const int* n_a, const int* n_b, const double* dt, const double* rec_time,
            double* result, const double* spikes_a, const double* spikes_b) noexcept {
  const int na = n_a[0];
  const int nb = n_b[0];
  if (na <= 0 || nb <= 0) {
    result[0] = R_NaN;
    return;
  }
  const double window = dt[0];
  const double start = rec_time[0];
  const double end = rec_time[1];
  const double length = end - start;
  double cover_a, cover_b, near_a, near_b;
  if (na >= 2 && nb >= 2) {
    Overlaps overlaps(spikes_a, na, spikes_b, nb, window);
    const Near near = near_counts<true>(spikes_a, na, spikes_b, nb, window, [&] {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k)
        if (overlaps.more()) overlaps.step();
    });
    double total_a, total_b;
    bool ascending;
    overlaps.finish(total_a, total_b, ascending);
    cover_a = clipped(total_a, spikes_a[0], spikes_a[na - 1], window, start, end);
    cover_b = clipped(total_b, spikes_b[0], spikes_b[nb - 1], window, start, end);
    if (!(window >= 0)) {
      near_a = near_b = 0;
    } else if (ascending && finite_ends(spikes_a, na) && finite_ends(spikes_b, nb)) {
      near_a = static_cast<double>(near.a);
      near_b = static_cast<double>(near.b);
    } else {
      near_a = static_cast<double>(swept(spikes_a, na, spikes_b, nb, window));
      near_b = static_cast<double>(swept(spikes_b, nb, spikes_a, na, window));
    }
  } else {
    cover_a = run_T(na, window, start, end, spikes_a);
    cover_b = run_T(nb, window, start, end, spikes_b);
    near_a = run_P(na, nb, window, spikes_a, spikes_b);
    near_b = run_P(nb, na, window, spikes_b, spikes_a);
  }
  const double t_a = cover_a / length;
  const double t_b = cover_b / length;
  const double p_a = near_a / static_cast<double>(na);
  const double p_b = near_b / static_cast<double>(nb);
  result[0] = ((p_a - t_b) * 0.5) / (1.0 - p_a * t_b) + ((p_b - t_a) * 0.5) / (1.0 - t_a * p_b);
}

// Writes the tiling coefficient of every pair of trains i <= j to result[i + j * n]; train k
// is nspikes[k] spikes from spikes[first_index[k]].
void tiling_arr(const double* spikes, const int* ncells, const int* nspikes,
                const int* first_index, const double* rec_time, const double* dt,
                double* result) noexcept {
  using brivane::train_start;
  const std::ptrdiff_t n = ncells[0];
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double* train_i = train_start(spikes, first_index[i], nspikes[i]);
    for (std::ptrdiff_t j = i; j < n; ++j) {
      double coefficient;
      run_TM(&nspikes[i], &nspikes[j], dt, rec_time, &coefficient, train_i,
             train_start(spikes, first_index[j], nspikes[j]));
      result[i + j * n] = coefficient;
    }
  }
}

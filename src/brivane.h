// The routines the host calls, and the helpers their sources share.
//
// Every routine but run_P and run_T follows the .C convention: all parameters point to the
// data of host vectors, scalars sit at element 0, results go into vectors the caller
// allocated and initialised, and nothing is returned.
#ifndef BRIVANE_H
#define BRIVANE_H

// Results must be the same double on every target, so no multiply and add may be fused.
// First in the header, so that it covers the standard headers' inline functions too.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#define BRIVANE_EXPORT __attribute__((visibility("default")))

struct _DllInfo;

extern "C" {

BRIVANE_EXPORT void R_init_Brivane(struct _DllInfo* dll);
BRIVANE_EXPORT void R_init_Tolvarn(struct _DllInfo* dll);

// Coincidence count and correlation index.
BRIVANE_EXPORT void count_overlap(const double* spikes1, const int* nspikes1,
                                  const double* spikes2, const int* nspikes2,
                                  const double* dt, int* result) noexcept;
BRIVANE_EXPORT void count_overlap_arr(const double* spikes, const int* ncells,
                                      const int* nspikes, const int* first_index,
                                      const int* selected, const int* all_pairs,
                                      const double* duration, const double* dt,
                                      double* result) noexcept;

// Spike time tiling coefficient. run_P and run_T take plain values and return a double.
BRIVANE_EXPORT double run_P(int n_a, int n_b, double dt, const double* spikes_a,
                            const double* spikes_b) noexcept;
BRIVANE_EXPORT double run_T(int n_train, double dt, double rec_start, double rec_end,
                            const double* train) noexcept;
BRIVANE_EXPORT void run_TM(const int* n_a, const int* n_b, const double* dt,
                           const double* rec_time, double* result, const double* spikes_a,
                           const double* spikes_b) noexcept;
BRIVANE_EXPORT void tiling_arr(const double* spikes, const int* ncells, const int* nspikes,
                               const int* first_index, const double* rec_time,
                               const double* dt, double* result) noexcept;

// Coincidence flags.
BRIVANE_EXPORT void coincident(const double* spikes1, const int* nspikes1,
                               const double* spikes2, const int* nspikes2, int* result,
                               const double* dt) noexcept;
BRIVANE_EXPORT void coincident_arr(const double* spikes1, const int* nspikes1,
                                   const double* spikes, const int* nspikes,
                                   const int* ncells, int* result, const double* dt) noexcept;

// Burst overlap index.
BRIVANE_EXPORT void bci_calc(const int* ncells, const double* burst_start,
                             const double* burst_end, const int* nbursts,
                             const int* first_burst, const double* norm,
                             double* result) noexcept;

// Histograms of the time differences between the spikes of two trains.
BRIVANE_EXPORT void bin_overlap(const double* spikes1, const int* nspikes1,
                                const double* spikes2, const int* nspikes2, const double* dt,
                                int* result, const int* nbins) noexcept;
BRIVANE_EXPORT void bin2_overlap(const double* spikes1, const int* nspikes1,
                                 const double* spikes2, const int* nspikes2, const double* dt,
                                 int* result, const int* nbins) noexcept;

// Autocorrelation histogram pooled over all trains.
BRIVANE_EXPORT void arraywide_autocorr(const double* spikes, const int* nspikes,
                                       const int* ncells, const double* binwidth,
                                       const int* max_bin, int* result) noexcept;

// Spike counts per time bin of every train, and active cells per time bin.
BRIVANE_EXPORT void frate(const double* spikes, const int* nspikes, const int* ncells,
                          const double* start, const double* unread, const double* binwidth,
                          const int* nbins, double* result) noexcept;
BRIVANE_EXPORT void ns_count_activity(const double* spikes, const int* nspikes,
                                      const int* ncells, const double* start,
                                      const double* unread, const double* binwidth,
                                      const int* nbins, int* result) noexcept;

}  // extern "C"

namespace brivane {

// R's integer NA: a count past the int range, and the bin index every range test rejects.
constexpr int na_int = std::numeric_limits<int>::min();
constexpr int no_bin = na_int;

// A quotient truncated toward zero, or no_bin for NaN or an integer part outside the int
// range. The range is tested first: converting an out-of-range double is undefined.
inline int bin_index(double q) noexcept {
  constexpr double above_max = 2147483648.0;   // 2^31
  constexpr double below_min = -2147483649.0;  // -2^31 - 1
  if (q > below_min && q < above_max) return static_cast<int>(q);
  return no_bin;
}

// The spikes a train takes from the spike vector: a negative count takes none.
inline std::ptrdiff_t spikes_taken(int count) noexcept { return count > 0 ? count : 0; }

// A train's first spike; for an empty train the vector's start, its start index unused.
inline const double* train_start(const double* spikes, int first, int n) noexcept {
  return n > 0 ? spikes + first : spikes;
}

// count + add (add 0 or 1) without a branch: the largest int plus one wraps, in unsigned
// arithmetic, to the bit pattern of R's integer NA.
inline int plus_one_or_na(int count, bool add) noexcept {
  return static_cast<int>(static_cast<unsigned>(count) + static_cast<unsigned>(add));
}

// Adds one to a count; past the largest int it becomes NA, and NA stays NA.
inline void add_one(int& count) noexcept { count = plus_one_or_na(count, count != na_int); }

// Two doubles at once; each lane of a comparison is -1 where it holds, 0 where it does not
// (also where either side is NaN).
typedef double double2 __attribute__((vector_size(16)));
using mask2 = decltype(double2{} < double2{});

inline double2 load2(const double* at) noexcept {
  double2 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// True when every spike is a number and none lies below the one before: the rule by which
// every fast path may rely on order. A single NaN spike is not ascending.
inline bool ascending(const double* spikes, std::ptrdiff_t n) noexcept {
  if (n <= 0) return true;
  mask2 in_order0 = {-1, -1}, in_order1 = {-1, -1};  // two, so that neither waits
  std::ptrdiff_t k = 1;
  for (; k + 4 <= n; k += 4) {
    in_order0 &= load2(spikes + k) >= load2(spikes + k - 1);
    in_order1 &= load2(spikes + k + 2) >= load2(spikes + k + 1);
  }
  const mask2 in_order = in_order0 & in_order1;
  bool ok = spikes[0] == spikes[0] && in_order[0] != 0 && in_order[1] != 0;
  for (; k < n; ++k) ok &= spikes[k] >= spikes[k - 1];
  return ok;
}

// Positions in an ascending train of n spikes, moved forward past the spikes that pass a
// test: one that holds on a leading stretch of the train. `passes` takes a spike, or two.

// The position past every spike that passes, found by bisection.
template <class Test>
std::ptrdiff_t passing_prefix(const double* spikes, std::ptrdiff_t n, Test passes) noexcept {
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

// `at` moved on one spike at a time.
template <class Test>
std::ptrdiff_t moved_past(const double* spikes, std::ptrdiff_t at, std::ptrdiff_t n,
                      Test passes) noexcept {
  while (at < n && passes(spikes[at])) ++at;
  return at;
}

// How many of the `width` spikes from `at` on pass, counted without a branch.
template <std::ptrdiff_t width, class Test>
[[gnu::always_inline]] inline std::ptrdiff_t passing(const double* at, Test passes) noexcept {
  mask2 passed = passes(load2(at));
  for (std::ptrdiff_t k = 2; k < width; k += 2) passed += passes(load2(at + k));
  return -static_cast<std::ptrdiff_t>(passed[0] + passed[1]);
}

// `at` moved on by `width` spikes a step, for `at` at least `width` spikes before the end:
// the end is checked only after a step whose spikes all passed.
template <std::ptrdiff_t width, class Test>
[[gnu::always_inline]] inline std::ptrdiff_t moved_past_in_steps(const double* spikes,
                                                                 std::ptrdiff_t at,
                                                                 std::ptrdiff_t n,
                                                                 Test passes) noexcept {
  std::ptrdiff_t step = passing<width>(spikes + at, passes);
  at += step;
  while (step == width) {
    if (at + width > n) return moved_past(spikes, at, n, passes);
    step = passing<width>(spikes + at, passes);
    at += step;
  }
  return at;
}

// Tags for a step: positions at least a step's width before the end of the train they move
// in, so that they may move by whole steps, or not.
using far_from_end = std::true_type;
using near_end = std::false_type;

// step(state, i, far) for every i < n, in order within each of four runs of the train, the
// runs taken a spike each in turn so that one run's wait for its loads does not hold up the
// others, and turn() once a turn, for work to be done alongside. A run starts at i0 with
// state start(i0); `far` holds while far(state) holds for every run (on ascending trains
// the last run's positions are the furthest on, but not on every train).
template <class State, class Start, class Far, class Step, class Turn>
[[gnu::always_inline]] inline void in_runs(std::ptrdiff_t n, Start start, Far far, Step step,
                                           Turn turn) noexcept {
  constexpr int runs = 4;
  constexpr std::ptrdiff_t shortest = 64;  // with fewer spikes a run, one run does all
  if (n < runs * shortest) {
    State only = start(0);
    for (std::ptrdiff_t i = 0; i < n; ++i) step(only, i, near_end{});
    return;
  }
  const std::ptrdiff_t len = n / runs;
  State st[runs];
#pragma GCC unroll 4
  for (int k = 0; k < runs; ++k) st[k] = start(k * len);
  std::ptrdiff_t t = 0;
  for (; t < len; ++t) {
    bool all_far = true;
#pragma GCC unroll 4
    for (int k = 0; k < runs; ++k) all_far &= far(st[k]);
    if (!all_far) break;
    turn();
#pragma GCC unroll 4
    for (int k = 0; k < runs; ++k) step(st[k], k * len + t, far_from_end{});
  }
  for (; t < len; ++t) {
#pragma GCC unroll 4
    for (int k = 0; k < runs; ++k) step(st[k], k * len + t, near_end{});
  }
  for (std::ptrdiff_t i = runs * len; i < n; ++i) step(st[runs - 1], i, near_end{});
}

template <class State, class Start, class Far, class Step>
[[gnu::always_inline]] inline void in_runs(std::ptrdiff_t n, Start start, Far far,
                                           Step step) noexcept {
  in_runs<State>(n, start, far, step, [] {});
}

// The window scan (reference: scan_count() in tests/testthat/test-coincidence.R):
// on_pair(x, y) for each y of the second train with
// x - dt <= y <= x + dt, searched from s, the last position found below a window, up to the
// first spike above it. s never moves back, so each pair of ascending trains is seen once.
template <typename OnPair>
void scan_windows(const double* spikes1, std::ptrdiff_t n1, const double* spikes2,
                  std::ptrdiff_t n2, double dt, OnPair on_pair) noexcept {
  std::ptrdiff_t s = 0;
  for (std::ptrdiff_t i = 0; i < n1; ++i) {
    const double x = spikes1[i];
    const double lower = x - dt;
    const double upper = x + dt;
    for (std::ptrdiff_t j = s; j < n2; ++j) {
      const double y = spikes2[j];
      if (y > upper) break;
      if (y >= lower)
        on_pair(x, y);
      else
        s = j;
    }
  }
}

}  // namespace brivane

#endif  // BRIVANE_H

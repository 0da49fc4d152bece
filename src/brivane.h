// Shared declarations of the routines the host calls, and the bin-index conversion.
//
// Every routine but run_P and run_T follows the .C convention: all parameters are pointers
// to the data of host vectors, scalars are read and written at element 0, results go into
// vectors the caller allocated and initialised, and nothing is returned.
#ifndef BRIVANE_H
#define BRIVANE_H

// Results must be the same double on every target: the compiler may not fuse a multiply
// and an add into one instruction. This comes first so that it covers every function of
// the translation unit alike, the standard headers' inline functions included.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cstdint>
#include <limits>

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

// The index every range test rejects: R's integer NA.
constexpr int bad_bin = std::numeric_limits<int>::min();

// Turns a quotient into a bin index by truncation toward zero. A quotient that is not a
// number, or whose integer part lies outside the int range, gives bad_bin. The range is
// tested before the conversion, so no out-of-range value is ever converted (which would be
// undefined behaviour); NaN fails both comparisons.
inline int bin_index(double q) noexcept {
  constexpr double above_max = 2147483648.0;   // 2^31: integer parts below it fit
  constexpr double below_min = -2147483649.0;  // -2^31 - 1: integer parts above it fit
  if (q > below_min && q < above_max) return static_cast<int>(q);
  return bad_bin;
}

// A train's first spike, or the vector's start for a train of no spikes (a count of 0 or
// less), whose start index is then never used: no position is formed from it.
inline const double* train_start(const double* spikes, int first, int n) noexcept {
  return n > 0 ? spikes + first : spikes;
}

// The count plus `add` (0 or 1), where a count of the largest int plus 1 becomes R's integer
// NA: in unsigned arithmetic the largest int plus 1 wraps to the bit pattern of the smallest
// int, which is NA. Written without a branch.
inline int plus_one_or_na(int count, bool add) noexcept {
  return static_cast<int>(static_cast<unsigned>(count) + static_cast<unsigned>(add));
}

// Adds one to a count held in an int. A count that would pass the largest int becomes R's
// integer NA, and NA stays NA: an int count never wraps into a wrong number.
inline void add_one(int& count) noexcept { count = plus_one_or_na(count, count != bad_bin); }

}  // namespace brivane

#endif  // BRIVANE_H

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

// Coincidence count and correlation index.
BRIVANE_EXPORT void count_overlap(const double* spikes1, const int* nspikes1,
                                  const double* spikes2, const int* nspikes2,
                                  const double* dt, int* result) noexcept;
BRIVANE_EXPORT void count_overlap_arr(const double* spikes, const int* ncells,
                                      const int* nspikes, const int* first_index,
                                      const int* selected, const int* all_pairs,
                                      const double* duration, const double* dt,
                                      double* result) noexcept;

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

}  // namespace brivane

#endif  // BRIVANE_H

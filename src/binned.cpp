// Spike counts per time bin of every train, and the number of active cells per time bin.
#include "brivane.h"

#include <R_ext/Print.h>

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bin of a spike at time t: (t - start) / binwidth truncated toward zero, or no_bin.
int spike_bin(double t, double start, double binwidth) noexcept {
  return brivane::bin_index((t - start) / binwidth);
}

}  // namespace

// Adds 1.0 at b + c * nbins for each spike of train c in bin b, 0 <= b < nbins, of bins of
// width binwidth from start; spikes outside are skipped. The fifth argument is never read.
void frate(const double* spikes, const int* nspikes, const int* ncells, const double* start,
           const double* /* unread */, const double* binwidth, const int* nbins,
           double* result) noexcept {
  const std::ptrdiff_t n = ncells[0];
  const double from = start[0];
  const double width = binwidth[0];
  const int bins = nbins[0];
  const std::ptrdiff_t column_length = bins;
  std::ptrdiff_t p = 0;
  for (std::ptrdiff_t c = 0; c < n; ++c) {
    const std::ptrdiff_t e = p + brivane::spikes_taken(nspikes[c]);
    for (; p < e; ++p) {
      const int b = spike_bin(spikes[p], from, width);
      if (b >= 0 && b < bins) result[c * column_length + b] += 1.0;
    }
  }
}

// Adds 1 to result[b] for each train with a spike in bin b, a train again only after it was
// counted in another bin; reports each spike outside the bins. The fifth is never read.
void ns_count_activity(const double* spikes, const int* nspikes, const int* ncells,
                       const double* start, const double* /* unread */,
                       const double* binwidth, const int* nbins, int* result) noexcept {
  const std::ptrdiff_t n = ncells[0];
  const double from = start[0];
  const double width = binwidth[0];
  const int bins = nbins[0];
  std::ptrdiff_t p = 0;
  for (std::ptrdiff_t c = 0; c < n; ++c) {
    const std::ptrdiff_t e = p + brivane::spikes_taken(nspikes[c]);
    int last = -1;  // the train's last counted bin; a spike out of range keeps it
    const auto count_in = [&](double t, int b) {
      if (b >= bins || b < 0) {
        Rprintf("bin number wrong %f %d\n", t, b);
      } else {
        // add_one() when b != last, without a branch: an unchanged count is rewritten.
        const int count = result[b];
        const bool counted = b != last && count != brivane::na_int;
        result[b] = brivane::plus_one_or_na(count, counted);
        last = b;
      }
    };
#if defined(__SSE2__)
    // The bins of two spikes at once: one division of two lanes, and a conversion that
    // gives INT_MIN for NaN and outside the int range, as bin_index() does.
    const __m128d froms = _mm_set1_pd(from), widths = _mm_set1_pd(width);
    for (; p + 2 <= e; p += 2) {
      const __m128d q = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(spikes + p), froms), widths);
      const __m128i b = _mm_cvttpd_epi32(q);
      count_in(spikes[p], _mm_cvtsi128_si32(b));
      count_in(spikes[p + 1], _mm_cvtsi128_si32(_mm_shuffle_epi32(b, 1)));
    }
#endif
    for (; p < e; ++p) count_in(spikes[p], spike_bin(spikes[p], from, width));
  }
}

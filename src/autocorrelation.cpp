// Autocorrelation histogram pooled over all trains.
#include "brivane.h"

#include <cmath>
#include <cstddef>

// Adds to result[b], 0 <= b <= max_bin, one count per pair of spikes of one train whose
// interval (later minus earlier position) over binwidth truncates to b.
void arraywide_autocorr(const double* spikes, const int* nspikes, const int* ncells,
                        const double* binwidth, const int* max_bin, int* result) noexcept {
  const std::ptrdiff_t n = ncells[0];
  const double width = binwidth[0];
  const std::ptrdiff_t top = max_bin[0];
  if (top < 0) return;
  const double top_bin = static_cast<double>(top);
  std::ptrdiff_t p = 0;
  for (std::ptrdiff_t c = 0; c < n; ++c) {
    const std::ptrdiff_t e = p + brivane::spikes_taken(nspikes[c]);
    for (std::ptrdiff_t i = p; i < e - 1; ++i) {
      const double t = spikes[i];
      for (std::ptrdiff_t k = i + 1; k < e; ++k) {
        // Truncated in double: no quotient becomes an int before it is known to fit.
        const double b = std::trunc((spikes[k] - t) / width);
        if (std::isnan(b)) continue;
        // In an ascending train every later interval from t is at least as long.
        if (b > top_bin) break;
        if (b < 0) continue;
        brivane::add_one(result[static_cast<std::ptrdiff_t>(b)]);
      }
    }
    p = e;
  }
}

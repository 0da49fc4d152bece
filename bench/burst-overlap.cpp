// Benchmarks of the burst overlap index.
#include "harness.h"

#include "../src/brivane.h"

#include <vector>

namespace {

// bci_calc ----

void bci_calc_bursts(benchmark::State& state, const bench::Bursts& b) {
  // Allocated before timing, because a heap allocation inside the timed call fails the run.
  std::vector<double> result(static_cast<std::size_t>(b.ncells) * b.ncells);
  // The pairs argument counts each unordered pair of distinct cells once: 64 cells give 0.5 * 64 *
  // 63 = 2016.
  bench::measure(
      state, b.input,
      [&] {
        bci_calc(&b.ncells, b.start.data(), b.end.data(), b.nbursts.data(), b.first_burst.data(),
                 b.norm.data(), result.data());
        benchmark::DoNotOptimize(result.data());
      },
      0.5 * b.ncells * (b.ncells - 1));
}

const bool registered = [] {
  bench::on_bursts("bci_calc", bci_calc_bursts);
  return true;
}();

}  // namespace

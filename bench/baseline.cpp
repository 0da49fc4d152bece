// The baseline every figure is divided by: a plain sum that reads each element of an input
// once, measured in the same binary on the same vectors and called, like a routine, as a
// function that is not inlined.
#include "harness.h"

#include <cstddef>

namespace {

[[gnu::noinline]] double sum(const double* v, std::ptrdiff_t n) noexcept {
  double s = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) s += v[i];
  return s;
}

void sum_pair(benchmark::State& state, const bench::Pair& p) {
  double s = 0;
  bench::measure(state, p.input, [&] {
    s = sum(p.a.data(), p.na) + sum(p.b.data(), p.nb);
    benchmark::DoNotOptimize(s);
  });
}

void sum_cells(benchmark::State& state, const bench::Cells& c) {
  const auto n = static_cast<std::ptrdiff_t>(c.spikes.size());
  double s = 0;
  bench::measure(state, c.input, [&] {
    s = sum(c.spikes.data(), n);
    benchmark::DoNotOptimize(s);
  });
}

void sum_bursts(benchmark::State& state, const bench::Bursts& b) {
  const auto n = static_cast<std::ptrdiff_t>(b.start.size());
  double s = 0;
  bench::measure(state, b.input, [&] {
    s = sum(b.start.data(), n) + sum(b.end.data(), n);
    benchmark::DoNotOptimize(s);
  });
}

const bool registered = [] {
  bench::on_pairs("baseline/pair", sum_pair);
  bench::on_cells("baseline/cells", sum_cells);
  bench::on_bursts("baseline/bursts", sum_bursts);
  return true;
}();

}  // namespace

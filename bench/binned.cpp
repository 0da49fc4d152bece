// Benchmarks of the binned spike counts and the active-cell counts.
#include "harness.h"

#include "../src/brivane.h"

#include <vector>

namespace {

// One bin per time unit from 0, so every spike falls in a bin, about one per train per bin.
// The counts are added to and never cleared: they cannot grow past the int range within a
// run (at most ncells per bin and call).
template <class Count, class Routine>
void binned(benchmark::State& state, const bench::Input& input, const double* spikes,
            const int* nspikes, int ncells, double duration, Routine routine, int rows) {
  const double start = 0, unread = 0, binwidth = 1;
  const int nbins = static_cast<int>(duration) + 1;
  std::vector<Count> result(static_cast<std::size_t>(rows) * nbins);
  bench::measure(state, input, [&] {
    routine(spikes, nspikes, &ncells, &start, &unread, &binwidth, &nbins, result.data());
    benchmark::DoNotOptimize(result.data());
  });
}

// frate ----

void frate_pair(benchmark::State& state, const bench::Pair& p) {
  binned<double>(state, p.input, p.spikes.data(), p.nspikes.data(), 2, p.duration, frate, 2);
}

void frate_cells(benchmark::State& state, const bench::Cells& c) {
  binned<double>(state, c.input, c.spikes.data(), c.nspikes.data(), c.ncells, c.duration,
                 frate, c.ncells);
}

// ns_count_activity ----

void ns_count_activity_pair(benchmark::State& state, const bench::Pair& p) {
  binned<int>(state, p.input, p.spikes.data(), p.nspikes.data(), 2, p.duration,
              ns_count_activity, 1);
}

void ns_count_activity_cells(benchmark::State& state, const bench::Cells& c) {
  binned<int>(state, c.input, c.spikes.data(), c.nspikes.data(), c.ncells, c.duration,
              ns_count_activity, 1);
}

const bool registered = [] {
  bench::on_pairs("frate", frate_pair);
  bench::on_cells("frate", frate_cells);
  bench::on_pairs("ns_count_activity", ns_count_activity_pair);
  bench::on_cells("ns_count_activity", ns_count_activity_cells);
  return true;
}();

}  // namespace

// The benchmark harness shared by every routine's benchmarks: the inputs (generated once,
// with a fixed seed), the sizes every routine is measured at, and the timed loop, which
// counts the heap allocations made inside the timed calls.
//
// A routine's benchmarks are one block in the file of its family (bench/coincidence.cpp for
// src/coincidence.cpp): a function that takes the benchmark state and an input (and a window,
// if it has one), calls measure() with a lambda that makes one call of the routine, and a
// registration with on_pairs(), on_pairs_sparse_and_dense(), on_cells() or on_bursts().
// The table, the figures per spike, the ratios to the baseline and the allocation check
// come without further work.
#ifndef BRIVANE_BENCH_HARNESS_H
#define BRIVANE_BENCH_HARNESS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Spikes per train of the pair inputs.
constexpr std::int64_t pair_sizes[] = {1000, 10000, 100000, 1000000, 10000000};
// Trains of the all-pairs inputs; each has about cell_duration spikes.
constexpr std::int64_t cell_counts[] = {64, 256, 1024};
constexpr double cell_duration = 2000;

// Every train fires once per time unit on average, so the window x - dt .. x + dt around a
// spike holds about 2 dt spikes of another train.
constexpr double sparse_dt = 0.05;  // about 0.1 coincidences per spike
constexpr double dense_dt = 10;     // about 20 coincidences per spike

// What a benchmark reads: its label names the input (and so the baseline it is compared
// with), spikes is the number of elements the baseline reads.
struct Input {
  std::string label;
  double spikes;
};

// Two independent ascending trains of n spikes each, also laid out as a recording of two
// trains (spike, count and start-index vectors), and a duration that holds every spike.
struct Pair {
  Input input;
  std::vector<double> a, b;
  int na, nb;
  std::vector<double> spikes;
  std::vector<int> nspikes, first_index;
  double duration;
};

// The trains of a recording laid out train after train, with their count and start-index
// vectors; each train has about cell_duration spikes.
struct Cells {
  Input input;
  std::vector<double> spikes;
  std::vector<int> nspikes, first_index;
  int ncells;
  double duration;
};

// Bursts of the cells of a recording: start and end times laid out cell after cell, with
// the count and first-burst vectors, and a divisor per cell (its time spent in bursts).
struct Bursts {
  Input input;
  std::vector<double> start, end, norm;
  std::vector<int> nbursts, first_burst;
  int ncells;
};

// The inputs, made on first use and kept for the whole run.
const Pair& pair(std::int64_t n);
const Cells& cells(std::int64_t ncells);
const Bursts& bursts(std::int64_t ncells);

// Heap allocations (replaced operator new, and the malloc family where it can be
// interposed) are counted only between start and stop.
void start_counting() noexcept;
void stop_counting() noexcept;
std::uint64_t counted_allocations() noexcept;
std::uint64_t counted_new_calls() noexcept;
std::uint64_t counted_malloc_calls() noexcept;
bool counts_malloc() noexcept;  // false where malloc cannot be interposed

// Times `call`, one call of a routine per iteration, and records the input, the counted
// allocations, `pairs` (the pairs of trains one call computes; 0 for a single pair) and
// `counted` (the pairs of spikes one call counts into a histogram; 0 for other routines).
template <class Call>
void measure(benchmark::State& state, const Input& input, Call&& call, double pairs = 0,
             double counted = 0) {
  const std::uint64_t before = counted_allocations();
  for (auto _ : state) {
    start_counting();
    call();
    stop_counting();
    benchmark::ClobberMemory();
  }
  state.SetLabel(input.label);
  state.counters["spikes"] = input.spikes;
  state.counters["pairs"] = pairs;
  state.counters["counted"] = counted;
  state.counters["allocations"] = static_cast<double>(counted_allocations() - before);
}

// Registers fn(state, input) as the benchmark `name`, once for every pair size.
template <class Fn>
void on_pairs(const std::string& name, Fn fn) {
  for (const std::int64_t n : pair_sizes) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(n)).c_str(),
                                 [fn, n](benchmark::State& state) { fn(state, pair(n)); });
  }
}

// Registers fn(state, input, dt) as the benchmarks `name`/sparse and `name`/dense, with the
// sparse and the dense window, once for every pair size.
template <class Fn>
void on_pairs_sparse_and_dense(const std::string& name, Fn fn) {
  on_pairs(name + "/sparse",
           [fn](benchmark::State& state, const Pair& p) { fn(state, p, sparse_dt); });
  on_pairs(name + "/dense",
           [fn](benchmark::State& state, const Pair& p) { fn(state, p, dense_dt); });
}

// Registers fn(state, input) as the benchmark `name`, once for every cell count.
template <class Fn>
void on_cells(const std::string& name, Fn fn) {
  for (const std::int64_t n : cell_counts) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(n)).c_str(),
                                 [fn, n](benchmark::State& state) { fn(state, cells(n)); });
  }
}

// Registers fn(state, input) as the benchmark `name`, once for every cell count.
template <class Fn>
void on_bursts(const std::string& name, Fn fn) {
  for (const std::int64_t n : cell_counts) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(n)).c_str(),
                                 [fn, n](benchmark::State& state) { fn(state, bursts(n)); });
  }
}

}  // namespace bench

#endif  // BRIVANE_BENCH_HARNESS_H

// The benchmark binary: starts R embedded (so that R_NaN and Rprintf are the host's), runs
// the registered benchmarks and prints their table, then fails unless no timed call
// allocated. `--smoke` runs every benchmark once at the smallest sizes only.
#include "harness.h"

#define CSTACK_DEFNS
#include <R_ext/Arith.h>
#include <R_ext/Print.h>
#include <Rembedded.h>
#include <Rinterface.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#ifndef BENCH_R_HOME
#error "BENCH_R_HOME must name R's home directory"
#endif

namespace {

// Starts R once for the whole run. Its console goes to /dev/null, through a buffer of our
// own, so that routines that print still call the host's Rprintf but leave the table
// readable, and a first print allocates nothing.
bool start_r() {
  setenv("R_HOME", BENCH_R_HOME, 0);
  char name[] = "brivane-bench", vanilla[] = "--vanilla", silent[] = "--silent",
       no_save[] = "--no-save";
  char* argv[] = {name, vanilla, silent, no_save};
  Rf_initEmbeddedR(4, argv);
  R_CStackLimit = static_cast<uintptr_t>(-1);
  static char buffer[BUFSIZ];
  std::FILE* null_console = std::fopen("/dev/null", "w");
  if (null_console == nullptr || std::setvbuf(null_console, buffer, _IOFBF, sizeof buffer) != 0)
    return false;
  R_Outputfile = null_console;
  Rprintf("%s\n", "console check");
  return std::isnan(R_NaN);
}

// The counter must see an allocation of either kind, or a 0 at the end would mean nothing.
bool counter_works() {
  const std::uint64_t new_before = bench::counted_new_calls();
  const std::uint64_t malloc_before = bench::counted_malloc_calls();
  bench::start_counting();
  void* p = ::operator new(64);
  benchmark::DoNotOptimize(p);
  ::operator delete(p);
  void* q = std::malloc(64);
  benchmark::DoNotOptimize(q);
  std::free(q);
  bench::stop_counting();
  const bool new_seen = bench::counted_new_calls() > new_before;
  const bool malloc_seen = bench::counted_malloc_calls() > malloc_before;
  return new_seen && (malloc_seen || !bench::counts_malloc());
}

std::string time_text(double ns) {
  char text[32];
  if (ns < 1e3)
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  else if (ns < 1e6)
    std::snprintf(text, sizeof text, "%.2f µs", ns / 1e3);
  else if (ns < 1e9)
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  else
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  return text;
}

std::string number_text(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Prints a line per finished benchmark to the error stream while the run goes on, and at
// the end the table: time per call, per input spike, as a multiple of the baseline on the
// same input, per pair of trains, per pair of spikes counted into a histogram, and the
// allocations counted in the timed calls.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    PrintBasicContext(&GetOutputStream(), context);
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
        GetErrorStream() << run.benchmark_name() << ": " << run.error_message << "\n";
        continue;
      }
      // Of the statistics over repetitions, the median: the figure least moved by noise.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      Row row{run.family_index, run.benchmark_name(), run.report_label, run.aggregate_name,
              run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit),
              counter(run, "spikes"), counter(run, "pairs"), counter(run, "counted"),
              counter(run, "allocations")};
      const bool baseline = row.name.rfind("baseline/", 0) == 0;
      if (baseline) baseline_ns_[row.label + "|" + row.aggregate] = row.ns;
      (baseline ? baselines_ : routines_).push_back(row);
      GetErrorStream() << row.name << "  " << time_text(row.ns) << std::endl;
    }
  }

  void Finalize() override {
    for (std::vector<Row>* rows : {&baselines_, &routines_}) {
      std::stable_sort(rows->begin(), rows->end(),
                       [](const Row& a, const Row& b) { return a.order < b.order; });
    }
    std::ostream& out = GetOutputStream();
    out << "\n| benchmark | input | time per call | ns per spike | × baseline | per pair "
           "| per counted pair | allocations |\n|---|---|--:|--:|--:|--:|--:|--:|\n";
    for (const std::vector<Row>* rows : {&baselines_, &routines_}) {
      for (const Row& row : *rows) {
        const auto base = baseline_ns_.find(row.label + "|" + row.aggregate);
        out << "| " << row.name << " | " << row.label << " | " << time_text(row.ns) << " | "
            << number_text("%.3f", row.ns / row.spikes) << " | "
            << (base == baseline_ns_.end() ? "–" : number_text("%.2f", row.ns / base->second))
            << " | " << (row.pairs > 0 ? time_text(row.ns / row.pairs) : "–") << " | "
            << (row.counted > 0 ? time_text(row.ns / row.counted) : "–") << " | "
            << number_text("%.0f", row.allocations) << " |\n";
      }
    }
    out << std::flush;
  }

  bool failed() const { return failed_; }

 private:
  struct Row {
    std::int64_t order;  // of registration: runs come in another order when interleaved
    std::string name, label, aggregate;
    double ns, spikes, pairs, counted, allocations;
  };

  static double counter(const Run& run, const char* name) {
    const auto c = run.counters.find(name);
    return c == run.counters.end() ? 0 : c->second.value;
  }

  std::vector<Row> baselines_, routines_;
  std::map<std::string, double> baseline_ns_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // --smoke: the smallest pair and the fewest cells, one short measurement each.
  const std::string smoke_filter = "--benchmark_filter=/(" +
                                   std::to_string(bench::pair_sizes[0]) + "|" +
                                   std::to_string(bench::cell_counts[0]) + ")$";
  char smoke_time[] = "--benchmark_min_time=0.001";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--smoke") {
      args.push_back(const_cast<char*>(smoke_filter.c_str()));
      args.push_back(smoke_time);
    } else {
      args.push_back(argv[i]);
    }
  }
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  if (benchmark::ReportUnrecognizedArguments(nargs, args.data())) return 2;

  if (!start_r()) {
    std::fprintf(stderr, "R did not start: R_NaN is not NaN or the console is not set\n");
    return 1;
  }
  if (!counter_works()) {
    std::fprintf(stderr, "the allocation counter does not see allocations\n");
    return 1;
  }

  const std::uint64_t new_before = bench::counted_new_calls();
  const std::uint64_t malloc_before = bench::counted_malloc_calls();
  TableReporter reporter;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::uint64_t news = bench::counted_new_calls() - new_before;
  const std::uint64_t mallocs = bench::counted_malloc_calls() - malloc_before;

  std::printf("\nheap allocations in timed calls: %llu (operator new %llu, malloc family %s)\n",
              static_cast<unsigned long long>(news + mallocs),
              static_cast<unsigned long long>(news),
              bench::counts_malloc() ? std::to_string(mallocs).c_str() : "not counted here");
  if (ran == 0) std::fprintf(stderr, "no benchmark matched\n");
  return ran > 0 && news + mallocs == 0 && !reporter.failed() ? 0 : 1;
}

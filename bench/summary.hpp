// What the benchmarks share: the per-item counter, a console reporter that
// keeps each benchmark's median time per item for the summary of ratios
// printed after the table, and the main loop with its --smoke run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace bench {

inline void CountPerItem(benchmark::State& state, std::size_t items) {
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The console table, plus the median time per item of every benchmark, kept
// for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto counter = run.counters.find("per_item");
      if (counter == run.counters.end()) {
        continue;
      }
      if (run.run_type == Run::RT_Iteration) {
        seconds_per_item_[run.run_name.str()].push_back(counter->second.value);
      } else if (run.aggregate_name == "median") {  // all there is with --benchmark_report_aggregates_only
        reported_median_[run.run_name.str()] = counter->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median seconds per item of `name`, or 0 where it did not run.
  [[nodiscard]] double Median(const std::string& name) const {
    const auto found = seconds_per_item_.find(name);
    if (found == seconds_per_item_.end()) {
      const auto median = reported_median_.find(name);
      return median == reported_median_.end() ? 0 : median->second;
    }
    auto values = found->second;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> seconds_per_item_;
  std::map<std::string, double> reported_median_;
};

inline void PrintRatio(const char* what, double numerator, double denominator, const char* target) {
  if (numerator > 0 && denominator > 0) {
    std::printf("  %-58s %6.2fx   (target %s)\n", what, numerator / denominator, target);
  }
}

// Runs the benchmarks registered so far, then `summary` with their medians.
// --smoke runs each once, briefly, to show that it works: its figures mean
// nothing, so no summary is printed.
inline int RunBenchmarks(int argc, char** argv, void (*summary)(const SummaryReporter&)) {
  std::vector<char*> args(argv, argv + argc);
  static char brief[] = "--benchmark_min_time=0.01";
  const auto smoke =
      std::find_if(args.begin(), args.end(), [](const char* arg) { return std::string(arg) == "--smoke"; });
  const bool smoke_run = smoke != args.end();
  if (smoke_run) {
    *smoke = brief;
  }
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) {
    return 1;
  }
  // Colour only on a terminal, so that logs stay plain text.
  SummaryReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!smoke_run) {
    summary(reporter);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

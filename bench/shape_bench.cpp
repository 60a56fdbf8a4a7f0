// Benchmarks of the area report and of its number formatting, each beside the
// baseline it is judged against, with the ratios printed after the table.
//
// Per line (standard output on /dev/null, random rectangles with sides in
// [0, 1000)):
//   report/floor          the same lines already formatted, one write(2) each
//   report/PrintShapeDetails
//   report/snprintf       snprintf("The area of %s is: %.2f\n") and one write(2)
// Per number, the same areas:
//   format/FormatArea, format/to_chars (fixed, 2), format/snprintf ("%.2f")
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "shape/format.hpp"
#include "shape/shape.hpp"
#include "shape/test_util.hpp"

namespace {

constexpr std::size_t kFormatValues = 100'000;
const std::vector<std::int64_t> kListSizes{1'000, 100'000, 1'000'000};

std::vector<shape::Rectangle> RandomRectangles(std::size_t count) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> side(0, 1000);
  std::vector<shape::Rectangle> rectangles(count);
  for (auto& r : rectangles) {
    r = {side(random), side(random)};
  }
  return rectangles;
}

std::vector<double> Areas(const std::vector<shape::Rectangle>& rectangles) {
  std::vector<double> areas;
  areas.reserve(rectangles.size());
  for (const auto& r : rectangles) {
    areas.push_back(r.Length * r.Width);
  }
  return areas;
}

// Points file descriptor 1 at /dev/null while it lives, so the benchmark's
// own table, printed between runs, still reaches the terminal.
class StdoutToDevNull {
 public:
  StdoutToDevNull() : null_(open("/dev/null", O_WRONLY)), redirect_(null_) {}
  StdoutToDevNull(const StdoutToDevNull&) = delete;
  StdoutToDevNull& operator=(const StdoutToDevNull&) = delete;
  ~StdoutToDevNull() { close(null_); }

 private:
  int null_;
  shape::testing_util::StdoutRedirect redirect_;
};

void CountPerItem(benchmark::State& state, std::size_t items) {
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ReportFloor(benchmark::State& state) {
  const auto rectangles = RandomRectangles(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> lines;
  lines.reserve(rectangles.size());
  for (const double area : Areas(rectangles)) {
    std::array<char, 512> line{};
    const int n = std::snprintf(line.data(), line.size(), "The area of Rectangle is: %.2f\n", area);
    lines.emplace_back(line.data(), static_cast<std::size_t>(n));
  }
  const StdoutToDevNull null;
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(write(STDOUT_FILENO, line.data(), line.size()));
    }
  }
  CountPerItem(state, lines.size());
}

void ReportPrintShapeDetails(benchmark::State& state) {
  const auto rectangles = RandomRectangles(static_cast<std::size_t>(state.range(0)));
  const std::vector<shape::Shape> shapes(rectangles.begin(), rectangles.end());
  const StdoutToDevNull null;
  for (auto _ : state) {
    shape::PrintShapeDetails(shapes);
  }
  CountPerItem(state, shapes.size());
}

void ReportSnprintf(benchmark::State& state) {
  const auto rectangles = RandomRectangles(static_cast<std::size_t>(state.range(0)));
  const StdoutToDevNull null;
  for (auto _ : state) {
    for (const auto& r : rectangles) {
      std::array<char, 512> line{};
      const int n = std::snprintf(line.data(), line.size(), "The area of %s is: %.2f\n", "Rectangle",
                                  r.Length * r.Width);
      benchmark::DoNotOptimize(write(STDOUT_FILENO, line.data(), static_cast<std::size_t>(n)));
    }
  }
  CountPerItem(state, rectangles.size());
}

template <class Format>
void FormatEach(benchmark::State& state, Format format) {
  const auto areas = Areas(RandomRectangles(kFormatValues));
  std::array<char, shape::internal::kMaxAreaSize + 1> text{};
  for (auto _ : state) {
    for (const double area : areas) {
      benchmark::DoNotOptimize(format(area, text.data()));
      benchmark::ClobberMemory();
    }
  }
  CountPerItem(state, areas.size());
}

char* FormatWithFormatArea(double value, char* out) { return shape::internal::FormatArea(value, out); }
char* FormatWithToChars(double value, char* out) {
  return std::to_chars(out, out + shape::internal::kMaxAreaSize, value, std::chars_format::fixed, 2).ptr;
}
char* FormatWithSnprintf(double value, char* out) {
  return out + std::snprintf(out, shape::internal::kMaxAreaSize + 1, "%.2f", value);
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

void PrintRatio(const char* what, double numerator, double denominator, const char* target) {
  if (numerator > 0 && denominator > 0) {
    std::printf("  %-58s %6.2fx   (target %s)\n", what, numerator / denominator, target);
  }
}

std::string WithSize(std::string text, std::int64_t size, const char* after = "") {
  text += std::to_string(size);
  text += after;
  return text;
}

void PrintSummary(const SummaryReporter& reporter) {
  std::printf("\nPer line, ns (median of repetitions):\n");
  for (const auto size : kListSizes) {
    const double floor = reporter.Median(WithSize("report/floor/", size));
    const double report = reporter.Median(WithSize("report/PrintShapeDetails/", size));
    const double snprintf_report = reporter.Median(WithSize("report/snprintf/", size));
    if (report == 0) {
      continue;
    }
    std::printf("  %8lld shapes: floor %.1f, PrintShapeDetails %.1f, snprintf %.1f\n",
                static_cast<long long>(size), floor * 1e9, report * 1e9, snprintf_report * 1e9);
    PrintRatio(WithSize("PrintShapeDetails / floor, ", size, " shapes").c_str(), report, floor, "<= 1.10");
    PrintRatio(WithSize("snprintf report / PrintShapeDetails, ", size, " shapes").c_str(), snprintf_report,
               report, ">= 2");
  }
  const double format_area = reporter.Median("format/FormatArea");
  if (format_area == 0) {
    return;
  }
  std::printf("\nPer number, ns: FormatArea %.1f, to_chars %.1f, snprintf %.1f\n", format_area * 1e9,
              reporter.Median("format/to_chars") * 1e9, reporter.Median("format/snprintf") * 1e9);
  PrintRatio("to_chars / FormatArea", reporter.Median("format/to_chars"), format_area, ">= 3");
  PrintRatio("snprintf / FormatArea", reporter.Median("format/snprintf"), format_area, "none");
}

}  // namespace

int main(int argc, char** argv) {
  // --smoke: run each benchmark once, briefly, to show that it works; its
  // figures mean nothing, so no ratios are printed.
  std::vector<char*> args(argv, argv + argc);
  static char brief[] = "--benchmark_min_time=0.01";
  const auto smoke =
      std::find_if(args.begin(), args.end(), [](const char* arg) { return std::string(arg) == "--smoke"; });
  const bool smoke_run = smoke != args.end();
  if (smoke_run) {
    *smoke = brief;
  }
  int arg_count = static_cast<int>(args.size());

  for (const auto& [name, function] : {std::pair{"report/floor", &ReportFloor},
                                       std::pair{"report/PrintShapeDetails", &ReportPrintShapeDetails},
                                       std::pair{"report/snprintf", &ReportSnprintf}}) {
    auto* benchmark = benchmark::RegisterBenchmark(name, function);
    for (const auto size : kListSizes) {
      benchmark->Arg(size);
    }
    benchmark->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("format/FormatArea", FormatEach<decltype(&FormatWithFormatArea)>,
                               &FormatWithFormatArea);
  benchmark::RegisterBenchmark("format/to_chars", FormatEach<decltype(&FormatWithToChars)>,
                               &FormatWithToChars);
  benchmark::RegisterBenchmark("format/snprintf", FormatEach<decltype(&FormatWithSnprintf)>,
                               &FormatWithSnprintf);

  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) {
    return 1;
  }
  // Colour only on a terminal, so that logs stay plain text.
  SummaryReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!smoke_run) {
    PrintSummary(reporter);
  }
  benchmark::Shutdown();
}

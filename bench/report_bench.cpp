// The area report per line, beside the baselines it is judged against, with
// the ratios printed after the table. Standard output is /dev/null and the
// shapes are random rectangles with sides in [0, 1000):
//   report/floor              the same lines already formatted, one write(2) each
//   report/PrintShapeDetails
//   report/snprintf           snprintf("The area of %s is: %.2f\n") and one write(2)
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/summary.hpp"
#include "shape/shape.hpp"
#include "test/support.hpp"

namespace {

using bench::CountPerItem;
using bench::PrintRatio;
using bench::SummaryReporter;
using shape::test_support::StdoutToDevNull;

// These sizes both register the benchmarks in main and rebuild their names in PrintLineSummary, so
// a size added here is run and summarised without further change.
const std::vector<std::int64_t> kListSizes{1'000, 100'000, 1'000'000};

// The fixed seed gives each benchmark the same rectangles for the same count, so the ratios
// compare equal work. The braces below evaluate left to right, which keeps the order of the two
// draws fixed as well.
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

// Formats all lines before the timed loop, so that only the write calls are measured: the cost
// that a report with one write per line can't go below.
void ReportFloor(benchmark::State& state) {
  const auto rectangles = RandomRectangles(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> lines;
  lines.reserve(rectangles.size());
  for (const double area : Areas(rectangles)) {
    // Sides below 1000 keep an area to at most "1000000.00" after rounding, so a line has at most
    // 26 + 10 + 1 = 37 characters. It is never cut short, and n is its true length.
    std::array<char, 512> line{};
    const int n = std::snprintf(line.data(), line.size(), "The area of Rectangle is: %.2f\n", area);
    lines.emplace_back(line.data(), static_cast<std::size_t>(n));
  }
  // Made after the setup and alive until the function returns, so each timed write goes to
  // /dev/null and the table printed later does not.
  const StdoutToDevNull null;
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(write(STDOUT_FILENO, line.data(), line.size()));
    }
  }
  CountPerItem(state, lines.size());
}

// The rectangles become Shape values before timing starts, so the conversion is not charged to the
// report.
void ReportPrintShapeDetails(benchmark::State& state) {
  const auto rectangles = RandomRectangles(static_cast<std::size_t>(state.range(0)));
  const std::vector<shape::Shape> shapes(rectangles.begin(), rectangles.end());
  const StdoutToDevNull null;
  for (auto _ : state) {
    shape::PrintShapeDetails(shapes);
  }
  CountPerItem(state, shapes.size());
}

// Unlike ReportFloor, formats inside the timed loop, so each line pays for both snprintf and its
// write.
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

// Rebuilds the name the library gives a run with an argument: "report/floor/" and 1000 make
// "report/floor/1000". The same helper labels the ratios, with `after` as the ending.
std::string WithSize(std::string text, std::int64_t size, const char* after = "") {
  text += std::to_string(size);
  text += after;
  return text;
}

void PrintLineSummary(const SummaryReporter& reporter) {
  bool first = true;
  for (const auto size : kListSizes) {
    const double floor = reporter.Median(WithSize("report/floor/", size));
    const double report = reporter.Median(WithSize("report/PrintShapeDetails/", size));
    const double snprintf_report = reporter.Median(WithSize("report/snprintf/", size));
    // A median of 0 means that this size did not run, for example because of a filter. Both ratios
    // need this figure, so the size is skipped.
    if (report == 0) {
      continue;
    }
    // True only for the first size that gets here, so the heading appears once, and not at all
    // when no size has results.
    if (std::exchange(first, false)) {
      std::printf("\nPer line, ns (median of repetitions):\n");
    }
    // Medians are in seconds: 2.5e-7 prints as 250.0. A baseline that did not run shows as 0.0
    // here, and PrintRatio then leaves out its ratio.
    std::printf("  %8lld shapes: floor %.1f, PrintShapeDetails %.1f, snprintf %.1f\n",
                static_cast<long long>(size), floor * 1e9, report * 1e9, snprintf_report * 1e9);
    PrintRatio(WithSize("PrintShapeDetails / floor, ", size, " shapes").c_str(), report, floor, "<= 1.10");
    PrintRatio(WithSize("snprintf report / PrintShapeDetails, ", size, " shapes").c_str(), snprintf_report,
               report, ">= 2");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // PrintLineSummary looks medians up under these names, so a rename must be made in both places.
  // Registration has to come before RunBenchmarks, which runs what is registered by then.
  for (const auto& [name, function] : {std::pair{"report/floor", &ReportFloor},
                                       std::pair{"report/PrintShapeDetails", &ReportPrintShapeDetails},
                                       std::pair{"report/snprintf", &ReportSnprintf}}) {
    auto* benchmark = benchmark::RegisterBenchmark(name, function);
    for (const auto size : kListSizes) {
      benchmark->Arg(size);
    }
    benchmark->Unit(benchmark::kMillisecond);
  }
  return bench::RunBenchmarks(argc, argv, PrintLineSummary);
}

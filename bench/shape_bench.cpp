// Benchmarks of the area report and of its number formatting, each beside the
// baseline it is judged against, with the ratios printed after the table.
//
// Per line (standard output on /dev/null, random rectangles with sides in
// [0, 1000)):
//   report/floor          the same lines already formatted, one write(2) each
//   report/PrintShapeDetails
//   report/snprintf       snprintf("The area of %s is: %.2f\n") and one write(2)
// Per number, on each of four sets of 10,000 values (uniform in [0, 1e3),
// [0, 1e6) and [0, 1e15), and random finite bit patterns), the report's
// FormatArea beside the exact peers that print "%.2f":
//   format/<set>/to_chars   std::to_chars(..., std::chars_format::fixed, 2)
//   format/<set>/fmt        {fmt}'s format_to with FMT_COMPILE("{:.2f}")
//   format/<set>/fma        a * 100 split exactly into p + err with an FMA,
//                           rounded with nearbyint and the sign of err;
//                           exact below 2^52 / 100, to_chars above
//   format/<set>/snprintf   snprintf("%.2f"), for scale
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "shape/format.hpp"
#include "shape/shape.hpp"
#include "shape/test_util.hpp"

namespace {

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

constexpr std::size_t kFormatValues = 10'000;

// The value sets of the format benchmarks, made once.
struct ValueSet {
  const char* name;
  std::vector<double> values;
};

std::vector<double> Uniform(double high) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(0, high);
  std::vector<double> values(kFormatValues);
  for (auto& v : values) {
    v = value(random);
  }
  return values;
}

std::vector<double> RandomFiniteBitPatterns() {
  std::mt19937_64 random(11);
  std::vector<double> values;
  while (values.size() < kFormatValues) {
    const auto value = std::bit_cast<double>(random());
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  return values;
}

const std::vector<ValueSet>& ValueSets() {
  static const std::vector<ValueSet> sets{{"uniform_1e3", Uniform(1e3)},
                                          {"uniform_1e6", Uniform(1e6)},
                                          {"uniform_1e15", Uniform(1e15)},
                                          {"bit_patterns", RandomFiniteBitPatterns()}};
  return sets;
}

template <class Format>
void FormatEach(benchmark::State& state, const std::vector<double>* values, Format format) {
  std::array<char, shape::internal::kMaxAreaSize + 1> text{};
  for (auto _ : state) {
    for (const double value : *values) {
      benchmark::DoNotOptimize(format(value, text.data()));
      benchmark::ClobberMemory();
    }
  }
  CountPerItem(state, values->size());
}

char* FormatWithFormatArea(double value, char* out) { return shape::internal::FormatArea(value, out); }
char* FormatWithToChars(double value, char* out) {
  return std::to_chars(out, out + shape::internal::kMaxAreaSize, value, std::chars_format::fixed, 2).ptr;
}
char* FormatWithFmt(double value, char* out) { return fmt::format_to(out, FMT_COMPILE("{:.2f}"), value); }
char* FormatWithSnprintf(double value, char* out) {
  return out + std::snprintf(out, shape::internal::kMaxAreaSize + 1, "%.2f", value);
}

// value * 100 = p + err exactly; p rounded half to even, and where p lies
// exactly halfway the sign of err settles it.
char* FormatWithFma(double value, char* out) {
  constexpr double kExactBelow = 0x1p52 / 100;
  if (!(std::fabs(value) < kExactBelow)) {
    return FormatWithToChars(value, out);
  }
  const double p = value * 100;
  const double err = std::fma(value, 100, -p);
  double rounded = std::nearbyint(p);
  const double off = p - rounded;
  if (off == 0.5 && err > 0) {
    rounded += 1;
  } else if (off == -0.5 && err < 0) {
    rounded -= 1;
  }
  if (std::signbit(value)) {
    *out++ = '-';
  }
  const auto hundredths = static_cast<std::uint64_t>(std::fabs(rounded));
  out = std::to_chars(out, out + 20, hundredths / 100).ptr;
  const auto decimals = static_cast<unsigned>(hundredths % 100);
  out[0] = '.';
  out[1] = static_cast<char>('0' + decimals / 10);
  out[2] = static_cast<char>('0' + decimals % 10);
  return out + 3;
}

const std::array<std::pair<const char*, char* (*)(double, char*)>, 5> kFormatters{{
    {"FormatArea", &FormatWithFormatArea},
    {"to_chars", &FormatWithToChars},
    {"fmt", &FormatWithFmt},
    {"fma", &FormatWithFma},
    {"snprintf", &FormatWithSnprintf},
}};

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
  bool first = true;
  for (const auto size : kListSizes) {
    const double floor = reporter.Median(WithSize("report/floor/", size));
    const double report = reporter.Median(WithSize("report/PrintShapeDetails/", size));
    const double snprintf_report = reporter.Median(WithSize("report/snprintf/", size));
    if (report == 0) {
      continue;
    }
    if (std::exchange(first, false)) {
      std::printf("\nPer line, ns (median of repetitions):\n");
    }
    std::printf("  %8lld shapes: floor %.1f, PrintShapeDetails %.1f, snprintf %.1f\n",
                static_cast<long long>(size), floor * 1e9, report * 1e9, snprintf_report * 1e9);
    PrintRatio(WithSize("PrintShapeDetails / floor, ", size, " shapes").c_str(), report, floor, "<= 1.10");
    PrintRatio(WithSize("snprintf report / PrintShapeDetails, ", size, " shapes").c_str(), snprintf_report,
               report, ">= 2");
  }
  std::printf("\nPer number, ns (median of repetitions), and FormatArea against the fastest exact peer:\n");
  for (const auto& set : ValueSets()) {
    const std::string prefix = std::string("format/") + set.name + "/";
    const double format_area = reporter.Median(prefix + "FormatArea");
    if (format_area == 0) {
      continue;
    }
    double fastest = 0;
    const char* fastest_name = "";
    std::printf("  %-13s", set.name);
    for (const auto& [name, format] : kFormatters) {
      const double median = reporter.Median(prefix + name);
      std::printf("  %s %.1f", name, median * 1e9);
      if (std::string(name) != "FormatArea" && std::string(name) != "snprintf" && median > 0 &&
          (fastest == 0 || median < fastest)) {
        fastest = median;
        fastest_name = name;
      }
    }
    std::printf("\n");
    PrintRatio((std::string("FormatArea / ") + fastest_name + ", " + set.name).c_str(), format_area, fastest,
               "<= 0.90");
  }
}

// The peers are exact: on every value of every set, each prints what
// snprintf prints. Returns false, having said where, if one does not.
bool PeersAgree() {
  for (const auto& set : ValueSets()) {
    for (const double value : set.values) {
      std::array<char, shape::internal::kMaxAreaSize + 1> want{};
      const std::string reference(want.data(), FormatWithSnprintf(value, want.data()));
      for (const auto& [name, format] : kFormatters) {
        std::array<char, shape::internal::kMaxAreaSize + 1> got{};
        if (std::string(got.data(), format(value, got.data())) != reference) {
          std::fprintf(stderr, "%s prints %a otherwise than snprintf\n", name, value);
          return false;
        }
      }
    }
  }
  return true;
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
  for (const auto& set : ValueSets()) {
    for (const auto& [name, format] : kFormatters) {
      benchmark::RegisterBenchmark((std::string("format/") + set.name + "/" + name).c_str(),
                                   FormatEach<char* (*)(double, char*)>, &set.values, format);
    }
  }

  if (!PeersAgree()) {
    return 1;
  }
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

// The report's number formatting per number, on each of six sets of 10,000
// values (uniform in [0, 1e3), [0, 1e6) and [0, 1e15), random finite bit
// patterns, and random bit patterns of magnitude from 2^63 and from 1e300,
// where every value is a long integer), beside the exact peers that print
// "%.2f", with the ratios printed after the table. Each peer is checked
// against snprintf on every value before the timing starts.
//   format/<set>/FormatArea  the report's
//   format/<set>/to_chars    std::to_chars(..., std::chars_format::fixed, 2)
//   format/<set>/fmt         {fmt}'s format_to with FMT_COMPILE("{:.2f}")
//   format/<set>/fma         a * 100 split exactly into p + err with an FMA,
//                            rounded with nearbyint and the sign of err;
//                            exact below 2^52 / 100, to_chars above
//   format/<set>/snprintf    snprintf("%.2f"), for scale
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "bench/summary.hpp"
#include "shape/internal/format.hpp"

namespace {

using bench::CountPerItem;
using bench::PrintRatio;
using bench::SummaryReporter;

constexpr std::size_t kFormatValues = 10'000;

// The value sets of the format benchmarks, made once.
struct ValueSet {
  const char* name;
  std::vector<double> values;
  const char* target;  // FormatArea against the fastest exact peer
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

// Random finite bit patterns of magnitude `low` or more, either sign.
std::vector<double> RandomBitPatternsFrom(double low) {
  std::mt19937_64 random(13);
  const std::uint64_t low_bits = std::bit_cast<std::uint64_t>(low);
  const std::uint64_t finite_bits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
  std::uniform_int_distribution<std::uint64_t> magnitude(low_bits, finite_bits - 1);
  std::vector<double> values(kFormatValues);
  for (auto& v : values) {
    const std::uint64_t sign = random() & std::uint64_t{1} << 63;
    v = std::bit_cast<double>(sign | magnitude(random));
  }
  return values;
}

const std::vector<ValueSet>& ValueSets() {
  static const std::vector<ValueSet> sets{{"uniform_1e3", Uniform(1e3), "<= 0.90"},
                                          {"uniform_1e6", Uniform(1e6), "<= 0.90"},
                                          {"uniform_1e15", Uniform(1e15), "<= 0.90"},
                                          {"bit_patterns", RandomFiniteBitPatterns(), "<= 0.50"},
                                          {"from_2e63", RandomBitPatternsFrom(0x1p63), "<= 0.50"},
                                          {"from_1e300", RandomBitPatternsFrom(1e300), "<= 0.50"}};
  return sets;
}

template <class Format>
void FormatEach(benchmark::State& state, const std::vector<double>* values, Format format) {
  std::array<char, shape::internal::kAreaRoom> text{};
  for (auto _ : state) {
    for (const double value : *values) {
      benchmark::DoNotOptimize(format(value, text.data()));
      benchmark::ClobberMemory();
    }
  }
  CountPerItem(state, values->size());
}

char* FormatWithFormatArea(double value, char* out) {
  return shape::internal::FormatArea(value, out, '\n') - 1;
}
char* FormatWithToChars(double value, char* out) {
  return std::to_chars(out, out + shape::internal::kMaxAreaSize, value, std::chars_format::fixed, 2).ptr;
}
char* FormatWithFmt(double value, char* out) { return fmt::format_to(out, FMT_COMPILE("{:.2f}"), value); }
char* FormatWithSnprintf(double value, char* out) {
  return out + std::snprintf(out, shape::internal::kAreaRoom, "%.2f", value);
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

void PrintNumberSummary(const SummaryReporter& reporter) {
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
               set.target);
  }
}

// The peers are exact: on every value of every set, each prints what
// snprintf prints. Returns false, having said where, if one does not.
bool PeersAgree() {
  for (const auto& set : ValueSets()) {
    for (const double value : set.values) {
      std::array<char, shape::internal::kAreaRoom> want{};
      const std::string reference(want.data(), FormatWithSnprintf(value, want.data()));
      for (const auto& [name, format] : kFormatters) {
        std::array<char, shape::internal::kAreaRoom> got{};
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
  for (const auto& set : ValueSets()) {
    for (const auto& [name, format] : kFormatters) {
      benchmark::RegisterBenchmark((std::string("format/") + set.name + "/" + name).c_str(),
                                   FormatEach<char* (*)(double, char*)>, &set.values, format);
    }
  }
  if (!PeersAgree()) {
    return 1;
  }
  return bench::RunBenchmarks(argc, argv, PrintNumberSummary);
}

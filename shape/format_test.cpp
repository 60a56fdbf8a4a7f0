#include "shape/internal/format.hpp"

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "test/support.hpp"

namespace shape::internal {
namespace {

using test_support::ReferenceArea;

// FormatArea's text; the byte it is asked to write after it is checked and
// left out.
std::string Format(double value) {
  std::array<char, kAreaRoom> buffer{};
  char* end = FormatArea(value, buffer.data(), '|');
  EXPECT_EQ(end[-1], '|') << std::hexfloat << value;
  return std::string(buffer.data(), end - 1);
}

// Checks `value` and its negation, and stops the test at the first mismatch.
#define ASSERT_MATCHES_REFERENCE(value)                                 \
  do {                                                                  \
    const double v_ = (value);                                          \
    ASSERT_EQ(Format(v_), ReferenceArea(v_)) << std::hexfloat << v_;    \
    ASSERT_EQ(Format(-v_), ReferenceArea(-v_)) << std::hexfloat << -v_; \
  } while (false)

TEST(FormatArea, KnownValues) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.00"},
      {-0.0, "-0.00"},
      {0.125, "0.12"},
      {0.375, "0.38"},
      {-0.625, "-0.62"},
      {0.5, "0.50"},
      {155.775000000000005684, "155.78"},
      {90071992547409.92, "90071992547409.92"},
      {0x1p-11, "0.00"},
      {DBL_TRUE_MIN, "0.00"},
      {0x1p63 - 1024, "9223372036854774784.00"},
      {0x1p63, "9223372036854775808.00"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::bit_cast<double>(std::uint64_t{0xfff0000000000001}), "NaN"},  // signalling, sign set
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.value), c.text) << std::hexfloat << c.value;
  }
}

TEST(FormatArea, LongestTextFitsTheBound) {
  EXPECT_EQ(Format(-DBL_MAX).size(), kMaxAreaSize);
  EXPECT_EQ(Format(-DBL_MAX), ReferenceArea(-DBL_MAX));
}

// Whatever the value, FormatArea stores nothing past kAreaRoom bytes.
TEST(FormatArea, StoresWithinItsRoom) {
  constexpr char kUntouched = '#';
  for (const double value :
       {-DBL_MAX, DBL_MAX, 0x1p63, 1e15, 123456.785, 1.0, 0.004, -0.0, DBL_TRUE_MIN,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    std::array<char, kAreaRoom + 16> buffer{};
    buffer.fill(kUntouched);
    FormatArea(value, buffer.data(), '\n');
    EXPECT_EQ(std::string(buffer.begin() + kAreaRoom, buffer.end()), std::string(16, kUntouched))
        << std::hexfloat << value;
  }
}

// Random bit patterns: every kind of value, in the proportions of the bits.
// Most of them are tiny (0.00) or huge integers, so a smaller share of the
// budget goes here and the rest to the ranges below.
TEST(FormatArea, MatchesCLibraryOnRandomBitPatterns) {
  std::mt19937_64 random(20261221);
  for (int i = 0; i < 20'000; ++i) {
    ASSERT_MATCHES_REFERENCE(std::bit_cast<double>(random()));
  }
}

// Random significands with exponents spread evenly over the values that have
// digits on both sides of the full stop or a large integer part that fits a
// word: from 2^-12 (the last values that can round up to 0.01) to 2^66.
TEST(FormatArea, MatchesCLibraryWhereTheDigitsAre) {
  using internal::format_detail::kExponentBias;
  using internal::format_detail::kFractionBits;
  using internal::format_detail::kFractionMask;
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<std::uint64_t> biased_exponent(kExponentBias - 12, kExponentBias + 66);
  for (int i = 0; i < 200'000; ++i) {
    ASSERT_MATCHES_REFERENCE(
        std::bit_cast<double>(biased_exponent(random) << kFractionBits | (random() & kFractionMask)));
  }
}

// The integer part comes out in groups of eight digits: every power of ten
// from 10^0 to 10^22, the doubles on either side of it, and values just below
// it that round up into it, cross a group boundary at 10^8 and 10^16.
TEST(FormatArea, MatchesCLibraryAtEveryPowerOfTen) {
  double power = 1;
  for (int k = 0; k <= 22; ++k, power *= 10) {
    for (const double value : {power, std::nextafter(power, 0.0), std::nextafter(power, DBL_MAX),
                               power - 0.001, power - 0.004, power - 0.005, power - 0.006, power + 0.005}) {
      ASSERT_MATCHES_REFERENCE(value);
    }
  }
  EXPECT_EQ(Format(1e8), "100000000.00");
  EXPECT_EQ(Format(99999999.996), "100000000.00");
  EXPECT_EQ(Format(1e16), "10000000000000000.00");
  EXPECT_EQ(Format(9999999999999999.0), "10000000000000000.00");  // the nearest double is 10^16
}

TEST(FormatArea, MatchesCLibraryAcrossEveryExponent) {
  using internal::format_detail::kExponentAllOnes;
  using internal::format_detail::kFractionBits;
  using internal::format_detail::kFractionMask;
  std::mt19937_64 random(7);
  for (std::uint64_t exponent = 0; exponent < kExponentAllOnes; ++exponent) {
    for (const std::uint64_t fraction : {std::uint64_t{0}, std::uint64_t{1}, kFractionMask,
                                         random() & kFractionMask, random() & kFractionMask}) {
      ASSERT_MATCHES_REFERENCE(std::bit_cast<double>(exponent << kFractionBits | fraction));
    }
  }
}

// Exact ties between two hundredths are odd multiples of 1/200 that binary
// can hold: multiples of 1/8 (and 1/8 scaled by powers of two) are the ones
// that matter. Their neighbours one step either way must not be taken as ties.
TEST(FormatArea, MatchesCLibraryOnTiesAndTheirNeighbours) {
  for (int k = 0; k < 200'000; ++k) {
    const double tie = k / 8.0;
    ASSERT_MATCHES_REFERENCE(tie);
    ASSERT_MATCHES_REFERENCE(std::nextafter(tie, 0.0));
    ASSERT_MATCHES_REFERENCE(std::nextafter(tie, DBL_MAX));
  }
  for (int scale = -8; scale <= 60; ++scale) {
    for (const double base : {0.125, 0.375, 0.625, 0.875, 1.125, 12345.625}) {
      const double tie = std::ldexp(base, scale);
      ASSERT_MATCHES_REFERENCE(tie);
      ASSERT_MATCHES_REFERENCE(std::nextafter(tie, 0.0));
      ASSERT_MATCHES_REFERENCE(std::nextafter(tie, DBL_MAX));
    }
  }
}

// Decimal near-ties: the doubles nearest to n + 0.005, which lie a hair above
// or below the halfway point.
TEST(FormatArea, MatchesCLibraryOnDecimalNearTies) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::int64_t> hundredths(0, std::int64_t{1} << 52);
  for (int i = 0; i < 100'000; ++i) {
    const double near_tie = (static_cast<double>(hundredths(random)) + 0.5) / 100;
    ASSERT_MATCHES_REFERENCE(near_tie);
    ASSERT_MATCHES_REFERENCE(std::nextafter(near_tie, 0.0));
    ASSERT_MATCHES_REFERENCE(std::nextafter(near_tie, DBL_MAX));
  }
}

TEST(FormatArea, MatchesCLibraryOnTypicalAreas) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> side(0, 1000);
  for (int i = 0; i < 100'000; ++i) {
    ASSERT_MATCHES_REFERENCE(side(random) * side(random));
  }
}

// Every long integer exponent (every power of the table and every shift),
// each with random significands.
TEST(FormatArea, MatchesCLibraryOnLongIntegers) {
  std::mt19937_64 random(17);
  for (int exponent = 63; exponent < 1024; ++exponent) {
    for (int i = 0; i < 64; ++i) {
      const double significand = 1 + static_cast<double>(random() >> 12) * 0x1p-52;
      ASSERT_MATCHES_REFERENCE(std::ldexp(significand, exponent));
    }
  }
}

// Adds one to the eight-digit decimal text at `digits`, as a counter would.
void Increment(char* digits) {
  for (char* digit = digits + 7; ++*digit > '9' && digit != digits; --digit) {
    *digit = '0';
  }
}

// Every number below 10^8 through the eight-digit conversion that all of
// FormatArea's digits come from (SSE2 where the target has it, the table of
// three-digit groups elsewhere), as its text.
TEST(EightDigits, WritesEveryNumberBelowAHundredMillion) {
  using format_detail::EightDigits;
  using format_detail::kAsciiZeros;
  using format_detail::StoreDigits;
  std::array<char, 8> want{'0', '0', '0', '0', '0', '0', '0', '0'};
  std::array<char, 8> text{};
  for (std::uint32_t n = 0; n < 100'000'000; ++n, Increment(want.data())) {
    StoreDigits(EightDigits(n) + kAsciiZeros, text.data());
    if (text != want) {
      FAIL() << n << ": " << std::string(text.begin(), text.end());
    }
  }
}

}  // namespace
}  // namespace shape::internal

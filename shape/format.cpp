#include "shape/format.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace shape::internal {
namespace {

// "00" "01" ... "99": two digits a step halves the divisions.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 10;  // wraps once past the last entry; that value is never stored
  }
  return powers;
}();

char* WritePair(unsigned pair, char* out) noexcept {
  std::memcpy(out, &kDigitPairs[2 * pair], 2);
  return out + 2;
}

// Writes `n` in decimal, at least one digit.
char* WriteUnsigned(std::uint64_t n, char* out) noexcept {
  // Digit count from the bit length (1233 / 4096 ~ log10(2)), then one
  // comparison to correct the estimate.
  const std::uint64_t odd = n | 1;  // 0 has one digit; no power of ten >= 10 is odd
  const std::size_t estimate = (std::bit_width(odd) * 1233) >> 12;
  const std::size_t digits = estimate + (odd >= kPowersOfTen[estimate] ? 1 : 0);
  char* const end = out + digits;
  char* p = end;
  while (n >= 100) {
    p -= 2;
    WritePair(static_cast<unsigned>(n % 100), p);
    n /= 100;
  }
  if (n >= 10) {
    WritePair(static_cast<unsigned>(n), p - 2);
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
  return end;
}

char* WriteHundredths(std::uint64_t hundredths, char* out) noexcept {
  out = WriteUnsigned(hundredths / 100, out);
  *out++ = '.';
  return WritePair(static_cast<unsigned>(hundredths % 100), out);
}

char* WriteText(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

char* FormatArea(double value, char* out) noexcept {
  constexpr int kFractionBits = 52;
  constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
  constexpr unsigned kExponentAllOnes = 0x7ff;

  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased_exponent = static_cast<unsigned>((bits >> kFractionBits) & kExponentAllOnes);
  const std::uint64_t fraction = bits & kFractionMask;

  if (biased_exponent == kExponentAllOnes) {
    if (fraction != 0) {
      return WriteText("NaN", out);
    }
    return WriteText(negative ? "-Inf" : "+Inf", out);
  }
  if (negative) {
    *out++ = '-';
  }

  // |value| = significand * 2^exponent, exactly.
  const std::uint64_t significand =
      biased_exponent == 0 ? fraction : fraction | (std::uint64_t{1} << kFractionBits);
  const int exponent = biased_exponent == 0 ? -1074 : static_cast<int>(biased_exponent) - 1075;

  if (exponent < 0) {
    // Hundredths = significand * 100 / 2^shift, rounded half to even. The
    // product is below 2^60, so this is exact integer arithmetic. From a shift
    // of 64 on, |value| < 2^-11 and rounds to 0.00.
    const int shift = -exponent;
    std::uint64_t hundredths = 0;
    if (shift < 64) {
      const std::uint64_t scaled = significand * 100;
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      const std::uint64_t rest = scaled & ((half << 1) - 1);
      hundredths = scaled >> shift;
      if (rest > half || (rest == half && (hundredths & 1) != 0)) {
        ++hundredths;
      }
    }
    return WriteHundredths(hundredths, out);
  }
  if (exponent <= 10) {
    // An integer below 2^63.
    out = WriteUnsigned(significand << exponent, out);
    return WriteText(".00", out);
  }
  // At least 2^63: rare, and std::to_chars is exact for it.
  const double magnitude = std::bit_cast<double>(bits & ~(std::uint64_t{1} << 63));
  return std::to_chars(out, out + kMaxAreaSize, magnitude, std::chars_format::fixed, 2).ptr;
}

}  // namespace shape::internal

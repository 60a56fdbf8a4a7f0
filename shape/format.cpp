#include "internal/format.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace shape::internal {
namespace {

using namespace format_detail;  // this file's own parts

// Writes `n` < 10^8 as exactly eight digits.
char* WriteEightDigits(std::uint64_t n, char* out) noexcept {
  StoreDigits(EightDigits(static_cast<std::uint32_t>(n)) + kAsciiZeros, out);
  return out + 8;
}

// Writes `n` < 10^8 without leading zeros, at least one digit. Stores eight
// bytes whatever the length.
char* WriteBelowHundredMillion(std::uint64_t n, char* out) noexcept {
  const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(n));
  const unsigned leading_zeros = LeadingZeroDigits(digits, 7);  // the last digit always stays
  StoreDigits((digits + kAsciiZeros) >> (8 * leading_zeros), out);
  return out + 8 - leading_zeros;
}

// Writes `n` in decimal without leading zeros, at least one digit, in groups
// of eight. May store up to seven bytes past the returned end.
char* WriteUnsigned(std::uint64_t n, char* out) noexcept {
  if (n < kHundredMillion) {
    return WriteBelowHundredMillion(n, out);
  }
  const std::uint64_t high = n / kHundredMillion;
  if (high < kHundredMillion) {
    out = WriteBelowHundredMillion(high, out);
  } else {
    out = WriteBelowHundredMillion(high / kHundredMillion, out);
    out = WriteEightDigits(high % kHundredMillion, out);
  }
  return WriteEightDigits(n % kHundredMillion, out);
}

// Long integers in base 10^8: limbs below 10^8, least significant first.
// Below 2^1024 (309 digits) and times 2^(16 k) from the table below.
constexpr unsigned kPowerStep = 16;
constexpr unsigned kPowers = (1024 - 53) / kPowerStep + 1;  // k = 0 to 60
// Zero limbs around each power in the table.
constexpr std::size_t kPadding = 2;
constexpr std::size_t kMaxColumns = (309 + 7) / 8 + kPadding;
using Limbs = std::array<std::uint32_t, kMaxColumns>;

// limbs[0, used) *= 2^bits, for bits <= 32; returns the new count of limbs.
constexpr std::size_t ShiftLeft(Limbs& limbs, std::size_t used, unsigned bits) noexcept {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint64_t value = (std::uint64_t{limbs[i]} << bits) + carry;
    limbs[i] = static_cast<std::uint32_t>(value % kHundredMillion);
    carry = value / kHundredMillion;
  }
  for (; carry != 0; carry /= kHundredMillion) {
    limbs.at(used++) = static_cast<std::uint32_t>(carry % kHundredMillion);
  }
  return used;
}

// 2^(16 k) in base 10^8 for k = 0 to 60 (a long integer is below 2^1024, so
// significand * 2^(exponent % 16) times one of them), made by the compiler.
// Two zero limbs lie before each power and after the last, so that the
// product with a three-limb factor needs no test at either end.
template <class Visit>
constexpr void ForEachPowerOfTwo(Visit visit) {
  Limbs power{1};
  std::size_t used = 1;
  for (unsigned k = 0; k < kPowers; ++k, used = ShiftLeft(power, used, kPowerStep)) {
    visit(k, power, used);  // power[0, used) is 2^(16 k)
  }
}

constexpr std::size_t PowersOfTwoSize() {
  std::size_t size = kPadding;
  ForEachPowerOfTwo(
      [&size](unsigned /*k*/, const Limbs& /*power*/, std::size_t used) { size += used + kPadding; });
  return size;
}

struct PowersOfTwo {
  std::array<std::uint16_t, kPowers + 1> start{};  // power k is limbs[start[k], start[k + 1] - kPadding)
  std::array<std::uint32_t, PowersOfTwoSize()> limbs{};
};

constexpr PowersOfTwo MakePowersOfTwo() {
  PowersOfTwo powers;
  std::size_t next = kPadding;
  ForEachPowerOfTwo([&](unsigned k, const Limbs& power, std::size_t used) {
    powers.start[k] = static_cast<std::uint16_t>(next);
    for (std::size_t i = 0; i < used; ++i) {
      powers.limbs[next++] = power[i];
    }
    next += kPadding;
  });
  powers.start[kPowers] = static_cast<std::uint16_t>(next);
  return powers;
}
constexpr PowersOfTwo kPowersOfTwo = MakePowersOfTwo();
static_assert(
    [] {
      for (unsigned k = 0; k < kPowers; ++k) {
        if (std::size_t{kPowersOfTwo.start[k + 1]} - kPowersOfTwo.start[k] + 1 > kMaxColumns) {
          return false;
        }
      }
      return true;
    }(),
    "a product has more columns than WriteLargeInteger makes room for");

// Writes significand * 2^exponent, for exponent from 11 to 971 (an integer
// from 2^63 to below 2^1024), in decimal: significand * 2^(exponent % 16),
// three limbs, times 2^(16 k) from the table, in one pass over the columns
// from the lowest. Each column's eight digits are written as soon as it is
// known, from the end of a scratch line backwards, so that their conversion
// overlaps the chain of carries; the line is copied out at the end.
char* WriteLargeInteger(std::uint64_t significand, unsigned exponent, char* out) noexcept {
  // The low factor, below 2^69: significand = high * 10^8 + low, each shifted.
  const unsigned bits = exponent % kPowerStep;
  const std::uint64_t low = (significand % kHundredMillion) << bits;
  const std::uint64_t high = ((significand / kHundredMillion) << bits) + low / kHundredMillion;
  const std::uint64_t factor0 = low % kHundredMillion;
  const std::uint64_t factor1 = high % kHundredMillion;
  const std::uint64_t factor2 = high / kHundredMillion;

  const unsigned k = exponent / kPowerStep;
  // power[i + 2] is limb i of the power, and the padding reads as zeros.
  const std::uint32_t* power = kPowersOfTwo.limbs.data() + kPowersOfTwo.start[k] - 2;
  // The columns where a factor limb meets a power limb: as many as the power
  // has limbs and padding.
  const std::size_t columns = kPowersOfTwo.start[k + 1] - kPowersOfTwo.start[k];

  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kMaxColumns * 8> scratch;
  char* digits = scratch.data() + scratch.size();
  std::uint64_t carry = 0;
  std::uint32_t limb = 0;
  std::uint32_t below = 0;  // the limb before
  for (std::size_t i = 0; i < columns; ++i) {
    // Three products below 10^16 and a carry below 3 * 10^8: no overflow.
    const std::uint64_t column = carry + factor0 * power[i + 2] + factor1 * power[i + 1] + factor2 * power[i];
    carry = column / kHundredMillion;
    below = limb;
    limb = static_cast<std::uint32_t>(column - carry * kHundredMillion);
    digits -= 8;
    StoreDigits(EightDigits(limb) + kAsciiZeros, digits);
  }
  // A factor below 10^21 times the power has at most three limbs more than
  // the power: the last is what the columns carry.
  digits -= 8;
  StoreDigits(EightDigits(static_cast<std::uint32_t>(carry)) + kAsciiZeros, digits);
  // The two highest limbs may be zero, and the highest that is not loses its
  // leading zeros.
  std::size_t size = 8 * (columns + 1);
  auto top = static_cast<std::uint32_t>(carry);
  for (const std::uint32_t next : {limb, below}) {
    if (top != 0) {
      break;
    }
    top = next;
    size -= 8;
  }
  size -= LeadingZeroDigits(EightDigits(top), 7);
  std::memcpy(out, scratch.data() + scratch.size() - size, size);
  return out + size;
}

char* WriteText(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

namespace format_detail {

char* WriteManyHundredths(std::uint64_t hundredths, char after, char* out) noexcept {
  out = WriteUnsigned(hundredths / kHundredMillion, out);
  return WriteLastHundredths(EightDigits(static_cast<std::uint32_t>(hundredths % kHundredMillion)), 0, after,
                             out);
}

PowersOfTwoTable PowersOfTwoAsCompiled() noexcept {
  return {kPowerStep,
          kPadding,
          kPowersOfTwo.start.data(),
          kPowers,
          kPowersOfTwo.limbs.data(),
          kPowersOfTwo.limbs.size()};
}

char* FormatUncommon(std::uint64_t bits, char after, char* out) noexcept {
  const auto biased_exponent = static_cast<unsigned>((bits >> kFractionBits) & kExponentAllOnes);
  const bool negative = (bits >> 63) != 0;
  if (biased_exponent == kExponentAllOnes) {
    out = WriteText((bits & kFractionMask) != 0 ? "NaN" : negative ? "-Inf" : "+Inf", out);
    *out = after;
    return out + 1;
  }
  *out = '-';
  out += static_cast<int>(negative);
  if (biased_exponent < kFirstHundredthsExponent) {
    return WriteHundredths(0, after, out);  // zero and subnormal values too
  }
  // An integer: below 2^63 it fits one word, beyond it it takes the long way.
  const std::uint64_t significand = NormalSignificand(bits);
  const unsigned shift = biased_exponent - kIntegerSignificandBias;
  out = shift <= 10 ? WriteUnsigned(significand << shift, out) : WriteLargeInteger(significand, shift, out);
  out = WriteText(".00", out);
  *out = after;
  return out + 1;
}

}  // namespace format_detail
}  // namespace shape::internal

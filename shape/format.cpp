#include "shape/internal/format.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace shape::internal {
namespace {

constexpr std::uint64_t kAsciiZeros = 0x3030'3030'3030'3030;
constexpr std::uint64_t kHundredMillion = 100'000'000;

// The eight decimal digits of `n` < 10^8, one a byte, as values 0 to 9: the
// most significant digit in the lowest byte, so that StoreDigits writes them
// in reading order. Splits into two halves of four digits, then pairs, then
// single digits, each step dividing all lanes at once by multiplying with a
// fixed-point reciprocal (exact for these ranges).
std::uint64_t EightDigits(std::uint32_t n) noexcept {
  const std::uint64_t halves = n / 10'000 | std::uint64_t{n % 10'000} << 32;
  const std::uint64_t high_pairs = ((halves * 10'486) >> 20) & 0x0000'007f'0000'007f;  // lane / 100
  const std::uint64_t pairs = (halves - 100 * high_pairs) << 16 | high_pairs;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000f'000f'000f'000f;  // lane / 10
  return (pairs - 10 * tens) << 8 | tens;
}

// Stores the eight bytes of `text` lowest first, whatever the byte order.
void StoreDigits(std::uint64_t text, char* out) noexcept {
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int byte = 0; byte < 8; ++byte, text >>= 8) {
      swapped = swapped << 8 | (text & 0xff);
    }
    text = swapped;  // compilers make this one byte-swap instruction
  }
  std::memcpy(out, &text, sizeof text);
}

// Writes `n` < 10^8 as exactly eight digits.
char* WriteEightDigits(std::uint64_t n, char* out) noexcept {
  StoreDigits(EightDigits(static_cast<std::uint32_t>(n)) + kAsciiZeros, out);
  return out + 8;
}

// Writes `n` < 10^8 without leading zeros, at least one digit. Stores eight
// bytes whatever the length.
char* WriteBelowHundredMillion(std::uint64_t n, char* out) noexcept {
  const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(n));
  // Leading zero digits are the low zero bytes; the last digit always stays.
  const auto leading_zeros = static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << 56)) / 8;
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

// Writes hundredths / 100 with every integer digit, a full stop and two
// decimals. The last eight digits (six integer digits and the two decimals)
// come from one eight-digit conversion, so a value below 10^6 takes one.
char* WriteHundredths(std::uint64_t hundredths, char* out) noexcept {
  std::uint64_t digits = 0;
  unsigned leading_zeros = 0;
  if (hundredths < kHundredMillion) {
    digits = EightDigits(static_cast<std::uint32_t>(hundredths));
    // Leading zero digits are the low zero bytes; the units digit (byte 5)
    // always stays.
    leading_zeros = static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << 40)) / 8;
  } else {
    out = WriteUnsigned(hundredths / kHundredMillion, out);
    digits = EightDigits(static_cast<std::uint32_t>(hundredths % kHundredMillion));
  }
  const std::uint64_t text = digits + kAsciiZeros;
  StoreDigits(text >> (8 * leading_zeros), out);  // the integer digits, then two more bytes
  out += 6 - leading_zeros;
  StoreDigits((text >> 48) << 8 | '.', out);  // the full stop and the two decimals over them
  return out + 3;
}

// Base-10^8 integers of up to 2^1024 (309 digits): limbs below 10^8, least
// significant first.
// One limb to spare: a product has as many columns as its factors have limbs
// together, which may be one more than its value needs.
constexpr std::size_t kMaxLimbs = 309 / 8 + 2;
using Limbs = std::array<std::uint32_t, kMaxLimbs>;

// limbs[0, used) *= 2^bits, for bits <= 32; returns the new count of limbs.
constexpr std::size_t ShiftLeft(Limbs& limbs, std::size_t used, unsigned bits) noexcept {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint64_t value = (std::uint64_t{limbs[i]} << bits) + carry;
    limbs[i] = static_cast<std::uint32_t>(value % kHundredMillion);
    carry = value / kHundredMillion;
  }
  for (; carry != 0; carry /= kHundredMillion) {
    limbs[used++] = static_cast<std::uint32_t>(carry % kHundredMillion);
  }
  return used;
}

// 2^(64 k) in base 10^8 for k = 1 to 15 (enough for 2^1024), made by the
// compiler: 297 limbs, 1.2 KB, where printf-style exact formatting uses
// tables of tens of kilobytes.
constexpr unsigned kPowerStep = 64;
constexpr unsigned kPowers = 15;
struct PowersOfTwo {
  std::array<std::uint16_t, kPowers + 2> start{};  // power k is limbs[start[k], start[k + 1])
  std::array<std::uint32_t, 297> limbs{};
};

constexpr PowersOfTwo MakePowersOfTwo() {
  PowersOfTwo powers;
  Limbs power{1};
  std::size_t used = 1;
  std::size_t next = 0;
  for (unsigned k = 1; k <= kPowers; ++k) {
    used = ShiftLeft(power, used, 32);
    used = ShiftLeft(power, used, 32);
    powers.start[k] = static_cast<std::uint16_t>(next);
    for (std::size_t i = 0; i < used; ++i) {
      powers.limbs.at(next++) = power[i];  // at(): a wrong size fails to compile
    }
  }
  powers.start[kPowers + 1] = static_cast<std::uint16_t>(next);
  return powers;
}
constexpr PowersOfTwo kPowersOfTwo = MakePowersOfTwo();
static_assert(kPowersOfTwo.start[kPowers + 1] == kPowersOfTwo.limbs.size());

// Writes significand * 2^exponent (an integer of up to 1024 bits) in decimal:
// significand * 2^(exponent % 64), at most 5 limbs, times the 2^(64 k) from
// the table, in base 10^8, then eight digits a limb.
char* WriteLargeInteger(std::uint64_t significand, unsigned exponent, char* out) noexcept {
  Limbs low{static_cast<std::uint32_t>(significand % kHundredMillion),
            static_cast<std::uint32_t>(significand / kHundredMillion)};
  std::size_t low_used = low[1] == 0 ? 1 : 2;
  unsigned bits = exponent % kPowerStep;
  if (bits > 32) {
    low_used = ShiftLeft(low, low_used, 32);
    bits -= 32;
  }
  low_used = ShiftLeft(low, low_used, bits);

  const unsigned k = exponent / kPowerStep;
  Limbs product{};
  std::size_t used = low_used;
  if (k == 0) {
    product = low;
  } else {
    const std::uint32_t* power = kPowersOfTwo.limbs.data() + kPowersOfTwo.start[k];
    const std::size_t power_used = kPowersOfTwo.start[k + 1] - kPowersOfTwo.start[k];
    // Each column adds at most five products below 10^16: no overflow.
    std::array<std::uint64_t, kMaxLimbs> columns{};
    for (std::size_t i = 0; i < low_used; ++i) {
      for (std::size_t j = 0; j < power_used; ++j) {
        columns[i + j] += std::uint64_t{low[i]} * power[j];
      }
    }
    used = low_used + power_used;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint64_t value = columns[i] + carry;
      product[i] = static_cast<std::uint32_t>(value % kHundredMillion);
      carry = value / kHundredMillion;
    }
    while (product[used - 1] == 0) {
      --used;
    }
  }
  out = WriteBelowHundredMillion(product[used - 1], out);
  for (std::size_t i = used - 1; i-- > 0;) {
    out = WriteEightDigits(product[i], out);
  }
  return out;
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
  *out = '-';  // kept only for a negative value; no branch, as signs may be random
  out += static_cast<int>(negative);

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
      // Adding just under one half, and one more where the truncated result
      // is odd, rounds half to even without a branch (the direction is a coin
      // toss for real data). The sum stays below 2^63.
      const std::uint64_t scaled = significand * 100;
      const std::uint64_t odd = (scaled >> shift) & 1;
      hundredths = (scaled + (std::uint64_t{1} << (shift - 1)) - 1 + odd) >> shift;
    }
    return WriteHundredths(hundredths, out);
  }
  // An integer from here on: below 2^63 it fits one word, beyond it (rare)
  // it takes the long way.
  const auto shift = static_cast<unsigned>(exponent);
  out = shift <= 10 ? WriteUnsigned(significand << shift, out) : WriteLargeInteger(significand, shift, out);
  return WriteText(".00", out);
}

}  // namespace shape::internal

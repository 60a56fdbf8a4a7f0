#include "shape/format.hpp"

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
// in reading order. Splits into two halves of
// four digits, then pairs, then single digits, each step dividing all lanes at
// once by multiplying with a fixed-point reciprocal (exact for these ranges).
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

char* WriteHundredths(std::uint64_t hundredths, char* out) noexcept {
  out = WriteUnsigned(hundredths / 100, out);
  // (x * 103) >> 10 is x / 10 for every x below 100.
  const auto decimals = static_cast<std::uint32_t>(hundredths % 100);
  const std::uint32_t tens = (decimals * 103) >> 10;
  out[0] = '.';
  out[1] = static_cast<char>('0' + tens);
  out[2] = static_cast<char>('0' + decimals - 10 * tens);
  return out + 3;
}

// Writes `n` < 10^9 as exactly nine digits.
char* WriteNineDigits(std::uint32_t n, char* out) noexcept {
  out[0] = static_cast<char>('0' + n / kHundredMillion);
  return WriteEightDigits(n % kHundredMillion, out + 1);
}

// Writes significand * 2^exponent, an integer of up to 1024 bits, in decimal:
// the number is held in base-2^32 limbs and divided by 10^9 until nothing is
// left, the remainders giving nine digits each from the least significant.
char* WriteLargeInteger(std::uint64_t significand, unsigned exponent, char* out) noexcept {
  constexpr std::uint32_t kBillion = 1'000'000'000;
  std::array<std::uint32_t, 1024 / 32 + 1> limbs{};
  const unsigned word = exponent / 32;
  const unsigned bit = exponent % 32;
  const std::uint64_t low = significand << bit;
  const std::uint64_t high = bit == 0 ? 0 : significand >> (64 - bit);
  limbs[word] = static_cast<std::uint32_t>(low);
  limbs[word + 1] = static_cast<std::uint32_t>(low >> 32);
  limbs[word + 2] = static_cast<std::uint32_t>(high);

  std::array<std::uint32_t, 309 / 9 + 1> chunks{};  // 309 digits at the most
  std::size_t chunk_count = 0;
  for (std::size_t used = word + 3; used > 0;) {
    std::uint64_t remainder = 0;
    for (std::size_t i = used; i-- > 0;) {
      const std::uint64_t current = remainder << 32 | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(current / kBillion);
      remainder = current % kBillion;
    }
    chunks[chunk_count++] = static_cast<std::uint32_t>(remainder);
    while (used > 0 && limbs[used - 1] == 0) {
      --used;
    }
  }
  out = WriteUnsigned(chunks[chunk_count - 1], out);
  for (std::size_t i = chunk_count - 1; i-- > 0;) {
    out = WriteNineDigits(chunks[i], out);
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
      // Round up above the half, and at the half to even; without a branch,
      // since for real data the direction is a coin toss.
      hundredths += static_cast<std::uint64_t>(rest > half) |
                    (static_cast<std::uint64_t>(rest == half) & hundredths & 1);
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

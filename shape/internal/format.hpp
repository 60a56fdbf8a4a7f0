// shape/internal/format.hpp
//
// Internal to the shape library (not installed): the number text of the area
// report, kept apart from the output so that tests, fuzzers and benchmarks can
// reach it. FormatArea's common case is inline here, so that the report's
// loop holds it; the rest is in format.cpp.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && !defined(SHAPE_PORTABLE_DIGITS)
#include <emmintrin.h>
#define SHAPE_SSE2_DIGITS 1
#endif

namespace shape::internal {

// The longest text FormatArea writes: a sign, the 309 integer digits of the
// largest finite binary64 value, the full stop and two decimals.
inline constexpr std::size_t kMaxAreaSize = 1 + 309 + 1 + 2;
// The room FormatArea needs: the longest text and the byte after it.
inline constexpr std::size_t kAreaRoom = kMaxAreaSize + 1;

// Writes `value` to `out` as the report shows an area, then `after` (the
// caller's: the report's end of line), and returns the end past it. Taking
// the byte that follows lets the common case store it with the number's last
// bytes. `out` must have room for kAreaRoom characters, which may be written
// past the end.
//
// Finite values come out as printf's "%.2f" does in the C locale: every integer
// digit, a full stop, two decimals, the exact binary value rounded to nearest
// with ties to even, and "-" before every negative value, -0 included.
// Infinities give "+Inf" and "-Inf"; every NaN gives "NaN".
inline char* FormatArea(double value, char* out, char after) noexcept;

// What FormatArea is made of (format.cpp and the proof, in proof/, reach
// them too). The arithmetic and the choice of paths are templates over the
// word type: the library instantiates them with std::uint64_t, and the proof
// with a symbolic word, so that what is proven is this code as the compiler
// builds it. The text of each group of up to eight digits is in the leaves,
// the functions on plain words below 10^8, which the proof checks for every
// input.
namespace format_detail {

inline constexpr std::uint64_t kAsciiZeros = 0x3030'3030'3030'3030;
inline constexpr std::uint64_t kHundredMillion = 100'000'000;

// The parts of a binary64 value: |value| = significand * 2^(biased exponent
// - kIntegerSignificandBias) for a normal value (biased exponent from 1 to
// 2046), whose significand is the fraction with the implicit leading one, read
// as an integer: so the bias is the exponent's (kExponentBias) and the
// fraction's 52 bits.
inline constexpr int kFractionBits = 52;
inline constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
inline constexpr unsigned kExponentAllOnes = 0x7ff;
inline constexpr unsigned kExponentBias = 1023;
inline constexpr unsigned kIntegerSignificandBias = kExponentBias + kFractionBits;
// The least biased exponent whose values can round to more than 0.00: from
// 2^-11, significand * 2^-63.
inline constexpr unsigned kFirstHundredthsExponent = kIntegerSignificandBias - 63;

#if !SHAPE_SSE2_DIGITS
// The three digits of each t < 1000 as values, one a byte, the first in the
// lowest (4,000 bytes). Looking digits up takes far fewer instructions than
// computing all eight at once in a word, and long integers come out about a
// sixth sooner.
inline constexpr auto kDigitTriples = [] {
  std::array<std::uint32_t, 1000> triples{};
  for (std::uint32_t t = 0; t < 1000; ++t) {
    triples[t] = t / 100 | (t / 10 % 10) << 8 | (t % 10) << 16;
  }
  return triples;
}();
#endif

// The eight decimal digits of `n` < 10^8, one a byte, as values 0 to 9: the
// most significant digit in the lowest byte, so that StoreDigits writes them
// in reading order.
inline std::uint64_t EightDigits(std::uint32_t n) noexcept {
#if SHAPE_SSE2_DIGITS
  // The two halves of four digits, times 4, in 16-bit lanes 0 and 1, then
  // each spread over four lanes. Each lane takes its half divided by 1000,
  // 100, 10 and 1, with (4 x * m) >> 16 and then (. * f) >> 16, and a lane
  // less ten times the lane before is its digit.
  const std::uint32_t high = n / 10'000;
  const __m128i halves = _mm_cvtsi32_si128(static_cast<int>((high | (n - high * 10'000) << 16) << 2));
  const __m128i doubled = _mm_unpacklo_epi16(halves, halves);
  const __m128i spread = _mm_unpacklo_epi32(doubled, doubled);
  const __m128i dividers = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
  const __m128i shifts = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
  const __m128i quotients = _mm_mulhi_epu16(_mm_mulhi_epu16(spread, dividers), shifts);
  const __m128i digits =
      _mm_sub_epi16(quotients, _mm_slli_epi64(_mm_mullo_epi16(quotients, _mm_set1_epi16(10)), 16));
  std::uint64_t bytes = 0;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), _mm_packus_epi16(digits, digits));
  return bytes;
#else
  // Three digits, three and two, each looked up (the last two are those of
  // a triple below 100, less its leading zero); the compiler makes the
  // divisions multiplications.
  const std::uint32_t first = n / 100'000;
  const std::uint32_t rest = n - first * 100'000;
  const std::uint32_t second = rest / 100;
  return std::uint64_t{kDigitTriples[first]} | std::uint64_t{kDigitTriples[second]} << 24 |
         std::uint64_t{kDigitTriples[rest - second * 100] >> 8} << 48;
#endif
}

// Stores the eight bytes of `text` lowest first, whatever the byte order.
inline void StoreDigits(std::uint64_t text, char* out) noexcept {
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int byte = 0; byte < 8; ++byte, text >>= 8) {
      swapped = swapped << 8 | (text & 0xff);
    }
    text = swapped;  // compilers make this one byte-swap instruction
  }
  std::memcpy(out, &text, sizeof text);
}

// The leading zero digits of `digits` (from EightDigits): its low zero
// bytes, but at most `most`, so that digit `most` (counting from 0) stays.
inline unsigned LeadingZeroDigits(std::uint64_t digits, unsigned most) noexcept {
  return static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << (8 * most))) / 8;
}

// Writes the eight digits of `digits` (from EightDigits) as a value in
// hundredths: without the first `leading_zeros` digits (at most five, so
// that the units digit stays), then a full stop, the two decimals and
// `after`; returns the end past `after`. Stores up to eleven bytes.
inline char* WriteHundredthsDigits(std::uint64_t digits, unsigned leading_zeros, char after,
                                   char* out) noexcept {
  const std::uint64_t text = digits + kAsciiZeros;
  StoreDigits(text >> (8 * leading_zeros), out);  // the integer digits, then two more bytes
  out += 6 - leading_zeros;
  // The full stop, the two decimals and `after` over those two bytes.
  StoreDigits((text >> 48) << 8 | '.' | std::uint64_t{static_cast<unsigned char>(after)} << 24, out);
  return out + 4;
}

// The leaves. Each writes and returns the end past what it wrote, and may
// store up to eleven bytes.

// A minus sign where `negative` is 1, nothing where it is 0 (the byte is
// stored either way: no branch, as signs may be random).
inline char* WriteMinus(std::uint64_t negative, char* out) noexcept {
  *out = '-';
  return out + negative;
}

// `hundredths` < 10^8 as hundredths / 100: its integer digits without
// leading zeros (the units digit stays), a full stop, two decimals, `after`.
inline char* WriteShortHundredths(std::uint64_t hundredths, char after, char* out) noexcept {
  const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(hundredths));
  return WriteHundredthsDigits(digits, LeadingZeroDigits(digits, 5), after, out);
}

// `hundredths` < 10^8 as the last eight digits of a longer value: six
// integer digits, a full stop, two decimals, `after`.
inline char* WriteLastHundredths(std::uint64_t hundredths, char after, char* out) noexcept {
  return WriteHundredthsDigits(EightDigits(static_cast<std::uint32_t>(hundredths)), 0, after, out);
}

// `n` < 10^8 as exactly eight digits.
inline char* WriteEightDigits(std::uint64_t n, char* out) noexcept {
  StoreDigits(EightDigits(static_cast<std::uint32_t>(n)) + kAsciiZeros, out);
  return out + 8;
}

// `n` < 10^8 without leading zeros, at least one digit.
inline char* WriteBelowHundredMillion(std::uint64_t n, char* out) noexcept {
  const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(n));
  const unsigned leading_zeros = LeadingZeroDigits(digits, 7);  // the last digit always stays
  StoreDigits((digits + kAsciiZeros) >> (8 * leading_zeros), out);
  return out + 8 - leading_zeros;
}

inline char* WriteText(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The arithmetic and the paths, over the word type.

// The significand of a normal value with these bits.
template <class Word>
Word NormalSignificand(Word bits) noexcept {
  return (bits & kFractionMask) | std::uint64_t{1} << kFractionBits;
}

// The hundredths of significand / 2^shift, for shift from 1 to 63, rounded
// half to even. significand * 100 is below 2^60, so this is exact integer
// arithmetic. Adding just under one half, and one more where the truncated
// result is odd, rounds half to even without a branch (the direction is a
// coin toss for real data); the sum stays below 2^63.
template <class Word>
Word Hundredths(Word significand, Word shift) noexcept {
  const Word scaled = significand * 100;
  const Word half = (Word{1} << shift) >> 1;
  const Word odd = (scaled >> shift) & 1;
  return (scaled + half - 1 + odd) >> shift;
}

// Writes `n` in decimal without leading zeros, at least one digit, in groups
// of eight.
template <class Word>
char* WriteUnsigned(Word n, char* out) noexcept {
  if (n < kHundredMillion) {
    return WriteBelowHundredMillion(n, out);
  }
  const Word high = n / kHundredMillion;
  if (high < kHundredMillion) {
    out = WriteBelowHundredMillion(high, out);
  } else {
    out = WriteBelowHundredMillion(high / kHundredMillion, out);
    out = WriteEightDigits(high % kHundredMillion, out);
  }
  return WriteEightDigits(n % kHundredMillion, out);
}

// Writes hundredths / 100 with every integer digit, a full stop, two decimals
// and `after`, and returns the end past `after`: below 10^8 hundredths (one
// eight-digit group) inline, from there on out of line, in format.cpp.
char* WriteManyHundredths(std::uint64_t hundredths, char after, char* out) noexcept;
template <class Word>
char* WriteManyHundredths(Word hundredths, char after, char* out) noexcept {
  out = WriteUnsigned(hundredths / kHundredMillion, out);
  return WriteLastHundredths(hundredths % kHundredMillion, after, out);
}
template <class Word>
char* WriteHundredths(Word hundredths, char after, char* out) noexcept {
  if (hundredths < kHundredMillion) {
    return WriteShortHundredths(hundredths, after, out);
  }
  return WriteManyHundredths(hundredths, after, out);
}

// Writes significand * 2^exponent, for a normal significand and exponent from
// 11 to 971 (an integer from 2^63 to below 2^1024), in decimal: the long way,
// in format.cpp.
char* WriteLargeInteger(std::uint64_t significand, std::uint64_t exponent, char* out) noexcept;

// FormatArea for all but its common case: infinities and NaNs, values below
// 2^-11 (0.00), and integers from 2^52. Out of line, in format.cpp, so that
// the common case needs no stack frame; returns the end of the text, as
// FormatArea does.
char* FormatUncommon(std::uint64_t bits, char after, char* out) noexcept;
template <class Word>
char* FormatUncommon(Word bits, char after, char* out) noexcept {
  const Word biased_exponent = (bits >> kFractionBits) & kExponentAllOnes;
  if (biased_exponent == kExponentAllOnes) {
    out = WriteText((bits & kFractionMask) != 0 ? "NaN" : (bits >> 63) != 0 ? "-Inf" : "+Inf", out);
    *out = after;
    return out + 1;
  }
  out = WriteMinus(bits >> 63, out);
  if (biased_exponent < kFirstHundredthsExponent) {
    return WriteHundredths(Word{0}, after, out);  // zero and subnormal values too
  }
  // An integer: below 2^63 it fits one word, beyond it it takes the long way.
  const Word significand = NormalSignificand(bits);
  const Word shift = biased_exponent - kIntegerSignificandBias;
  out = shift <= 10 ? WriteUnsigned(significand << shift, out) : WriteLargeInteger(significand, shift, out);
  out = WriteText(".00", out);
  *out = after;
  return out + 1;
}

// FormatArea of the value with these bits. The common case first: a normal
// value from 2^-11 to below 2^52 in magnitude, whose hundredths fit a word.
template <class Word>
char* FormatBits(Word bits, char after, char* out) noexcept {
  const Word biased_exponent = (bits >> kFractionBits) & kExponentAllOnes;
  if (biased_exponent - kFirstHundredthsExponent < kIntegerSignificandBias - kFirstHundredthsExponent) {
    const Word hundredths = Hundredths(NormalSignificand(bits), kIntegerSignificandBias - biased_exponent);
    return WriteHundredths(hundredths, after, WriteMinus(bits >> 63, out));
  }
  return FormatUncommon(bits, after, out);
}

// The long multiplication of WriteLargeInteger, over the word type too.

// significand * 2^bits, for bits below 16, in three limbs of base 10^8,
// least significant first (the highest below 10^5).
template <class Word>
std::array<Word, 3> FactorLimbs(Word significand, Word bits) noexcept {
  const Word low = (significand % kHundredMillion) << bits;
  const Word high = ((significand / kHundredMillion) << bits) + low / kHundredMillion;
  return {low % kHundredMillion, high % kHundredMillion, high / kHundredMillion};
}

// factor times a long integer in base 10^8 whose limb i is power[i + 2],
// with at least two zero limbs before it and `columns` - 2 limbs and zeros
// after it (the zeros make the ends need no test): hands each limb of the
// product, from the lowest, to `take_limb`, and returns what the last column
// carries.
template <class Word, class Limbs, class TakeLimb>
Word MultiplyColumns(const std::array<Word, 3>& factor, Limbs power, std::size_t columns,
                     TakeLimb take_limb) noexcept {
  Word carry = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    // Three products below 10^16 and a carry below 3 * 10^8: no overflow.
    const Word column = carry + factor[0] * power[i + 2] + factor[1] * power[i + 1] + factor[2] * power[i];
    carry = column / kHundredMillion;
    take_limb(column - carry * kHundredMillion);
  }
  return carry;
}

// 2^(16 k) in base 10^8 from the table that WriteLargeInteger multiplies by,
// as MultiplyColumns reads it: limbs[i + 2] is limb i.
struct PowerOfTwo {
  const std::uint32_t* limbs;
  std::size_t columns;
};
inline constexpr unsigned kPowerStep = 16;
PowerOfTwo PowerOfTwoLimbs(std::size_t k) noexcept;
// The whole table, for the proof to check MultiplyColumns' reads against.
struct PowersOfTwoTable {
  const std::uint32_t* limbs;
  std::size_t size;
};
PowersOfTwoTable PowersOfTwoAsCompiled() noexcept;

}  // namespace format_detail

inline char* FormatArea(double value, char* out, char after) noexcept {
  return format_detail::FormatBits(std::bit_cast<std::uint64_t>(value), after, out);
}

}  // namespace shape::internal

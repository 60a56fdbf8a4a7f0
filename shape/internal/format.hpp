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

// What FormatArea's inline common case is made of, and format.cpp shares
// (tests reach them too).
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

// The significand of a normal value with these bits.
inline std::uint64_t NormalSignificand(std::uint64_t bits) noexcept {
  return (bits & kFractionMask) | std::uint64_t{1} << kFractionBits;
}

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

// The hundredths of significand / 2^shift, for shift from 1 to 63, rounded
// half to even. significand * 100 is below 2^60, so this is exact integer
// arithmetic. Adding just under one half, and one more where the truncated
// result is odd, rounds half to even without a branch (the direction is a
// coin toss for real data); the sum stays below 2^63.
inline std::uint64_t Hundredths(std::uint64_t significand, unsigned shift) noexcept {
  const std::uint64_t scaled = significand * 100;
  const std::uint64_t half = (std::uint64_t{1} << shift) >> 1;
  const std::uint64_t odd = (scaled >> shift) & 1;
  return (scaled + half - 1 + odd) >> shift;
}

// Writes the eight digits of `digits` (from EightDigits) as a value in
// hundredths: without the first `leading_zeros` digits (at most five, so
// that the units digit stays), then a full stop, the two decimals and
// `after`; returns the end past `after`. Stores up to eleven bytes.
inline char* WriteLastHundredths(std::uint64_t digits, unsigned leading_zeros, char after,
                                 char* out) noexcept {
  const std::uint64_t text = digits + kAsciiZeros;
  StoreDigits(text >> (8 * leading_zeros), out);  // the integer digits, then two more bytes
  out += 6 - leading_zeros;
  // The full stop, the two decimals and `after` over those two bytes.
  StoreDigits((text >> 48) << 8 | '.' | std::uint64_t{static_cast<unsigned char>(after)} << 24, out);
  return out + 4;
}

// Writes hundredths / 100 with every integer digit, a full stop, two decimals
// and `after`, and returns the end past `after`: below 10^8 hundredths (one
// eight-digit conversion) inline, from there on in format.cpp.
char* WriteManyHundredths(std::uint64_t hundredths, char after, char* out) noexcept;
inline char* WriteHundredths(std::uint64_t hundredths, char after, char* out) noexcept {
  if (hundredths >= kHundredMillion) {
    return WriteManyHundredths(hundredths, after, out);
  }
  const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(hundredths));
  return WriteLastHundredths(digits, LeadingZeroDigits(digits, 5), after, out);  // the units digit stays
}

// FormatArea for all but its common case: infinities and NaNs, values below
// 2^-11 (0.00), and integers from 2^52. Out of line, so that the common case
// needs no stack frame; returns the end of the text, as FormatArea does.
char* FormatUncommon(std::uint64_t bits, char after, char* out) noexcept;

// The table of powers of two that format.cpp multiplies long integers by,
// as the compiler made it, for the proof of its arithmetic (tools/
// prove_format.py): power k, 2^(step k), is limbs[start[k], start[k + 1] -
// padding) in base 10^8, least significant first, with `padding` zero limbs
// before each power and after the last.
struct PowersOfTwoTable {
  unsigned step;
  std::size_t padding;
  const std::uint16_t* start;  // count + 1 entries
  std::size_t count;
  const std::uint32_t* limbs;
  std::size_t limb_count;
};
PowersOfTwoTable PowersOfTwoAsCompiled() noexcept;

}  // namespace format_detail

inline char* FormatArea(double value, char* out, char after) noexcept {
  using namespace format_detail;  // the parts of this one function
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased_exponent = static_cast<unsigned>((bits >> kFractionBits) & kExponentAllOnes);
  // The common case first: a normal value from 2^-11 to below 2^52 in
  // magnitude, whose hundredths fit a word.
  if (biased_exponent - kFirstHundredthsExponent < kIntegerSignificandBias - kFirstHundredthsExponent) {
    *out = '-';  // kept only for a negative value; no branch, as signs may be random
    out += static_cast<int>(bits >> 63);
    return WriteHundredths(Hundredths(NormalSignificand(bits), kIntegerSignificandBias - biased_exponent),
                           after, out);
  }
  return FormatUncommon(bits, after, out);
}

}  // namespace shape::internal

// shape/internal/format.hpp
//
// Internal to the shape library (not installed): the number text of the area
// report, kept apart from the output so that tests, fuzzers and benchmarks can
// reach it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shape::internal {

// The longest text FormatArea writes: a sign, the 309 integer digits of the
// largest finite binary64 value, the full stop and two decimals.
inline constexpr std::size_t kMaxAreaSize = 1 + 309 + 1 + 2;

// Writes `value` to `out` as the report shows an area, and returns the end of
// what it wrote (no terminating NUL). `out` must have room for kMaxAreaSize
// characters, which may be written past the returned end.
//
// Finite values come out as printf's "%.2f" does in the C locale: every integer
// digit, a full stop, two decimals, the exact binary value rounded to nearest
// with ties to even, and "-" before every negative value, -0 included.
// Infinities give "+Inf" and "-Inf"; every NaN gives "NaN".
char* FormatArea(double value, char* out) noexcept;

// Writes limbs[0, count), each below 10^8, as eight digits each, from the
// last (the most significant) to the first, and returns the end. The digit
// writer of FormatArea's long integers, two limbs a step where the target
// has SSE2 (unless SHAPE_PORTABLE_DIGITS is defined), one a step elsewhere.
char* WriteLimbs(const std::uint32_t* limbs, std::size_t count, char* out) noexcept;

}  // namespace shape::internal

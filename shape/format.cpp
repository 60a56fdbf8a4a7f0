#include "internal/format.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace shape::internal {
namespace {

using namespace format_detail;  // this file's own parts

// Long integers in base 10^8: limbs below 10^8, least significant first.
// Below 2^1024 (309 digits) and times 2^(16 k) from the table below.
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

}  // namespace

namespace format_detail {

char* WriteManyHundredths(std::uint64_t hundredths, char after, char* out) noexcept {
  return WriteManyHundredths<std::uint64_t>(hundredths, after, out);
}

// The long way, in one pass (exponent from 11 to 971, see format.hpp):
// significand * 2^(exponent % 16), three limbs, times 2^(16 k) from the
// table, in one pass over the columns from the lowest. Each column's eight
// digits are written as soon as it is known, from the end of a scratch line
// backwards, so that their conversion overlaps the chain of carries; the line
// is copied out at the end.
char* WriteLargeInteger(std::uint64_t significand, std::uint64_t exponent, char* out) noexcept {
  const std::array<std::uint64_t, 3> factor = FactorLimbs(significand, exponent % kPowerStep);
  const PowerOfTwo power = PowerOfTwoLimbs(static_cast<std::size_t>(exponent / kPowerStep));

  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kMaxColumns * 8> scratch;
  char* digits = scratch.data() + scratch.size();
  std::uint32_t limb = 0;
  std::uint32_t below = 0;  // the limb before
  const std::uint64_t carry = MultiplyColumns(factor, power.limbs, power.columns, [&](std::uint64_t next) {
    below = limb;
    limb = static_cast<std::uint32_t>(next);
    digits -= 8;
    StoreDigits(EightDigits(limb) + kAsciiZeros, digits);
  });
  // A factor below 10^21 times the power has at most three limbs more than
  // the power: the last is what the columns carry.
  digits -= 8;
  StoreDigits(EightDigits(static_cast<std::uint32_t>(carry)) + kAsciiZeros, digits);
  // The two highest limbs may be zero, and the highest that is not loses its
  // leading zeros.
  std::size_t size = 8 * (power.columns + 1);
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

PowerOfTwo PowerOfTwoLimbs(std::size_t k) noexcept {
  // The columns where a factor limb meets a power limb: as many as the power
  // has limbs and padding.
  return {kPowersOfTwo.limbs.data() + kPowersOfTwo.start[k] - kPadding,
          std::size_t{kPowersOfTwo.start[k + 1]} - kPowersOfTwo.start[k]};
}

PowersOfTwoTable PowersOfTwoAsCompiled() noexcept {
  return {kPowersOfTwo.limbs.data(), kPowersOfTwo.limbs.size()};
}

char* FormatUncommon(std::uint64_t bits, char after, char* out) noexcept {
  return FormatUncommon<std::uint64_t>(bits, after, out);
}

}  // namespace format_detail
}  // namespace shape::internal

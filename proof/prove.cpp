// Proves, with z3, that FormatArea writes every binary64 value as its exact
// value rounded to hundredths, ties to even, with every integer digit: the
// templates of shape/internal/format.hpp, instantiated here with a symbolic
// word (proof/symbolic.hpp), so that what is proven is the code as the
// compiler builds it, every branch of it.
//
//   format_prove paths    FormatArea from the bits to its leaves, for every
//                         bit pattern; WriteUnsigned for every 64-bit word
//   format_prove long     the long multiplication of the integers from 2^63:
//                         the factor for every significand and every shift,
//                         the columns for every power in the table as compiled
//
// The leaves (the text of each group of up to eight digits) are checked for
// every input by format_check (check.cpp); here each leaf notes what it was
// asked to write. Each proof prints "proved" or fails with a counterexample;
// a solver that gives up fails too.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "proof/symbolic.hpp"
#include "shape/internal/format.hpp"

namespace proof {

namespace detail = shape::internal::format_detail;

// --- The leaves, as the proof sees them ---------------------------------

enum class Leaf {
  kMinus,
  kShortHundredths,
  kLastHundredths,
  kEightDigits,
  kBelowHundredMillion,
  kLargeInteger
};

struct Piece {
  Leaf leaf;
  std::vector<Word> arguments;
};

// What the leaves of the run in progress were asked to write, in order. In
// the text each stands as one marker byte.
std::vector<Piece> pieces;
constexpr char kMarker = '\x01';

char* Note(Leaf leaf, std::vector<Word> arguments, char* out) {
  pieces.push_back({leaf, std::move(arguments)});
  *out = kMarker;
  return out + 1;
}

// Found by argument-dependent lookup from the templates, instead of the
// library's leaves on plain words.
char* WriteMinus(const Word& negative, char* out) { return Note(Leaf::kMinus, {negative}, out); }
char* WriteShortHundredths(const Word& hundredths, char /*after*/, char* out) {
  return Note(Leaf::kShortHundredths, {hundredths}, out);
}
char* WriteLastHundredths(const Word& hundredths, char /*after*/, char* out) {
  return Note(Leaf::kLastHundredths, {hundredths}, out);
}
char* WriteEightDigits(const Word& n, char* out) { return Note(Leaf::kEightDigits, {n}, out); }
char* WriteBelowHundredMillion(const Word& n, char* out) {
  return Note(Leaf::kBelowHundredMillion, {n}, out);
}
char* WriteLargeInteger(const Word& significand, const Word& exponent, char* out) {
  return Note(Leaf::kLargeInteger, {significand, exponent}, out);
}

// --- Proving --------------------------------------------------------------

z3::expr Int(std::uint64_t value) { return Context().int_val(value); }
z3::expr Bool(bool value) { return Context().bool_val(value); }
const std::uint64_t kGroup = 100'000'000;  // the leaves' groups: below 10^8

// The value of three limbs in base 10^8, the lowest first, and whether each
// is a limb (below 10^8).
z3::expr ValueOf(const std::array<Word, 3>& limbs) {
  return limbs[0].expr() + limbs[1].expr() * Int(kGroup) + limbs[2].expr() * Int(kGroup) * Int(kGroup);
}
z3::expr AreLimbs(const std::array<Word, 3>& limbs) {
  return limbs[0].expr() < Int(kGroup) && limbs[1].expr() < Int(kGroup) && limbs[2].expr() < Int(kGroup);
}

// Proves what `run` returns on every path of the code it runs, under
// `assumptions`, beside what the arithmetic must not do; prints the inputs
// of a counterexample.
unsigned ProveEveryPath(const std::string& what, z3::expr assumptions, const std::vector<Word>& inputs,
                        const std::function<z3::expr()>& run, bool quiet = false) {
  const auto began = std::chrono::steady_clock::now();
  for (const Word& input : inputs) {
    assumptions = assumptions && input.WithinBounds();
  }
  PathExplorer explorer(assumptions);
  SetCurrentExplorer(&explorer);
  unsigned paths = 0;
  while (explorer.NextPath()) {
    ++paths;
    pieces.clear();
    const z3::expr claim = run();
    if (!explorer.unmodelled().empty()) {
      std::printf("FAILED: %s: path %u meets what the proof does not model: %s\n", what.c_str(), paths,
                  explorer.unmodelled().c_str());
      std::exit(1);
    }
    z3::solver solver(Context());
    z3::params params(Context());
    params.set("timeout", 120'000U);
    solver.set(params);
    solver.add(assumptions && explorer.PathCondition());
    solver.add(!(claim && explorer.Obligations()));
    const z3::check_result verdict = solver.check();
    if (verdict == z3::sat) {
      std::printf("FAILED: %s: path %u is wrong for", what.c_str(), paths);
      const z3::model model = solver.get_model();
      for (const Word& input : inputs) {
        const z3::expr value = model.eval(input.expr(), true);
        std::printf(" %s = %s", input.expr().to_string().c_str(), value.to_string().c_str());
        std::uint64_t bits = 0;
        if (input.expr().to_string() == "bits" && value.is_numeral_u64(bits)) {
          std::printf(" (%.17g)", std::bit_cast<double>(bits));
        }
      }
      std::printf("\n");
      std::exit(1);
    }
    if (verdict != z3::unsat) {
      std::printf("FAILED: %s: path %u: the solver gave up (%s)\n", what.c_str(), paths,
                  solver.reason_unknown().c_str());
      std::exit(1);
    }
  }
  SetCurrentExplorer(nullptr);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  if (!quiet) {
    std::printf("proved: %s (%u paths, %.1f s)\n", what.c_str(), paths, took.count());
  }
  return paths;
}

// The value that groups of eight digits make, the first without leading
// zeros and the others whole, and whether they are that value's text: each
// below 10^8, and the first not 0 where others follow.
struct Groups {
  z3::expr value;
  z3::expr well_formed;
};
Groups ReadGroups(std::vector<Piece>::const_iterator first, std::vector<Piece>::const_iterator last,
                  Leaf tail) {
  Groups groups{Int(0), Bool(first != last && first->leaf == Leaf::kBelowHundredMillion)};
  for (auto piece = first; piece != last; ++piece) {
    const Leaf wanted = piece == first      ? Leaf::kBelowHundredMillion
                        : piece + 1 == last ? tail
                                            : Leaf::kEightDigits;
    const z3::expr& group = piece->arguments[0].expr();
    groups.well_formed = groups.well_formed && Bool(piece->leaf == wanted) && group < Int(kGroup);
    groups.value = groups.value * Int(kGroup) + group;
  }
  if (last - first > 1) {
    groups.well_formed = groups.well_formed && first->arguments[0].expr() > 0;
  }
  return groups;
}

// --- The reference: what a binary64 value's text is ----------------------

constexpr unsigned kFractionBits = 52;
// WriteLargeInteger's exponents (format.hpp): an integer from 2^63 to the
// largest finite value, 2^1023 times a significand below 2^53.
constexpr int kLeastLongExponent = 11;
constexpr int kMostLongExponent = 971;
constexpr std::uint64_t kFractionMax = (std::uint64_t{1} << kFractionBits) - 1;

// The values of one sign and biased exponent, for any fraction.
struct Binary64 {
  Binary64(bool negative_value, unsigned biased, z3::expr fraction_bits)
      : negative(negative_value),
        biased_exponent(biased),
        fraction(std::move(fraction_bits)),
        // |value| = significand * 2^exponent; subnormals have the least
        // exponent of the normal values and no hidden bit.
        significand(biased == 0 ? fraction : fraction + PowerOfTwo(kFractionBits)),
        exponent(biased == 0 ? -1074 : static_cast<int>(biased) - 1075) {}

  bool Special() const { return biased_exponent == 2047; }

  // The hundredths of a value below 1 * 2^0 times the significand, rounded
  // half to even. From 2^-64 times the significand, the value
  // (significand * 100 below 2^60) is under a sixteenth of a hundredth: 0.
  z3::expr Hundredths() const {
    const auto shift = static_cast<unsigned>(-exponent);
    if (shift >= 64) {
      return Int(0);
    }
    const z3::expr scaled = significand * 100;
    const z3::expr quotient = scaled / PowerOfTwo(shift);
    const z3::expr remainder = scaled - quotient * PowerOfTwo(shift);
    const z3::expr half = PowerOfTwo(shift - 1);
    const z3::expr up = remainder > half || (remainder == half && z3::mod(quotient, 2) == 1);
    return quotient + z3::ite(up, Int(1), Int(0));
  }

  bool negative;
  unsigned biased_exponent;
  z3::expr fraction;
  z3::expr significand;
  int exponent;
};

// Whether `text` (the markers standing for the pieces) is the text of the
// value: as the reference writes it, each leaf asked for what its checks
// cover.
z3::expr IsTextOf(const Binary64& value, const std::string& text) {
  if (value.Special()) {
    if (text == "NaN\n") {
      return value.fraction != 0;
    }
    return value.fraction == 0 && Bool(text == (value.negative ? "-Inf\n" : "+Inf\n"));
  }
  if (pieces.size() < 2 || pieces[0].leaf != Leaf::kMinus || text[0] != kMarker) {
    return Bool(false);
  }
  const z3::expr sign = pieces[0].arguments[0].expr() == Int(value.negative ? 1 : 0);
  const std::string markers(pieces.size() - 1, kMarker);
  const auto first = pieces.cbegin() + 1;
  const Piece& last = pieces.back();
  if (value.exponent < 0) {  // hundredths
    if (text.substr(1) == markers && last.leaf == Leaf::kShortHundredths && pieces.size() == 2) {
      const z3::expr& hundredths = last.arguments[0].expr();
      return sign && hundredths < Int(kGroup) && hundredths == value.Hundredths();
    }
    if (text.substr(1) == markers && last.leaf == Leaf::kLastHundredths) {
      const Groups groups = ReadGroups(first, pieces.cend(), Leaf::kLastHundredths);
      return sign && groups.well_formed && groups.value == value.Hundredths();
    }
    return Bool(false);
  }
  const z3::expr integer = value.significand * PowerOfTwo(static_cast<unsigned>(value.exponent));
  if (text.substr(1) == markers + ".00\n" && last.leaf == Leaf::kLargeInteger && pieces.size() == 2) {
    // WriteLargeInteger's domain: a normal significand and the exponents
    // whose factor and power `format_prove long` proves.
    const z3::expr& significand = last.arguments[0].expr();
    const z3::expr& exponent = last.arguments[1].expr();
    return sign && significand == value.significand && exponent == value.exponent &&
           Bool(value.exponent >= kLeastLongExponent && value.exponent <= kMostLongExponent);
  }
  if (text.substr(1) == markers + ".00\n") {
    const Groups groups = ReadGroups(first, pieces.cend(), Leaf::kEightDigits);
    return sign && groups.well_formed && groups.value == integer;
  }
  return Bool(false);
}

void ProvePaths() {
  const auto began = std::chrono::steady_clock::now();
  unsigned paths = 0;
  for (const bool negative : {false, true}) {
    for (unsigned biased_exponent = 0; biased_exponent < 2048; ++biased_exponent) {
      const std::uint64_t first = std::uint64_t{negative} << 63 | std::uint64_t{biased_exponent}
                                                                      << kFractionBits;
      const Word bits = Word::Named("bits", first, first + kFractionMax);
      const Binary64 value(negative, biased_exponent, bits.expr() - Int(first));
      paths += ProveEveryPath(
          "FormatArea, biased exponent " + std::to_string(biased_exponent) + (negative ? ", negative" : ""),
          Bool(true), {bits},
          [&] {
            char text[shape::internal::kAreaRoom] = {};
            const char* end = detail::FormatBits(bits, '\n', text);
            return IsTextOf(value, std::string(text, static_cast<std::size_t>(end - text)));
          },
          true);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  std::printf(
      "proved: FormatArea writes the exact text of every bit pattern, given its leaves: each sign and "
      "biased exponent, every fraction (%u paths, %.1f s)\n",
      paths, took.count());

  const Word n = Word::Named("n");
  ProveEveryPath("WriteUnsigned writes every 64-bit word in decimal, given its leaves", Bool(true), {n}, [&] {
    char text[shape::internal::kAreaRoom] = {};
    const char* end = detail::WriteUnsigned(n, text);
    const Groups groups = ReadGroups(pieces.cbegin(), pieces.cend(), Leaf::kEightDigits);
    return Bool(end - text == static_cast<std::ptrdiff_t>(pieces.size())) && groups.well_formed &&
           groups.value == n.expr();
  });
}

// --- The long multiplication ----------------------------------------------

// The table's limbs as MultiplyColumns reads them, each read checked to lie
// within the table.
struct CheckedLimbs {
  detail::PowersOfTwoTable table;
  const std::uint32_t* base;
  std::uint32_t operator[](std::size_t i) const {
    const std::uint32_t* limb = base + i;
    if (limb < table.limbs || limb >= table.limbs + table.size) {
      CurrentExplorer().NoteUnmodelled("a read outside the table of powers of two");
      return 0;
    }
    return *limb;
  }
};

void ProveLong() {
  const Word significand =
      Word::Named("significand", std::uint64_t{1} << kFractionBits, (std::uint64_t{2} << kFractionBits) - 1);
  for (unsigned bits = 0; bits < detail::kPowerStep; ++bits) {
    ProveEveryPath(
        "FactorLimbs(s, " + std::to_string(bits) + ")", Bool(true), {significand},
        [&] {
          const std::array<Word, 3> factor = detail::FactorLimbs(significand, Word(bits));
          return ValueOf(factor) == significand.expr() * PowerOfTwo(bits) && AreLimbs(factor);
        },
        true);
  }
  std::printf(
      "proved: FactorLimbs(s, bits) = s * 2^bits in three limbs below 10^8, for every normal s and bits "
      "from 0 to %u\n",
      detail::kPowerStep - 1);

  // Every power in the table, times any factor that FactorLimbs makes.
  const detail::PowersOfTwoTable table = detail::PowersOfTwoAsCompiled();
  const std::array<Word, 3> factor = {Word::Named("f0", 0, kGroup - 1), Word::Named("f1", 0, kGroup - 1),
                                      Word::Named("f2", 0, kGroup - 1)};
  const z3::expr factor_value = ValueOf(factor);
  const z3::expr factor_limbs = factor_value >= PowerOfTwo(kFractionBits) &&
                                factor_value < PowerOfTwo(kFractionBits + 1 + detail::kPowerStep);
  const auto began = std::chrono::steady_clock::now();
  // Every power that an exponent of WriteLargeInteger reaches.
  constexpr std::size_t kPowers = kMostLongExponent / detail::kPowerStep + 1;
  for (std::size_t k = 0; k < kPowers; ++k) {
    const detail::PowerOfTwo power = detail::PowerOfTwoLimbs(k);
    ProveEveryPath(
        "MultiplyColumns with power " + std::to_string(k), factor_limbs, {factor[0], factor[1], factor[2]},
        [&]() -> z3::expr {
          std::vector<Word> limbs;
          const Word carry = detail::MultiplyColumns(factor, CheckedLimbs{table, power.limbs}, power.columns,
                                                     [&limbs](const Word& limb) { limbs.push_back(limb); });
          // The product is exact, its limbs below 10^8, and its highest limb
          // that is not zero is one of the last two or the carry, as
          // WriteLargeInteger looks for it.
          z3::expr product = carry.expr();
          z3::expr limbs_below = carry.expr() < Int(kGroup);
          for (auto limb = limbs.rbegin(); limb != limbs.rend(); ++limb) {
            product = product * Int(kGroup) + limb->expr();
            limbs_below = limbs_below && limb->expr() < Int(kGroup);
          }
          const std::size_t count = limbs.size();
          const z3::expr top =
              count < 2 ? Bool(false)
                        : carry.expr() != 0 || limbs[count - 1].expr() != 0 || limbs[count - 2].expr() != 0;
          return limbs_below && top &&
                 product == factor_value * PowerOfTwo(detail::kPowerStep * static_cast<unsigned>(k));
        },
        true);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  std::printf(
      "proved: MultiplyColumns with each of the %zu powers of the table as compiled, 2^(16 k), times every "
      "factor of three limbs from 2^52 to 2^68: exact, every limb below 10^8, the highest among the top "
      "three (%.1f s)\n",
      kPowers, took.count());
}

}  // namespace proof

int main(int argc, char** argv) {
  const std::string_view part = argc > 1 ? argv[1] : "";
  if (part == "paths") {
    proof::ProvePaths();
  } else if (part == "long") {
    proof::ProveLong();
  } else {
    std::fprintf(stderr, "usage: format_prove paths | long\n");
    return 2;
  }
  std::printf("ok\n");
  return 0;
}

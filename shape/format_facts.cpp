// What tools/prove_format.py needs of the number text as the library
// compiles it:
//
//   format_facts table          the powers-of-two table, one line a number
//   format_facts format         FormatArea of each bit pattern (hex, one a
//                               line) on standard input, one text a line
//   format_facts digits PART    the exhaustive checks of the digit groups,
//                               PART hundredths, unsigned, groups or last:
//                               prints how many of the 10^8 cases differ
//
// The digit checks compare every case with a reference made by plain
// division, so that the groups below 10^8 are shown correct by exhaustion.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "shape/internal/format.hpp"

namespace {

using shape::internal::FormatArea;
using shape::internal::kAreaRoom;
namespace detail = shape::internal::format_detail;

constexpr std::uint64_t kHundredMillion = 100'000'000;

// `n` in decimal with at least `width` digits, by plain division.
std::string Decimal(std::uint64_t n, std::size_t width = 1) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + n % 10));
    n /= 10;
  } while (n != 0);
  if (text.size() < width) {
    text.insert(0, width - text.size(), '0');
  }
  return text;
}

// Hundredths `h` as the report writes them: every integer digit, a full stop,
// two decimals.
std::string HundredthsText(std::uint64_t h) { return Decimal(h / 100) + "." + Decimal(h % 100, 2); }

std::string Format(double value) {
  char out[kAreaRoom];
  const char* end = FormatArea(value, out, '\n');
  return {out, static_cast<std::size_t>(end - out - 1)};
}

// Counts the cases from 0 to 10^8 where `made` (the library's text of the
// case) differs from `want` (the reference's), and prints the first.
template <class Made, class Want>
int Exhaust(const char* what, Made made, Want want) {
  std::uint64_t wrong = 0;
  for (std::uint64_t n = 0; n < kHundredMillion; ++n) {
    if (made(n) != want(n)) {
      if (wrong++ == 0) {
        std::cout << what << ": " << n << " gives '" << made(n) << "', not '" << want(n) << "'\n";
      }
    }
  }
  std::cout << what << ": " << wrong << " of " << kHundredMillion << " differ\n";
  return wrong == 0 ? 0 : 1;
}

int Digits(std::string_view part) {
  char out[kAreaRoom];
  if (part == "hundredths") {  // WriteHundredths below 10^8: one group, its leading zeros cut
    return Exhaust(
        "WriteHundredths(h), h < 10^8",
        [&out](std::uint64_t h) {
          const char* end = detail::WriteHundredths(h, '\n', out);
          return std::string(out, static_cast<std::size_t>(end - out - 1));
        },
        HundredthsText);
  }
  if (part == "last") {  // WriteManyHundredths: the last group of eight digits, whole
    return Exhaust(
        "WriteManyHundredths(10^8 + r)",
        [&out](std::uint64_t r) {
          const char* end = detail::WriteManyHundredths(kHundredMillion + r, '\n', out);
          return std::string(out, static_cast<std::size_t>(end - out - 1));
        },
        [](std::uint64_t r) { return HundredthsText(kHundredMillion + r); });
  }
  if (part == "unsigned") {  // the integer digits before the last group: one group, its leading zeros cut
    return Exhaust(
        "FormatArea(m 10^6)", [](std::uint64_t m) { return Format(static_cast<double>(m * 1'000'000)); },
        [](std::uint64_t m) { return m == 0 ? std::string("0.00") : Decimal(m) + "000000.00"; });
  }
  if (part == "groups") {  // and a whole group of eight after a first
    return Exhaust(
        "FormatArea((10^8 + r) 10^6)",
        [](std::uint64_t r) { return Format(static_cast<double>((kHundredMillion + r) * 1'000'000)); },
        [](std::uint64_t r) { return "1" + Decimal(r, 8) + "000000.00"; });
  }
  std::cerr << "no such part: " << part << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "table") {
    const detail::PowersOfTwoTable table = detail::PowersOfTwoAsCompiled();
    std::cout << "step " << table.step << "\npadding " << table.padding << "\nstart";
    for (std::size_t k = 0; k <= table.count; ++k) {
      std::cout << ' ' << table.start[k];
    }
    std::cout << "\nlimbs";
    for (std::size_t i = 0; i < table.limb_count; ++i) {
      std::cout << ' ' << table.limbs[i];
    }
    std::cout << "\n";
    return 0;
  }
  if (mode == "format") {
    for (std::string line; std::getline(std::cin, line);) {
      const std::uint64_t bits = std::stoull(line, nullptr, 16);
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      std::cout << Format(value) << '\n';
    }
    return 0;
  }
  if (mode == "digits" && argc > 2) {
    return Digits(argv[2]);
  }
  std::cerr << "usage: format_facts table | format | digits hundredths|last|unsigned|groups\n";
  return 2;
}

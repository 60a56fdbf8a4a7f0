// The parts of the proof that need no solver:
//
//   format_check leaf NAME   NAME's text for every input below 10^8 (and for
//                            minus, 0 and 1), beside a decimal counter that
//                            counts through them: prints how many differ
//   format_check format      FormatArea of each bit pattern (hex, one a line)
//                            on standard input, one text a line, for the
//                            differential test (differential.py)
//
// The leaves are the functions that write text: what format_prove proves of
// FormatArea holds given that each writes what it is asked to, which this
// shows on the compiled code, whatever its digit conversion and byte order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "shape/internal/format.hpp"

namespace {

namespace detail = shape::internal::format_detail;
using shape::internal::kAreaRoom;

constexpr std::uint64_t kGroup = 100'000'000;

// n in eight decimal digits, counted up one at a time.
class DecimalCounter {
 public:
  void Increment() {
    for (int i = 7; i >= 0 && ++digits_[i] > '9'; --i) {
      digits_[i] = '0';
    }
  }
  // The digits from the first that is not 0, but at most `most` leading zeros.
  std::string_view WithoutLeadingZeros(std::size_t most) const {
    std::size_t first = 0;
    while (first < most && digits_[first] == '0') {
      ++first;
    }
    return {digits_ + first, 8 - first};
  }
  std::string_view All() const { return {digits_, 8}; }

 private:
  char digits_[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
};

// `digits` as hundredths: the integer digits, a full stop, two decimals,
// then `after`; returns the end.
char* AsHundredths(std::string_view digits, char after, char* out) {
  out = std::copy(digits.begin(), digits.end() - 2, out);
  *out++ = '.';
  out = std::copy(digits.end() - 2, digits.end(), out);
  *out++ = after;
  return out;
}

char* Copy(std::string_view digits, char* out) { return std::copy(digits.begin(), digits.end(), out); }

struct LeafCase {
  const char* name;
  // The leaf's text of n (and the byte after it, where it writes one), and
  // the counter's.
  char* (*write)(std::uint64_t n, char* out);
  char* (*want)(const DecimalCounter& n, char* out);
};

const LeafCase kLeaves[] = {
    {"short_hundredths",
     [](std::uint64_t n, char* out) { return detail::WriteShortHundredths(n, '\n', out); },
     [](const DecimalCounter& n, char* out) { return AsHundredths(n.WithoutLeadingZeros(5), '\n', out); }},
    {"last_hundredths", [](std::uint64_t n, char* out) { return detail::WriteLastHundredths(n, '\n', out); },
     [](const DecimalCounter& n, char* out) { return AsHundredths(n.All(), '\n', out); }},
    {"eight_digits", [](std::uint64_t n, char* out) { return detail::WriteEightDigits(n, out); },
     [](const DecimalCounter& n, char* out) { return Copy(n.All(), out); }},
    {"below_hundred_million",
     [](std::uint64_t n, char* out) { return detail::WriteBelowHundredMillion(n, out); },
     [](const DecimalCounter& n, char* out) { return Copy(n.WithoutLeadingZeros(7), out); }},
};

int CheckLeaf(std::string_view name) {
  if (name == "minus") {
    char out[2] = {};
    const bool right =
        detail::WriteMinus(0, out) == out && detail::WriteMinus(1, out) == out + 1 && out[0] == '-';
    std::cout << "WriteMinus: " << (right ? "0 and 1 as written" : "wrong") << "\n";
    return right ? 0 : 1;
  }
  for (const LeafCase& leaf : kLeaves) {
    if (name != leaf.name) {
      continue;
    }
    DecimalCounter counter;
    std::uint64_t wrong = 0;
    char out[kAreaRoom];
    char want[kAreaRoom];
    for (std::uint64_t n = 0; n < kGroup; ++n, counter.Increment()) {
      const std::string_view made(out, static_cast<std::size_t>(leaf.write(n, out) - out));
      const std::string_view wanted(want, static_cast<std::size_t>(leaf.want(counter, want) - want));
      if (made != wanted && wrong++ == 0) {
        std::cout << leaf.name << ": " << n << " gives '" << made << "', not '" << wanted << "'\n";
      }
    }
    std::cout << leaf.name << ": " << wrong << " of " << kGroup << " differ\n";
    return wrong == 0 ? 0 : 1;
  }
  std::cerr << "no such leaf: " << name << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "leaf" && argc > 2) {
    return CheckLeaf(argv[2]);
  }
  if (mode == "format") {
    for (std::string line; std::getline(std::cin, line);) {
      const std::uint64_t bits = std::stoull(line, nullptr, 16);
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      char out[kAreaRoom];
      const char* end = shape::internal::FormatArea(value, out, '\n');
      std::cout.write(out, end - out);
    }
    return 0;
  }
  std::cerr << "usage: format_check leaf NAME | format\n";
  return 2;
}

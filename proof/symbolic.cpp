/*
 * Builds z3 integer expressions for 64-bit word arithmetic and walks a template through its
 * branches by running it repeatedly. Each operation computes the bounds of its exact result in 128
 * bits and takes the cheapest form that those bounds allow, from a constant down to an explicit
 * mod. Branching on a Condition ends in Decide, which asks the solver which sides are open and
 * records the side taken. Operations and branches reach the explorer through one global pointer,
 * so SetCurrentExplorer comes first, then NextPath before each run; a path's results must be read
 * before the next NextPath clears them.
 */
#include "proof/symbolic.hpp"

#include <algorithm>
#include <bit>
#include <string>

namespace proof {
namespace {

__extension__ typedef unsigned __int128 Wide;  // room for a sum or a product of two words
constexpr Wide kTwoTo64 = Wide{1} << 64;
constexpr std::uint64_t kMost = ~std::uint64_t{0};

// Not owned, and null until SetCurrentExplorer is called; CurrentExplorer dereferences it without
// a test.
PathExplorer* current = nullptr;

// 2^64, made once.
const z3::expr& TwoTo64() {
  // The initialiser calls Context(), so the context is constructed first and destroyed after this
  // expression.
  static const z3::expr two_to_64 = PowerOfTwo(64);
  return two_to_64;
}

z3::expr Int(Wide value) {
  if (value <= kMost) {
    return Context().int_val(static_cast<std::uint64_t>(value));
  }
  return Context().int_val(static_cast<std::uint64_t>(value >> 64)) * TwoTo64() +
         Context().int_val(static_cast<std::uint64_t>(value));
}

// A word from an exact value in [least, most] that may reach 2^64 and beyond:
// the value itself where it stays below 2^64 or lies wholly above it, and
// modulo 2^64 otherwise.
Word Reduced(const z3::expr& value, Wide least, Wide most) {
  if (most < kTwoTo64) {
    return {value, static_cast<std::uint64_t>(least), static_cast<std::uint64_t>(most)};
  }
  // Both ends have wrapped equally often, so a subtraction replaces the mod and the bounds stay
  // tight: [2^64 + 5, 2^64 + 20] becomes [5, 20].
  if (least / kTwoTo64 == most / kTwoTo64) {
    const Wide wraps = least / kTwoTo64 * kTwoTo64;
    return {value - Int(wraps), static_cast<std::uint64_t>(least - wraps),
            static_cast<std::uint64_t>(most - wraps)};
  }
  if (most < 2 * kTwoTo64) {  // a sum or a difference: at most one wrap, a case that the solver splits on
    return {z3::ite(value >= TwoTo64(), value - TwoTo64(), value), 0, kMost};
  }
  return {z3::mod(value, TwoTo64()), 0, kMost};
}

// An unknown value for what is not modelled, so that the run goes on to its
// end and the proof of its path fails.
Word Unmodelled(const std::string& what) {
  CurrentExplorer().NoteUnmodelled(what);
  // The count runs on across calls and paths: z3 takes two constants of the same name and sort as
  // one, which would make unrelated unknowns equal.
  static unsigned count = 0;
  return Word::Named(("unmodelled" + std::to_string(count++)).c_str());
}

// `shifted(k)` for each amount k that `amount` may be; the path must keep it
// below 64.
template <class Shifted>
Word ByEachAmount(const Word& amount, Shifted shifted) {
  // The amount may be too large on this path, so the limit becomes an obligation to be proven with
  // it. The cases below then cover amounts up to 63 only.
  if (amount.most() >= 64) {
    CurrentExplorer().Require(amount.expr() < 64);
  }
  const auto last = static_cast<unsigned>(std::min<std::uint64_t>(amount.most(), 63));
  const auto first = static_cast<unsigned>(std::min<std::uint64_t>(amount.least(), last));
  Word result = shifted(last);
  std::uint64_t least = result.least();
  std::uint64_t most = result.most();
  z3::expr value = result.expr();
  // Wraps the result for the largest amount in one ite for each smaller one. For an amount in [2,
  // 4], shifted(4) is the innermost else, then come the cases 3 and 2. A constant amount leaves no
  // iteration and no ite.
  for (unsigned k = last; k-- > first;) {
    const Word by_k = shifted(k);
    least = std::min(least, by_k.least());
    most = std::max(most, by_k.most());
    value = z3::ite(amount.expr() == static_cast<int>(k), by_k.expr(), value);
  }
  return {value, least, most};
}

// The bounds cannot overflow, since a product of two 64-bit values fits in 128 bits. With c a
// numeral, the expression stays linear.
Word TimesConstant(const Word& a, std::uint64_t c) {
  return Reduced(a.expr() * Int(c), Wide{a.least()} * c, Wide{a.most()} * c);
}

Word DividedByConstant(const Word& a, std::uint64_t c) {
  return {a.expr() / Int(c), a.least() / c,
          a.most() / c};  // z3's division of non-negative integers truncates
}

// c must not be 0; the callers see to that. With a in [23, 27] and c = 10 the quotient is 2
// throughout, so the result is a - 20 in [3, 7], without a mod.
Word RemainderByConstant(const Word& a, std::uint64_t c) {
  if (a.least() / c == a.most() / c) {  // one quotient for every value
    const std::uint64_t taken = a.least() / c * c;
    return {a.expr() - Int(taken), a.least() - taken, a.most() - taken};
  }
  return {z3::mod(a.expr(), Int(c)), 0, c - 1};
}

}  // namespace

// One context for every expression, since z3 cannot combine expressions of different contexts.
z3::context& Context() {
  static z3::context context;
  return context;
}

PathExplorer& CurrentExplorer() { return *current; }
void SetCurrentExplorer(PathExplorer* explorer) { current = explorer; }

// Doubles a decimal string k times, because the value may exceed any built-in integer. From "8",
// doubling gives 6 and carry 1, stored as "61" and reversed to "16". The carry is at most 1, hence
// the '1' appended.
z3::expr PowerOfTwo(unsigned k) {
  std::string digits = "1";  // least significant first
  for (unsigned i = 0; i < k; ++i) {
    int carry = 0;
    for (char& digit : digits) {
      const int doubled = 2 * (digit - '0') + carry;
      digit = static_cast<char>('0' + doubled % 10);
      carry = doubled / 10;
    }
    if (carry != 0) {
      digits += '1';
    }
  }
  return Context().int_val(std::string(digits.rbegin(), digits.rend()).c_str());
}

// Each evaluation counts as a branch of its own: it adds to the path and may use up a choice.
Condition::operator bool() const { return CurrentExplorer().Decide(holds_); }

Word::Word(std::uint64_t value) : value_(Int(value)), least_(value), most_(value) {}

// Where the bounds meet, the numeral replaces the expression, so later operations see a constant.
// Nothing here checks that the value lies within the bounds; the caller vouches for it.
Word::Word(const z3::expr& value, std::uint64_t least, std::uint64_t most)
    : value_(least == most ? Int(least) : value), least_(least), most_(most) {}

Word Word::Named(const char* name, std::uint64_t least, std::uint64_t most) {
  return {Context().int_const(name), least, most};
}

z3::expr Word::WithinBounds() const { return value_ >= Int(least_) && value_ <= Int(most_); }

std::optional<std::uint64_t> Word::Constant() const {
  if (least_ == most_) {
    return least_;
  }
  return std::nullopt;
}

// Bounds that settle the comparison give a literal, which Decide takes without asking the solver:
// [0, 9] < [10, 20] is true, and [20, 30] < [10, 20] is false.
Condition operator<(const Word& a, const Word& b) {
  if (a.most_ < b.least_ || a.least_ >= b.most_) {
    return Condition(Context().bool_val(a.most_ < b.least_));
  }
  return Condition(a.value_ < b.value_);
}

Condition operator==(const Word& a, const Word& b) {
  if (a.most_ < b.least_ || b.most_ < a.least_) {
    return Condition(Context().bool_val(false));
  }
  if (a.Constant() && b.Constant()) {
    return Condition(Context().bool_val(true));
  }
  return Condition(a.value_ == b.value_);
}

Word operator+(const Word& a, const Word& b) {
  return Reduced(a.value_ + b.value_, Wide{a.least_} + b.least_, Wide{a.most_} + b.most_);
}

// For a in [0, 5] and b in [10, 20] the bounds are [2^64 - 20, 2^64 - 5], which is already the
// wrapped result.
Word operator-(const Word& a, const Word& b) {
  // a - b + 2^64, reduced: the same where it stays below 2^64 as where it
  // wraps.
  return Reduced(a.value_ - b.value_ + TwoTo64(), Wide{a.least_} + kTwoTo64 - b.most_,
                 Wide{a.most_} + kTwoTo64 - b.least_);
}

Word operator*(const Word& a, const Word& b) {
  if (b.Constant()) {
    return TimesConstant(a, *b.Constant());
  }
  if (a.Constant()) {
    return TimesConstant(b, *a.Constant());
  }
  return Unmodelled("a product of two unknown words");
}

Word operator/(const Word& a, const Word& b) {
  if (!b.Constant()) {
    return Unmodelled("a division by an unknown word");
  }
  if (*b.Constant() == 0) {
    return Unmodelled("a division by zero");
  }
  return DividedByConstant(a, *b.Constant());
}

Word operator%(const Word& a, const Word& b) {
  if (!b.Constant()) {
    return Unmodelled("a remainder by an unknown word");
  }
  if (*b.Constant() == 0) {
    return Unmodelled("a remainder by zero");
  }
  return RemainderByConstant(a, *b.Constant());
}

Word operator<<(const Word& a, const Word& b) {
  if (b.Constant() && *b.Constant() >= 64) {
    return Unmodelled("a shift left by 64 or more");
  }
  // Multiplying by 2^k modulo 2^64 drops the bits shifted out at the top.
  return ByEachAmount(b, [&a](unsigned k) { return TimesConstant(a, std::uint64_t{1} << k); });
}

Word operator>>(const Word& a, const Word& b) {
  if (b.Constant() && *b.Constant() >= 64) {
    return Unmodelled("a shift right by 64 or more");
  }
  return ByEachAmount(b, [&a](unsigned k) { return DividedByConstant(a, std::uint64_t{1} << k); });
}

// A mask of the low bits: a remainder.
Word operator&(const Word& a, const Word& b) {
  if (a.Constant() && b.Constant()) {
    return *a.Constant() & *b.Constant();
  }
  const Word& mask = b.Constant() ? b : a;
  const Word& value = b.Constant() ? a : b;
  if (!mask.Constant()) {
    return Unmodelled("an and of two unknown words");
  }
  const std::uint64_t bits = *mask.Constant();
  if (bits == kMost) {
    return value;
  }
  // The full mask was returned above, so bits + 1 cannot wrap to 0. A mask of 7 gives a remainder
  // by 8, and a mask of 0 a remainder by 1, which is the constant 0.
  if (!std::has_single_bit(bits + 1)) {
    return Unmodelled("an and with a mask that is not 2^k - 1");
  }
  return RemainderByConstant(value, bits + 1);
}

// A single bit set: added where it is not set yet.
Word operator|(const Word& a, const Word& b) {
  if (a.Constant() && b.Constant()) {
    return *a.Constant() | *b.Constant();
  }
  const Word& bit = b.Constant() ? b : a;
  const Word& value = b.Constant() ? a : b;
  if (!bit.Constant() || !std::has_single_bit(*bit.Constant())) {
    return Unmodelled("an or that is not of a single bit");
  }
  const std::uint64_t place = *bit.Constant();
  if (value.most() < place) {  // the bit and every one above it are clear
    return {value.expr() + Int(place), value.least() + place, value.most() + place};
  }
  const Wide most = std::min(Wide{value.most()} + place, Wide{kMost});  // x | p <= x + p
  // Dividing by the place brings the bit to the units, where odd means set. With place 4, 5 / 4 =
  // 1 keeps 5, while 9 / 4 = 2 gives 13. Adding a clear bit cannot carry, so the sum stays below
  // 2^64.
  return {z3::ite(z3::mod(value.expr() / Int(place), 2) == 1, value.expr(), value.expr() + Int(place)),
          value.least(), static_cast<std::uint64_t>(most)};
}

// Walks the choices depth first, true before false. Trailing false entries are finished and
// dropped, and the last true one is flipped: [true, false] becomes [false]. Deeper choices are
// then made anew by Decide.
bool PathExplorer::NextPath() {
  if (started_) {
    while (!choices_.empty() && !choices_.back()) {
      choices_.pop_back();
    }
    if (choices_.empty()) {
      return false;
    }
    choices_.back() = false;
  }
  started_ = true;
  next_choice_ = 0;
  taken_.clear();
  obligations_.clear();
  unmodelled_.clear();
  return true;
}

bool PathExplorer::Possible(const z3::expr& condition) const {
  z3::solver solver(Context());
  solver.add(assumptions_);
  for (const z3::expr& taken : taken_) {
    solver.add(taken);
  }
  solver.add(condition);
  return solver.check() != z3::unsat;  // unknown counts as possible: that path is run and proven too
}

// Only a branch with both sides possible uses an entry of choices_; settled ones leave the index
// alone. A rerun replays the entries by position, so the template must reach its branches in the
// same order each time.
bool PathExplorer::Decide(const z3::expr& condition) {
  const z3::expr holds = condition.simplify();
  bool take = false;
  if (holds.is_true() || holds.is_false()) {
    take = holds.is_true();
  } else if (!Possible(holds)) {
    take = false;
  } else if (!Possible(!holds)) {
    take = true;
  } else {
    if (next_choice_ == choices_.size()) {
      choices_.push_back(true);
    }
    take = choices_[next_choice_++];
  }
  // Recorded even where the side was forced, so the path condition holds every branch met.
  taken_.push_back(take ? holds : !holds);
  return take;
}

void PathExplorer::NoteUnmodelled(const std::string& what) {
  // Keeps the first note of a path; NextPath clears it.
  if (unmodelled_.empty()) {
    unmodelled_ = what;
  }
}

// The conjunction of the sides taken, true if there were none. The explorer's assumptions are not
// part of it.
z3::expr PathExplorer::PathCondition() const {
  z3::expr all = Context().bool_val(true);
  for (const z3::expr& taken : taken_) {
    all = all && taken;
  }
  return all;
}

z3::expr PathExplorer::Obligations() const {
  z3::expr all = Context().bool_val(true);
  for (const z3::expr& obligation : obligations_) {
    all = all && obligation;
  }
  return all;
}

}  // namespace proof

// proof/symbolic.hpp
//
// A symbolic 64-bit unsigned word for the templates of the number text
// (shape/internal/format.hpp), and the explorer that runs such a template
// once for each path through its branches.
//
// A Word is an integer expression for z3, with bounds that hold for every
// value it may take, always in [0, 2^64), and each operation is C++'s on
// std::uint64_t: sums, differences and products wrap modulo 2^64, divisions
// truncate, shifts past the word are undefined. The bounds keep the
// expressions linear: an operation that its operands' bounds show cannot wrap
// is plain arithmetic, and a word whose bounds meet is a constant, which C++
// computes itself. What the arithmetic does not model (a product of two
// unknown words, a mask that is not 2^k - 1) and what C++ leaves undefined (a
// shift by 64 or more, a division by zero) is noted, and the proof of that
// path fails naming it.
//
// A comparison gives a Condition; where the code branches on one (if, ?:,
// &&, ||), the explorer decides: a side that the path so far rules out is
// never taken, and where both are possible, the first run takes one and a
// later run the other. Each path is proven on its own.
#pragma once

#include <z3++.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proof {

z3::context& Context();

class Condition {
 public:
  explicit Condition(z3::expr holds) : holds_(std::move(holds)) {}
  // The branch the path takes here (see PathExplorer).
  explicit operator bool() const;
  Condition operator!() const { return Condition(!holds_); }

 private:
  z3::expr holds_;
};

class Word {
 public:
  // Constants mix with words as they do in C++.
  Word(std::uint64_t value);  // NOLINT(google-explicit-constructor)
  // A word that is this expression, which lies in [least, most].
  Word(const z3::expr& value, std::uint64_t least, std::uint64_t most);
  // An unknown word from `least` to `most`, named for counterexamples.
  static Word Named(const char* name, std::uint64_t least = 0, std::uint64_t most = ~std::uint64_t{0});

  const z3::expr& expr() const { return value_; }
  std::uint64_t least() const { return least_; }
  std::uint64_t most() const { return most_; }
  // That the word lies within its bounds: what a proof assumes of an input.
  z3::expr WithinBounds() const;
  std::optional<std::uint64_t> Constant() const;

  friend Word operator+(const Word& a, const Word& b);
  friend Word operator-(const Word& a, const Word& b);
  friend Word operator*(const Word& a, const Word& b);
  friend Word operator/(const Word& a, const Word& b);
  friend Word operator%(const Word& a, const Word& b);
  friend Word operator<<(const Word& a, const Word& b);
  friend Word operator>>(const Word& a, const Word& b);
  friend Word operator&(const Word& a, const Word& b);
  friend Word operator|(const Word& a, const Word& b);
  friend Condition operator<(const Word& a, const Word& b);
  friend Condition operator<=(const Word& a, const Word& b) { return !(b < a); }
  friend Condition operator>(const Word& a, const Word& b) { return b < a; }
  friend Condition operator>=(const Word& a, const Word& b) { return !(a < b); }
  friend Condition operator==(const Word& a, const Word& b);
  friend Condition operator!=(const Word& a, const Word& b) { return !(a == b); }

 private:
  z3::expr value_;
  std::uint64_t least_;
  std::uint64_t most_;
};

// Runs a template once for each of its paths. Per run, it keeps the path's
// condition, what the arithmetic must not do on it (a shift by 64 or more,
// found only where the amount is unknown), and what it met that it does not
// model.
class PathExplorer {
 public:
  explicit PathExplorer(z3::expr assumptions) : assumptions_(std::move(assumptions)) {}
  // Starts the next path; false once every path has been run.
  bool NextPath();
  bool Decide(const z3::expr& condition);
  void Require(const z3::expr& condition) { obligations_.push_back(condition); }
  void NoteUnmodelled(const std::string& what);

  z3::expr PathCondition() const;
  z3::expr Obligations() const;
  const std::string& unmodelled() const { return unmodelled_; }

 private:
  bool Possible(const z3::expr& condition) const;

  z3::expr assumptions_;
  std::vector<bool> choices_;  // the choice at each branch where both sides are possible
  std::size_t next_choice_ = 0;
  bool started_ = false;
  std::vector<z3::expr> taken_;
  std::vector<z3::expr> obligations_;
  std::string unmodelled_;
};

// The explorer of the run in progress, which the Words' operations and the
// Conditions' branches report to.
PathExplorer& CurrentExplorer();
void SetCurrentExplorer(PathExplorer* explorer);

// 2^k as an integer expression.
z3::expr PowerOfTwo(unsigned k);

}  // namespace proof

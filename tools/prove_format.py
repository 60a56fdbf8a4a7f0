#!/usr/bin/env python3
"""Proves that FormatArea (shape/internal/format.hpp, shape/format.cpp) writes
every finite binary64 value as its exact decimal value rounded to two
decimals, ties to even, with every integer digit.

  tools/prove_format.py symbolic FORMAT_FACTS     the solver's proofs, and the table's checks
  tools/prove_format.py differential FORMAT_FACTS the C++ beside the exact reference

FORMAT_FACTS is the program built from shape/format_facts.cpp; its `digits`
parts are the exhaustive checks of the digit groups below 10^8. The proofs
are about the code itself: the expressions that decide each path and do its
arithmetic are read from the sources and given to z3 as they are written,
and the powers-of-two table is read from the program as the compiler made
it. Each proof ends in "proved" or fails, printing a counterexample; a
solver that gives up fails too. Needs z3's Python module (python3-z3).

Path by path, for a value s * 2^(e - 1075) (s the significand with its
hidden bit, e the biased exponent):
- 1012 <= e < 1075 (2^-11 <= |v| < 2^52): the path's condition and shift,
  over all 2^11 exponents; Hundredths, for every significand and shift,
  equals the hundredths rounded half to even; their text is exhaustive below
  10^8 and, above, a first part (exhaustive) and a last group of eight
  (exhaustive);
- e < 1012 (zero and subnormals too): every such value is below 2^-11, so
  its hundredths round to 0, and 0.00 is written with the sign;
- 1075 <= e <= 1075 + the bound of one word: the integer fits 64 bits;
  its digits are exhaustive in groups of eight;
- beyond: the factor's three limbs, each column of the long multiplication
  (no overflow, its limb below 10^8, its carry bounded), the table of powers
  of two exactly 2^(16 k) in base 10^8 with its zero padding, and the product
  long enough for the highest limb the code looks at;
- e = 2047: infinities and NaNs, by the differential test over every path's
  boundaries and random payloads.
"""
import argparse
import os
import random
import re
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FORMAT_HPP = os.path.join(ROOT, "shape", "internal", "format.hpp")
FORMAT_CPP = os.path.join(ROOT, "shape", "format.cpp")

try:
    import z3
except ImportError:
    sys.exit("FAILED: the proof needs z3's Python module: apt-get install python3-z3")

# IEEE 754 binary64, the facts the proof starts from.
FRACTION_BITS = 52
EXPONENT_BIAS = 1023
SOLVER_TIMEOUT_MS = 120_000


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


# --- Reading the code -------------------------------------------------------

def read(path):
    with open(path) as f:
        return f.read()


def function_body(source, signature):
    """The text between the braces of the definition that starts with `signature`."""
    start = source.find(signature)
    if start < 0:
        fail(f"no '{signature}' in the sources")
    open_brace = source.index("{", start)
    depth = 0
    for i in range(open_brace, len(source)):
        depth += {"{": 1, "}": -1}.get(source[i], 0)
        if depth == 0:
            return source[open_brace + 1:i]
    fail(f"'{signature}' has no end")


def python_expression(cpp):
    """A C++ integer expression as Python, for the values of Sym."""
    text = re.sub(r"//.*", "", cpp)
    text = re.sub(r"(?<=\d)'(?=\d)", "", text)  # digit separators
    text = re.sub(r"std::uint64_t\{([^}]*)\}", r"(\1)", text)
    text = re.sub(r"static_cast<std::uint32_t>", "low32", text)
    text = re.sub(r"static_cast<[^>]*>", "", text)
    text = re.sub(r"power\[i \+ (\d)\]", r"power[\1]", text)
    text = re.sub(r"power\[i\]", "power[0]", text)
    text = text.replace("/", "//")  # C++'s integer division
    return " ".join(text.split())


def statements(body):
    """(name, expression) for each `[const TYPE] NAME = EXPR;` and `return EXPR;`."""
    found = []
    body = re.sub(r"//[^\n]*", "", body)
    for m in re.finditer(r"(?:const\s+[\w:]+\s+)?(\w+)\s*=\s*([^;]+);|return\s+([^;]+);", body):
        if m.group(3) is not None:
            found.append(("return", python_expression(m.group(3))))
        else:
            found.append((m.group(1), python_expression(m.group(2))))
    return found


def constants(source):
    """The values of `inline constexpr TYPE kName = EXPR;` and `constexpr TYPE kName = EXPR;`."""
    values = {}
    for m in re.finditer(r"(?:inline )?constexpr [\w:]+ (k\w+) = ([^;]+);", source):
        try:
            values[m.group(1)] = eval(python_expression(m.group(2)), {}, dict(values))
        except (NameError, SyntaxError, TypeError, AttributeError):
            pass  # not an integer (a table, or made by a function)
    return values


# --- Symbolic values with C++'s unsigned semantics, or unbounded -----------

INTERMEDIATES = []  # every value that unbounded arithmetic made, to bound as C++'s words


class Sym:
    """An unsigned integer of `width` bits (wrapping, as C++'s), or of any
    size (width None), as a z3 expression."""

    def __init__(self, value, width):
        self.width = width
        if isinstance(value, Sym):
            value = value.e
        if isinstance(value, int):
            value = z3.BitVecVal(value, width) if width else z3.IntVal(value)
        self.e = value

    def _other(self, other):
        return other.e if isinstance(other, Sym) else Sym(other, self.width).e

    def _new(self, e):
        result = Sym(e, self.width)
        if self.width is None:
            INTERMEDIATES.append(result.e)
        return result

    def __add__(self, o): return self._new(self.e + self._other(o))
    __radd__ = __add__
    def __sub__(self, o): return self._new(self.e - self._other(o))
    def __rsub__(self, o): return self._new(self._other(o) - self.e)
    def __mul__(self, o): return self._new(self.e * self._other(o))
    __rmul__ = __mul__

    def __truediv__(self, o):
        return self._new(z3.UDiv(self.e, self._other(o)) if self.width else self.e / self._other(o))
    __floordiv__ = __truediv__

    def __mod__(self, o):
        return self._new(z3.URem(self.e, self._other(o)) if self.width else self.e % self._other(o))

    def __rshift__(self, o):
        if self.width:
            return self._new(z3.LShR(self.e, self._other(o)))
        return self._new(self.e / power_of_two(o))

    def __rlshift__(self, o): return Sym(o, self.width) << self

    def __lshift__(self, o):
        if self.width:
            return self._new(self.e << self._other(o))
        return self._new(self.e * power_of_two(o))

    def __and__(self, o):
        if self.width:
            return self._new(self.e & self._other(o))
        if o == 1:
            return self._new(self.e % 2)
        raise TypeError("& of an unbounded value")
    __rand__ = __and__

    def __or__(self, o):
        if self.width:
            return self._new(self.e | self._other(o))
        raise TypeError("| of an unbounded value")
    __ror__ = __or__

    def __lt__(self, o): return z3.ULT(self.e, self._other(o)) if self.width else self.e < self._other(o)
    def __le__(self, o): return z3.ULE(self.e, self._other(o)) if self.width else self.e <= self._other(o)


def power_of_two(amount):
    """2^amount for a small amount, as an unbounded value."""
    if isinstance(amount, int):
        return z3.IntVal(2 ** amount)
    e = amount.e
    result = z3.IntVal(1)
    for bits in range(63, -1, -1):
        result = z3.If(e == bits, z3.IntVal(2 ** bits), result)
    return result


def low32(value):
    return Sym(z3.ZeroExt(32, z3.Extract(31, 0, value.e)), 64) if value.width else value


def evaluate(found, env):
    """Runs the statements on `env` (names to Sym or ints); gives the new names' values."""
    env = dict(env)
    scope = {"low32": low32}
    for name, expression in found:
        env[name] = eval(expression, scope, env)
    return env


def prove(label, claim, assumptions=(), quiet=False):
    solver = z3.Solver()
    solver.set("timeout", SOLVER_TIMEOUT_MS)
    solver.add(*assumptions)
    solver.add(z3.Not(claim))
    began = time.monotonic()
    verdict = solver.check()
    took = time.monotonic() - began
    if verdict == z3.unsat:
        if not quiet:
            print(f"proved: {label} ({took:.1f} s)")
        return
    if verdict == z3.sat:
        fail(f"{label}: counterexample {solver.model()}")
    fail(f"{label}: the solver gave up ({solver.reason_unknown()}) after {took:.1f} s")


# --- The proofs --------------------------------------------------------------

def symbolic(facts_program):
    header, source = read(FORMAT_HPP), read(FORMAT_CPP)
    k = {**constants(header), **constants(source)}
    integer_bias = EXPONENT_BIAS + FRACTION_BITS  # |v| = s * 2^(e - 1075) for a normal value
    first_hundredths = integer_bias - 63
    if (k["kFractionBits"], k["kExponentBias"], k["kIntegerSignificandBias"],
            k["kFirstHundredthsExponent"]) != (FRACTION_BITS, EXPONENT_BIAS, integer_bias, first_hundredths):
        fail(f"format.hpp's bit-layout constants are not binary64's: {k}")
    print("checked: the bit-layout constants are binary64's")
    hundred_million = k["kHundredMillion"]
    if hundred_million != 10 ** 8:
        fail("kHundredMillion is not 10^8")

    # The significand of a normal value.
    bits = Sym(z3.BitVec("bits", 64), 64)
    env = evaluate(statements(function_body(header, "inline std::uint64_t NormalSignificand(")),
                   {"bits": bits, **k})
    fraction = z3.Extract(FRACTION_BITS - 1, 0, bits.e)
    prove("NormalSignificand is the fraction with its hidden bit",
          env["return"].e == z3.ZeroExt(64 - FRACTION_BITS, fraction) + 2 ** FRACTION_BITS)

    # Which path each biased exponent takes, and the common path's shift.
    body = function_body(header, "inline char* FormatArea(double value, char* out, char after) noexcept {")
    condition = python_expression(re.search(r"if \((biased_exponent - kFirstHundredthsExponent[^)]*)\)", body).group(1))
    shift_expression = python_expression(re.search(r"Hundredths\(NormalSignificand\(bits\), ([^)]*)\)", body).group(1))
    for e in range(2 ** 11):  # as C++ computes them, in unsigned 32-bit arithmetic
        scope = {**k, "biased_exponent": Sym(e, 32)}
        common = z3.is_true(z3.simplify(eval(condition, {}, scope)))
        if common != (first_hundredths <= e < integer_bias):
            fail(f"FormatArea's common path for biased exponent {e}: {common}")
        if common and z3.simplify(eval(shift_expression, {}, scope).e).as_long() != integer_bias - e:
            fail(f"FormatArea's shift for biased exponent {e}")
    print("checked: every biased exponent, 0 to 2047: the common path is 1012 to 1074, its shift 1075 - e (1 to 63)")

    # Hundredths: every significand and shift of the common path.
    s = z3.BitVec("significand", 64)
    shift = z3.BitVec("shift", 64)
    found = statements(function_body(header, "inline std::uint64_t Hundredths("))
    code = evaluate(found, {"significand": Sym(s, 64), "shift": Sym(shift, 64)})["return"].e
    wide_s, wide_shift = z3.ZeroExt(64, s), z3.ZeroExt(64, shift)
    scaled = wide_s * 100
    quotient = z3.LShR(scaled, wide_shift)
    remainder = scaled - (quotient << wide_shift)
    half = z3.BitVecVal(1, 128) << (wide_shift - 1)
    up = z3.Or(z3.UGT(remainder, half), z3.And(remainder == half, z3.Extract(0, 0, quotient) == 1))
    rounded = quotient + z3.If(up, z3.BitVecVal(1, 128), z3.BitVecVal(0, 128))
    prove("Hundredths(s, shift) = s * 100 / 2^shift rounded half to even, every normal s, shift 1 to 63",
          z3.ZeroExt(64, code) == rounded,
          [z3.UGE(s, 2 ** FRACTION_BITS), z3.ULT(s, 2 ** (FRACTION_BITS + 1)), z3.UGE(shift, 1), z3.ULE(shift, 63)])

    # Below 2^-11: zero.
    uncommon = function_body(source, "char* FormatUncommon(std::uint64_t bits, char after, char* out) noexcept {")
    if not re.search(r"if \(biased_exponent < kFirstHundredthsExponent\) \{\s*return WriteHundredths\(0,", uncommon):
        fail("FormatUncommon's zero path is not the one checked")
    largest_below = (2 ** (FRACTION_BITS + 1) - 1) * 100  # (s * 100) / 2^(1075 - 1011), s at most 2^53 - 1
    if not 2 * largest_below < 2 ** (integer_bias - (first_hundredths - 1)):
        fail("a value below 2^-11 rounds to more than 0.00")
    print("checked: every value of biased exponent below 1012 (zero and subnormals too) is below 2^-11, "
          "so under half a hundredth: 0.00, with its sign")

    # Integers: one word, or the long way.
    m = re.search(r"out = shift <= (\d+) \? WriteUnsigned\(significand << shift, out\) : WriteLargeInteger\(significand, shift, out\);",
                  uncommon)
    if not m or "const unsigned shift = biased_exponent - kIntegerSignificandBias;" not in uncommon:
        fail("FormatUncommon's integer paths are not the ones checked")
    word_bound = int(m.group(1))
    if FRACTION_BITS + 1 + word_bound > 64:
        fail(f"an integer shifted by {word_bound} does not fit a word")
    print(f"checked: integers from 2^52 shifted by at most {word_bound} fit 64 bits (WriteUnsigned)")
    large = function_body(source, "char* WriteLargeInteger(std::uint64_t significand, unsigned exponent, char* out) noexcept {")
    prove_long_multiplication(large, k, word_bound, facts_program)


def prove_long_multiplication(body, k, word_bound, facts_program):
    B = 10 ** 8
    step = k["kPowerStep"]
    lines = statements(body)
    factor_lines = [(n, e) for n, e in lines if n in ("bits", "low", "high", "factor0", "factor1", "factor2")]
    column_lines = [(n, e) for n, e in lines if n in ("column", "carry", "limb")]
    if [n for n, _ in factor_lines] != ["bits", "low", "high", "factor0", "factor1", "factor2"] or \
            [n for n, _ in column_lines] != ["carry", "limb", "column", "carry", "limb"]:
        fail(f"WriteLargeInteger's statements are not the ones the proof reads: {lines}")
    column_lines = column_lines[2:]  # the loop's, after the two that start it at 0

    # The factor: significand * 2^(exponent % 16) in three limbs of base 10^8,
    # for each remainder of the exponent (the only way the factor depends on
    # it). The code's arithmetic is run unbounded, and each value it makes
    # shown to fit its 64-bit word, so that C++'s arithmetic is the same.
    s = z3.Int("significand")
    normal = [s >= 2 ** FRACTION_BITS, s < 2 ** (FRACTION_BITS + 1)]
    began = time.monotonic()
    for remainder in range(step):
        exponent = word_bound + 1 + (remainder - word_bound - 1) % step
        INTERMEDIATES.clear()
        exact = evaluate(factor_lines, {"significand": Sym(s, None), "exponent": Sym(exponent, None), **k})
        f = [exact[f"factor{i}"].e for i in range(3)]
        claim = z3.And(*[z3.And(x >= 0, x < 2 ** 64) for x in INTERMEDIATES],
                       f[0] + f[1] * B + f[2] * B * B == s * 2 ** remainder,
                       *[z3.And(x >= 0, x < B) for x in f])
        prove(f"the factor's limbs, exponent % {step} = {remainder}: significand * 2^{remainder} = "
              "f0 + f1 10^8 + f2 10^16, each below 10^8, every step within 64 bits", claim, normal, quiet=True)
    print(f"proved: the factor's limbs for every significand and every exponent % {step} "
          f"({time.monotonic() - began:.1f} s)")

    # One column: carry + f0 p[i] + f1 p[i-1] + f2 p[i-2] = limb + carry' 10^8.
    names = ["carry", "factor0", "factor1", "factor2", "p0", "p1", "p2"]
    v = {n: z3.Int(n) for n in names}
    INTERMEDIATES.clear()
    exact = evaluate(column_lines, {**{n: Sym(v[n], None) for n in names[:4]},
                                    "power": {i: Sym(v[f"p{i}"], None) for i in range(3)}, **k})
    carry_bound = 3 * B
    assumptions = [v["carry"] >= 0, v["carry"] < carry_bound] + [z3.And(v[n] >= 0, v[n] < B) for n in names[1:]]
    prove("each column of the long multiplication: every step within 64 bits, its limb below 10^8 and its carry "
          "below 3 10^8, limb + carry 10^8 = carry before + the column's three products",
          z3.And(*[z3.And(x >= 0, x < 2 ** 64) for x in INTERMEDIATES],
                 exact["limb"].e >= 0, exact["limb"].e < B, exact["carry"].e < carry_bound,
                 exact["limb"].e + exact["carry"].e * B ==
                 v["carry"] + v["factor0"] * v["p2"] + v["factor1"] * v["p1"] + v["factor2"] * v["p0"]),
          assumptions)

    # The table as compiled: power k is 2^(16 k), between zero limbs; the
    # loop's columns cover the product, whose highest limb that is not zero
    # is among the three the code looks at.
    out = subprocess.run([facts_program, "table"], check=True, capture_output=True, text=True).stdout
    table = dict(line.split(" ", 1) for line in out.strip().split("\n"))
    if int(table["step"]) != step or int(table["padding"]) != k["kPadding"]:
        fail("the compiled table's layout is not format.cpp's")
    start = [int(x) for x in table["start"].split()]
    limbs = [int(x) for x in table["limbs"].split()]
    padding = k["kPadding"]
    largest_exponent = 2046 - EXPONENT_BIAS - FRACTION_BITS
    if largest_exponent // step >= len(start) - 1:
        fail("the table has no power for the largest exponents")
    if any(limbs[i] != 0 for i in range(start[0] - padding, start[0])):
        fail("the table has no zero limbs before its first power")
    for power in range(len(start) - 1):
        used = start[power + 1] - padding - start[power]
        value = sum(limbs[start[power] + i] * B ** i for i in range(used))
        if value != 2 ** (step * power) or limbs[start[power] + used - 1] == 0 or \
                any(limbs[start[power + 1] - padding + i] != 0 for i in range(padding)) or \
                any(x >= B for x in limbs[start[power]:start[power] + used]):
            fail(f"the table's power {power} is not 2^{step * power} in base 10^8 with zero padding")
        columns = start[power + 1] - start[power]  # the loop's count
        # The product F * P, F below 10^24 (three limbs) and at least 2^52
        # (above 10^8), has at most used + 3 limbs, columns + 1, and its
        # highest limb that is not zero is limb `used` or above: one of the
        # carry, the last limb and the one before, which the code looks at.
        if columns + 1 < used + 3 or used < columns - 2 or 2 ** FRACTION_BITS < B:
            fail(f"power {power}: the columns do not cover the product")
    print(f"checked: the table as compiled: {len(start) - 1} powers, 2^(16 k) for k = 0 to {len(start) - 2}, "
          "each between zero limbs, and every product's columns")


# --- The differential test --------------------------------------------------

def reference(bits):
    """The exact text of the binary64 value `bits`: its exact value rounded to
    hundredths, half to even, by integer arithmetic on its significand and
    exponent."""
    negative = bits >> 63
    e = (bits >> FRACTION_BITS) & 0x7FF
    fraction = bits & (2 ** FRACTION_BITS - 1)
    if e == 0x7FF:
        return "NaN" if fraction else ("-Inf" if negative else "+Inf")
    s, power = (fraction, 1 - EXPONENT_BIAS - FRACTION_BITS) if e == 0 else \
        (fraction | 2 ** FRACTION_BITS, e - EXPONENT_BIAS - FRACTION_BITS)
    if power >= 0:
        h = s * 2 ** power * 100
    else:
        q, r = divmod(s * 100, 2 ** -power)
        half = 2 ** -power // 2
        h = q + (1 if r > half or (r == half and q % 2 == 1) else 0)
    return ("-" if negative else "") + f"{h // 100}.{h % 100:02d}"


def boundaries():
    """Bit patterns at the edges of every path and exponent."""
    patterns = []
    for e in range(2 ** 11):
        for fraction in (0, 1, 2 ** 51, 2 ** 52 - 2, 2 ** 52 - 1):
            for sign in (0, 1):
                patterns.append(sign << 63 | e << FRACTION_BITS | fraction)
    for text in ("0.125", "0.375", "155.775", "0.005", "0.015", "0.025", "2.675", "1e20", "4503599627370495.5"):
        patterns.append(struct.unpack("<Q", struct.pack("<d", float(text)))[0])
    # Exact ties of hundredths: k / 8 and k / 2^j for small j.
    for j in range(1, 12):
        for k in range(1, 200, 3):
            patterns.append(struct.unpack("<Q", struct.pack("<d", k / 2 ** j))[0])
    return patterns


def differential(facts_program, count, seed):
    generator = random.Random(seed)
    patterns = boundaries()
    patterns += [generator.getrandbits(64) for _ in range(count)]
    # Common-path values, which random bit patterns reach a thirty-second of the time.
    patterns += [generator.randrange(0, 2) << 63 | generator.randrange(1012, 1075) << FRACTION_BITS |
                 generator.getrandbits(FRACTION_BITS) for _ in range(count // 4)]
    began = time.monotonic()
    result = subprocess.run([facts_program, "format"], input="".join(f"{p:x}\n" for p in patterns),
                            check=True, capture_output=True, text=True)
    texts = result.stdout.split("\n")[:-1]
    if len(texts) != len(patterns):
        fail(f"format_facts gave {len(texts)} texts for {len(patterns)} values")
    wrong = [(p, t) for p, t in zip(patterns, texts) if t != reference(p)]
    if wrong:
        p, t = wrong[0]
        fail(f"{len(wrong)} of {len(patterns)} values differ; {p:016x} gives '{t}', not '{reference(p)}'")
    print(f"checked: {len(patterns)} values ({len(patterns) - count - count // 4} at the paths' boundaries, "
          f"{count + count // 4} random) as the exact reference writes them ({time.monotonic() - began:.1f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("part", choices=["symbolic", "differential"])
    parser.add_argument("format_facts", help="the program built from shape/format_facts.cpp")
    parser.add_argument("--count", type=int, default=1_000_000, help="random values for the differential test")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.part == "symbolic":
        symbolic(args.format_facts)
    else:
        differential(args.format_facts, args.count, args.seed)
    print("ok")


if __name__ == "__main__":
    main()

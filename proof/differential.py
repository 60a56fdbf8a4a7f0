#!/usr/bin/env python3
"""Runs FormatArea (through format_check) beside an exact reference on the
edges of every path and on random bit patterns, and fails at the first text
that differs.

  proof/differential.py FORMAT_CHECK [--count N] [--seed S]

The reference is integer arithmetic on the significand and exponent, apart
from the code: a sample, not a proof, of the paths that format_prove does not
reach (the exponent's split and the digits' assembly of integers from 2^63).
"""
import argparse
import random
import struct
import subprocess
import sys
import time

FRACTION_BITS = 52
EXPONENT_BIAS = 1023


def reference(bits):
    """The exact text of the binary64 value `bits`: its exact value rounded to
    hundredths, half to even."""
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


def bits_of(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def around(bits, reach=2):
    """The bit patterns from `reach` below to `reach` above, both signs."""
    return [sign << 63 | (bits + d) for d in range(-reach, reach + 1) if 0 <= bits + d < 2 ** 63
            for sign in (0, 1)]


def boundaries():
    """Bit patterns at the edges of every path, exponent and digit group."""
    patterns = []
    for e in range(2 ** 11):  # every exponent, at both ends of its significands and the middle
        for fraction in (0, 1, 2 ** 51, 2 ** 52 - 2, 2 ** 52 - 1):
            for sign in (0, 1):
                patterns.append(sign << 63 | e << FRACTION_BITS | fraction)
    for p in range(309):  # every power of ten and its neighbours
        patterns += around(bits_of(float(10 ** p)))
    for k in range(1, 39):  # the integer groups of eight: 10^(8k) and 10^(8k) +- 2
        for d in (-2, -1, 1, 2):
            patterns += around(bits_of(float(10 ** (8 * k) + d)), 0)
    for k in range(1, 3):  # the hundredths groups: (10^(8k) +- 2) hundredths
        for d in (-2, -1, 0, 1, 2):
            patterns += around(bits_of((10 ** (8 * k) + d) / 100), 1)
    for text in ("0.125", "0.375", "155.775", "0.005", "0.015", "0.025", "2.675", "1e20", "4503599627370495.5"):
        patterns += around(bits_of(float(text)), 0)
    for j in range(1, 12):  # exact ties of hundredths: k / 2^j
        for k in range(1, 200, 3):
            patterns.append(bits_of(k / 2 ** j))
    return patterns


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("format_check", help="the program built from proof/check.cpp")
    parser.add_argument("--count", type=int, default=1_000_000, help="random bit patterns")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    generator = random.Random(args.seed)
    edges = boundaries()
    patterns = edges + [generator.getrandbits(64) for _ in range(args.count)]
    # Common-path values, which random bit patterns reach a thirty-second of the time.
    patterns += [generator.randrange(0, 2) << 63 | generator.randrange(1012, 1075) << FRACTION_BITS |
                 generator.getrandbits(FRACTION_BITS) for _ in range(args.count // 4)]
    began = time.monotonic()
    result = subprocess.run([args.format_check, "format"], input="".join(f"{p:x}\n" for p in patterns),
                            check=True, capture_output=True, text=True)
    texts = result.stdout.split("\n")[:-1]
    if len(texts) != len(patterns):
        sys.exit(f"FAILED: format_check gave {len(texts)} texts for {len(patterns)} values")
    wrong = [(p, t) for p, t in zip(patterns, texts) if t != reference(p)]
    if wrong:
        p, t = wrong[0]
        sys.exit(f"FAILED: {len(wrong)} of {len(patterns)} values differ; {p:016x} gives '{t}', not '{reference(p)}'")
    print(f"checked: {len(patterns)} values ({len(edges)} at the edges, {len(patterns) - len(edges)} random) as the "
          f"exact reference writes them ({time.monotonic() - began:.1f} s)")
    print("ok")


if __name__ == "__main__":
    main()

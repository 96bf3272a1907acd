"""Where each way of multiplying int32 matrices is exact, from the order and
the range of the entries: what bench/peers states beside each contender,
before its product is checked against tilecalc's C.

- Wrapping int32 arithmetic (tilecalc, numpy's int32, Eigen's int32, FLINT
  modulo 2^32) gives the product modulo 2^32 for any entries.
- A float product of whole numbers is exact while every number in it is a
  whole number that the format holds exactly: |x| <= 2^24 for float32,
  2^53 for float64. Every partial sum of an entry of C, in any order of
  summation, is at most n max|a| max|b| in magnitude, which bounds them all
  (the entries and the products included).
- oneDNN's 8-bit products take entries of 8 bits (u8s8s32: A within a span
  of 256 values, shifted to 0..255 and the shift handed over as A's offset;
  B in -128..127) and, on processors without VNNI, add pairs of products in
  16 bits, which saturate beyond 32767 (oneDNN's own warning); so they are
  stated exact while a pair of products stays within that."""

import dataclasses

FLOAT_MANTISSA_BITS = {"float32": 24, "float64": 53}
INT16_MAX = 2**15 - 1


@dataclasses.dataclass(frozen=True)
class Range:
    """The smallest and largest entry of a matrix."""
    low: int
    high: int

    @property
    def magnitude(self):
        return max(abs(self.low), abs(self.high))


@dataclasses.dataclass(frozen=True)
class Exactness:
    applies: bool  # whether the contender takes such entries at all
    exact: bool
    text: str


def largest_partial_sum(n, a, b):
    """The bound on every partial sum of an entry of A B."""
    return n * a.magnitude * b.magnitude


def float_exactness(kind, n, a, b):
    bits = FLOAT_MANTISSA_BITS[kind]
    bound = largest_partial_sum(n, a, b)
    if bound <= 2**bits:
        return Exactness(True, True, f"exact: partial sums within {bound} <= 2^{bits}")
    return Exactness(True, False, f"not exact: partial sums up to {bound:.3g} > 2^{bits}")


def fits_signed_8(entries):
    return -128 <= entries.low and entries.high <= 127


def eight_bit_exactness(kind, a, b):
    """kind: "u8s8s32" or "s8s8s32"."""
    a_fits = a.high - a.low <= 255 if kind == "u8s8s32" else fits_signed_8(a)
    if not (a_fits and fits_signed_8(b)):
        return Exactness(False, False, "not applicable: entries beyond 8 bits")
    # u8s8s32 multiplies A shifted up by its offset.
    a_largest = a.high - min(a.low, 0) if kind == "u8s8s32" else a.magnitude
    pair = 2 * a_largest * b.magnitude
    if pair <= INT16_MAX:
        return Exactness(True, True, f"exact: 8-bit entries, pairs of products within {pair} <= 32767")
    return Exactness(True, False, f"not exact where 16-bit pairs saturate: up to {pair} > 32767")


def wrapping_exactness():
    return Exactness(True, True, "exact modulo 2^32 for any entries")


def exactness(kind, n, a, b):
    """kind: "int32" (wrapping), "float32", "float64", "u8s8s32", "s8s8s32"."""
    if kind == "int32":
        return wrapping_exactness()
    if kind in FLOAT_MANTISSA_BITS:
        return float_exactness(kind, n, a, b)
    return eight_bit_exactness(kind, a, b)

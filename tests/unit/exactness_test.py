"""The bounds that bench/peers states for each contender's exactness, at
their edges: a float product's largest partial sum against 2^24 and 2^53,
and the 8-bit products' fit and 16-bit pairs."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from exactness import Range, exactness  # noqa: E402

KIT = Range(-10, 10)
FULL = Range(-(2**31), 2**31 - 1)


class FloatProducts(unittest.TestCase):
    def test_exact_up_to_the_mantissa_and_not_one_past_it(self):
        # n max|a| max|b| against 2^24 and 2^53, with the largest magnitude
        # on the negative side, where it is 2^k rather than 2^k - 1.
        cases = [
            ("float32", 2**24 // 100, KIT, KIT, True),
            ("float32", 2**24 // 100 + 1, KIT, KIT, False),
            ("float32", 1, Range(-(2**12), 0), Range(0, 2**12), True),
            ("float32", 1, Range(-(2**12), 0), Range(0, 2**12 + 1), False),
            ("float64", 2**20, Range(-(2**16), 1), Range(-(2**17), 1), True),
            ("float64", 2**20 + 1, Range(-(2**16), 1), Range(-(2**17), 1), False),
        ]
        for kind, n, a, b, exact in cases:
            with self.subTest(kind=kind, n=n, a=a, b=b):
                stated = exactness(kind, n, a, b)
                self.assertTrue(stated.applies)
                self.assertEqual(stated.exact, exact)

    def test_the_kits_entries_at_the_benchmarks_orders_and_full_range_entries(self):
        for n in (500, 3000, 8000):
            with self.subTest(n=n):
                self.assertTrue(exactness("float32", n, KIT, KIT).exact)
                self.assertFalse(exactness("float32", n, FULL, FULL).exact)
                self.assertFalse(exactness("float64", n, FULL, FULL).exact)


class EightBitProducts(unittest.TestCase):
    def test_which_entries_they_take(self):
        cases = [
            ("s8s8s32", Range(-128, 127), Range(-128, 127), True),
            ("s8s8s32", Range(-129, 0), KIT, False),
            ("s8s8s32", KIT, Range(0, 128), False),
            # A is shifted into 0..255 by the offset: any span of 256 values.
            ("u8s8s32", Range(-128, 127), KIT, True),
            ("u8s8s32", Range(-100, 156), KIT, False),
            ("u8s8s32", Range(0, 255), KIT, True),
            ("u8s8s32", KIT, Range(-129, 0), False),
            ("u8s8s32", FULL, FULL, False),
        ]
        for kind, a, b, applies in cases:
            with self.subTest(kind=kind, a=a, b=b):
                self.assertEqual(exactness(kind, 1000, a, b).applies, applies)

    def test_pairs_of_products_within_16_bits(self):
        # u8s8s32 multiplies A shifted up by its offset: -10..10 becomes 0..20.
        self.assertIn("400", exactness("u8s8s32", 1000, KIT, KIT).text)
        self.assertTrue(exactness("u8s8s32", 1000, KIT, KIT).exact)
        self.assertTrue(exactness("s8s8s32", 1000, KIT, KIT).exact)
        self.assertFalse(exactness("u8s8s32", 1000, Range(0, 255), Range(-128, 127)).exact)
        self.assertTrue(exactness("s8s8s32", 1000, Range(-127, 127), Range(-129 // 2, 0)).exact)
        self.assertFalse(exactness("s8s8s32", 1000, Range(-128, 127), Range(-128, 0)).exact)


class WrappingProducts(unittest.TestCase):
    def test_exact_for_any_entries(self):
        self.assertTrue(exactness("int32", 8000, FULL, FULL).exact)


if __name__ == "__main__":
    unittest.main()

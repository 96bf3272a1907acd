"""matcheck against the harness's reference multiply: right products pass,
wrong ones are caught with the first wrong entry named, by the exact check up
to order 512 and by Freivalds' check above it, and files that cannot hold the
operands are refused."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

EXACT_LIMIT = 512
USAGE = ("usage: matcheck SIZE       checks C<SIZE>.bin = A<SIZE>.bin x B<SIZE>.bin\n"
         "       matcheck A B C N    checks the files A, B and C as matrices of order N\n"
         "       matcheck --help | --version\n")


def verified_line(a, b, c, n):
    if n <= EXACT_LIMIT:
        return f"{c} = {a} x {b}: all {n * n} entries checked exactly.\n"
    return (f"{c} = {a} x {b}: Freivalds' check passed 20 random rounds "
            f"(a wrong product passes with probability below 1e-6).\n")


def wrong_line(a, b, c, n, row, column, expected, found):
    method = "exact check" if n <= EXACT_LIMIT else "Freivalds' check, row recomputed exactly"
    return (f"{c} is not {a} x {b}: first wrong entry at row {row}, column {column} (from 0): "
            f"expected {expected}, found {found} ({method}).\n")


def full_range_matrix(n, rng):
    return rng.integers(-2**31, 2**31, size=(n, n), dtype=np.int64).astype(np.int32)


class CheckerCase(kh.KitTestCase):
    def write_operands(self, n, seed, size_text=None, full_range=False):
        """Writes A, B and their right product C; returns the three."""
        rng = np.random.default_rng(seed)
        make = full_range_matrix if full_range else kh.random_matrix
        a, b = make(n, rng), make(n, rng)
        c = kh.reference_multiply(a, b)
        size_text = size_text or str(n)
        for letter, matrix in (("A", a), ("B", b), ("C", c)):
            self.write_matrix(f"{letter}{size_text}.bin", matrix)
        return a, b, c

    def check(self, *args):
        return self.run_program("matcheck", *args, timeout=120)


class RightProducts(CheckerCase):
    def test_right_products_pass_by_the_method_of_their_order(self):
        cases = [(1, False), (2, False), (7, True), (64, False), (512, True), (513, False), (1000, True)]
        for n, full_range in cases:
            with self.subTest(n=n, full_range=full_range):
                self.write_operands(n, seed=n, full_range=full_range)
                result = self.check(str(n))
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(result.text, verified_line(f"A{n}.bin", f"B{n}.bin", f"C{n}.bin", n))
                self.assertEqual(result.stderr, b"")

    def test_known_products(self):
        cases = [
            ("2", [[1, 2], [3, 4]], [[5, 6], [7, 8]], [[19, 22], [43, 50]]),
            ("1", [[65536]], [[65536]], [[0]]),
        ]
        for size_text, a, b, c in cases:
            with self.subTest(size_text=size_text):
                for letter, matrix in (("A", a), ("B", b), ("C", c)):
                    self.write_matrix(f"{letter}{size_text}.bin", matrix)
                self.assertEqual(self.check(size_text).status, 0)

    def test_size_text_names_the_files_as_typed_and_nothing_changes(self):
        self.write_operands(7, seed=3, size_text="007")
        before = self.tree()
        result = self.check("007")
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.text, verified_line("A007.bin", "B007.bin", "C007.bin", 7))
        self.assertEqual(self.tree(), before)

    def test_three_names_and_an_order(self):
        rng = np.random.default_rng(11)
        a, b = kh.random_matrix(600, rng), kh.random_matrix(600, rng)
        self.write_matrix("left", a)
        self.write_matrix("right", b)
        self.write_matrix("product.bin", kh.reference_multiply(a, b))
        result = self.check("left", "right", "product.bin", "600")
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.text, verified_line("left", "right", "product.bin", 600))


class WrongProducts(CheckerCase):
    def test_the_first_wrong_entry_is_named(self):
        # (n, entries changed as (row, column, new value or None for +1), first wrong one)
        cases = [
            ("exact, one entry", 7, [(3, 5, None)], (3, 5)),
            ("exact, first of two", 64, [(40, 2, None), (17, 63, None)], (17, 63)),
            ("exact, last entry", 512, [(511, 511, None)], (511, 511)),
            ("exact, sign bit only", 300, [(123, 45, "sign")], (123, 45)),
            ("Freivalds, one entry", 1000, [(617, 233, None)], (617, 233)),
            ("Freivalds, first of two rows", 1000,
             [(900, 1, None), (450, 999, None), (450, 998, None)], (450, 998)),
            ("Freivalds, last entry", 1000, [(999, 999, None)], (999, 999)),
            # An error of 2^31 is the one a random vector modulo 2^32 misses most often: half the time.
            ("Freivalds, sign bit only", 1000, [(5, 6, "sign")], (5, 6)),
        ]
        for name, n, changes, (row, column) in cases:
            with self.subTest(name):
                _, _, c = self.write_operands(n, seed=n + len(changes))
                wrong = c.copy()
                for r, col, how in changes:
                    wrong[r, col] = np.int32(wrong[r, col] ^ np.int32(-2**31)) if how == "sign" \
                        else np.int32(wrong[r, col] + 1)
                self.write_matrix(f"C{n}.bin", wrong)
                result = self.check(str(n))
                self.assertEqual(result.status, 1, result.stderr)
                expected = wrong_line(f"A{n}.bin", f"B{n}.bin", f"C{n}.bin", n, row, column,
                                      c[row, column], wrong[row, column])
                self.assertEqual(result.text, expected)

    def test_a_product_of_the_wrong_operands_is_rejected(self):
        for n in (200, 700):
            with self.subTest(n=n):
                a, b, _ = self.write_operands(n, seed=n)
                c = kh.reference_multiply(b, a)
                self.write_matrix(f"C{n}.bin", c)
                result = self.check(str(n))
                self.assertEqual(result.status, 1, result.stderr)
                self.assertIn(f"C{n}.bin is not A{n}.bin x B{n}.bin: first wrong entry at row ", result.text)


class HelpAndVersion(CheckerCase):
    def test_help_and_version_answer_on_stdout_and_check_nothing(self):
        version = kh.project_version()
        cases = [
            (["--help"], None),
            (["--help", "5"], None),
            (["5", "--version"], f"matcheck (matkit) {version}\n"),
            (["--version"], f"matcheck (matkit) {version}\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.check(*args)
                self.assertEqual((result.status, result.stderr), (0, b""))
                if expected is None:
                    self.assertTrue(result.text.startswith(USAGE + "\n"), result.text)
                    self.assertIn("Exit status: 0 for a verified product", result.text)
                else:
                    self.assertEqual(result.text, expected)
                self.assertEqual(self.files(), [])


class Refusals(CheckerCase):
    def test_files_that_cannot_hold_the_operands_are_refused(self):
        # (case, file to spoil, its new length in bytes or None to remove it, expected problem)
        n = 5
        full = 4 * n * n

        def wrong_length(name, length):
            return f"{name}: holds {length} bytes, not the {full} of a matrix of order 5"

        def short(name, length):
            return f"{name}: holds {length} bytes, fewer than the {full} of a matrix of order 5"

        cases = [
            ("A missing", "A5.bin", None, "A5.bin: No such file or directory"),
            ("B missing", "B5.bin", None, "B5.bin: No such file or directory"),
            ("C missing", "C5.bin", None, "C5.bin: No such file or directory"),
            ("C one byte short", "C5.bin", full - 1, wrong_length("C5.bin", full - 1)),
            ("C one byte long", "C5.bin", full + 1, wrong_length("C5.bin", full + 1)),
            ("A one row short", "A5.bin", full - 20, short("A5.bin", full - 20)),
            ("B one byte short", "B5.bin", full - 1, short("B5.bin", full - 1)),
            ("C empty", "C5.bin", 0, wrong_length("C5.bin", 0)),
        ]
        for name, spoiled, length, problem in cases:
            with self.subTest(name):
                self.write_operands(n, seed=1)
                if length is None:
                    os.remove(self.path(spoiled))
                else:
                    os.truncate(self.path(spoiled), length)
                result = self.check("5")
                self.assertEqual(result.status, 2)
                self.assertEqual(result.text, "")
                self.assertEqual(result.stderr.decode(), f"matcheck: {problem}\n")

    def test_a_and_b_longer_than_the_order_are_checked_on_their_first_n_n_ints(self):
        # As every multiplier reads them; C must be exactly the product.
        self.write_operands(5, seed=2)
        for name, extra in (("A5.bin", b"\x01" * 8), ("B5.bin", b"\x02" * 3)):
            with open(self.path(name), "ab") as file:
                file.write(extra)
        result = self.check("5")
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.text, "C5.bin = A5.bin x B5.bin: all 25 entries checked exactly.\n")

    def test_a_directory_is_refused(self):
        self.write_operands(3, seed=1)
        os.remove(self.path("B3.bin"))
        os.mkdir(self.path("B3.bin"))
        result = self.check("3")
        self.assertEqual(result.status, 2)
        self.assertEqual(result.stderr.decode(), "matcheck: B3.bin: not a regular file\n")

    def test_an_order_below_one_is_refused(self):
        for args, order in ((["0"], 0), (["x5"], 0), (["A1.bin", "A1.bin", "A1.bin", "-1"], -1)):
            with self.subTest(args=args):
                self.write_matrix("A1.bin", [[1]])
                result = self.check(*args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.stderr.decode(),
                                 f"matcheck: the order must be at least 1, not {order}\n")

    def test_an_unknown_option_is_refused_with_the_usage_and_nothing_read(self):
        self.write_operands(3, seed=1)
        for args, option in ((["-q", "3"], "-q"), (["3", "--verbose"], "--verbose"), (["-"], "-"),
                             (["-h"], "-h")):
            with self.subTest(args=args):
                result = self.check(*args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.text, "")
                self.assertEqual(result.stderr.decode(), f"matcheck: unknown option {option}\n{USAGE}")

    def test_a_wrong_count_of_arguments_shows_the_usage(self):
        for args in ([], ["A", "B"], ["A", "B", "C"], ["A", "B", "C", "1", "2"]):
            with self.subTest(args=args):
                result = self.check(*args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.text, "")
                self.assertEqual(result.stderr.decode(), USAGE)


if __name__ == "__main__":
    unittest.main()

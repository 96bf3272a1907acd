"""matcheck against the harness's reference multiply: right products pass,
wrong ones are caught with the first wrong entry named, by the exact check up
to 512^3 terms and by Freivalds' check above it, on the kit's own files and on
the user's (raw or .npy, of any shape and entry type), and files that cannot
hold the operands are refused."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

EXACT_LIMIT = 512
USAGE = ("usage: matcheck SIZE                    checks C<SIZE>.bin = A<SIZE>.bin x B<SIZE>.bin\n"
         "       matcheck A B C N                 checks the raw files A, B and C as matrices of order N\n"
         "       matcheck [--shape=MxKxN] A B C   checks any three files, raw or .npy\n"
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
            (["-h"], None),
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

    def test_command_lines_that_name_nothing_to_check_show_the_usage(self):
        self.write_operands(3, seed=1)
        self.write_matrix("A1.bin", [[1]])
        cases = [
            (["-q", "3"], "unknown option -q"),
            (["3", "--verbose"], "unknown option --verbose"),
            (["0"], "size 0 is outside 1 to 2147483647"),
            (["x5"], "size x5 is not a number"),
            (["3x"], "size 3x is not a number"),
            (["A1.bin", "A1.bin", "A1.bin", "-1"], "order -1 is outside 1 to 2147483647"),
            (["--shape=3x3x3", "3"], "--shape goes with three paths A B C"),
            (["--shape=3x3", "A", "B", "C"], "shape 3x3 is not MxKxN (as 3000x2000x500)"),
            ([], "no files given"),
            (["A", "B"], "1, 3 or 4 arguments, not 2"),
            (["A", "B", "C", "1", "2"], "1, 3 or 4 arguments, not 5"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                result = self.check(*args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.text, "")
                self.assertEqual(result.stderr.decode(), f"matcheck: {problem}\n{USAGE}")


class UsersFiles(CheckerCase):
    """Paths of raw or .npy files of any shape and entry type."""

    def write_product(self, m, k, n, a_type, b_type, rng, low=-100, high=100):
        a = rng.integers(max(low, np.iinfo(a_type).min), min(high, np.iinfo(a_type).max) + 1, size=(m, k))
        b = rng.integers(max(low, np.iinfo(b_type).min), min(high, np.iinfo(b_type).max) + 1, size=(k, n))
        a, b = a.astype(a_type), b.astype(b_type)
        return a, b, kh.reference_multiply(a, b)

    def test_right_products_of_every_form_pass(self):
        rng = np.random.default_rng(31)
        cases = [
            # shape, A's type, B's type, exact or Freivalds'
            ((3, 5, 7), np.int8, np.int32, "exact"),
            ((1, 3000, 1), np.uint8, np.int16, "exact"),
            ((700, 1, 600), np.int16, np.int8, "exact"),
            ((2000, 700, 300), np.int32, np.uint8, "Freivalds"),
        ]
        for (m, k, n), a_type, b_type, method in cases:
            with self.subTest(shape=(m, k, n), a=a_type.__name__, b=b_type.__name__):
                a, b, c = self.write_product(m, k, n, a_type, b_type, rng)
                np.save(self.path("A.npy"), a)
                np.save(self.path("B.npy"), b)
                np.save(self.path("C.npy"), c)
                result = self.check("A.npy", "B.npy", "C.npy")
                self.assertEqual(result.status, 0, result.stderr)
                if method == "exact":
                    self.assertEqual(result.text, f"C.npy = A.npy x B.npy: all {m * n} entries checked exactly.\n")
                else:
                    self.assertIn("Freivalds' check passed 20 random rounds", result.text)

    def test_raw_files_take_their_shape_from_the_option_or_the_other_file(self):
        rng = np.random.default_rng(32)
        a, b, c = self.write_product(4, 6, 9, np.int32, np.int32, rng)
        self.write_matrix("a.raw", a)
        self.write_matrix("b.raw", b)
        self.write_matrix("c.raw", c)
        np.save(self.path("a.npy"), a)
        for args in (["--shape=4x6x9", "a.raw", "b.raw", "c.raw"], ["--shape", "4x6x9", "a.npy", "b.raw", "c.raw"],
                     ["a.npy", "b.raw", "c.raw"]):
            with self.subTest(args=args):
                result = self.check(*args)
                self.assertEqual(result.status, 0, result.stderr)
        result = self.check("a.raw", "b.raw", "c.raw")
        self.assertEqual(result.status, 2)
        self.assertEqual(result.stderr.decode(), "matcheck: a.raw: its 96 bytes are no square matrix of int32 "
                                                 "entries; give the shape with --shape=MxKxN\n")

    def test_a_wrong_entry_of_a_rectangular_product_is_named(self):
        rng = np.random.default_rng(33)
        for m, k, n in ((30, 40, 50), (3000, 200, 400)):
            with self.subTest(shape=(m, k, n)):
                a, b, c = self.write_product(m, k, n, np.int16, np.int8, rng)
                wrong = c.copy()
                wrong[m - 2, n // 3] += 7
                np.save(self.path("A.npy"), a)
                np.save(self.path("B.npy"), b)
                np.save(self.path("C.npy"), wrong)
                result = self.check("A.npy", "B.npy", "C.npy")
                self.assertEqual(result.status, 1, result.stderr)
                method = "exact check" if m * k * n <= EXACT_LIMIT ** 3 else "Freivalds' check, row recomputed exactly"
                self.assertEqual(result.text, f"C.npy is not A.npy x B.npy: first wrong entry at row {m - 2}, column "
                                              f"{n // 3} (from 0): expected {c[m - 2, n // 3]}, found "
                                              f"{wrong[m - 2, n // 3]} ({method}).\n")

    def test_a_c_that_is_no_product_of_this_shape_is_refused(self):
        rng = np.random.default_rng(34)
        a, b, c = self.write_product(2, 3, 4, np.int32, np.int32, rng)
        np.save(self.path("A.npy"), a)
        np.save(self.path("B.npy"), b)
        np.save(self.path("C8.npy"), c.astype(np.int8))
        np.save(self.path("CT.npy"), c.T.copy())
        self.write_matrix("Craw", c[:, :3])
        np.save(self.path("Bwide.npy"), np.zeros((4, 4), dtype=np.int32))
        cases = [
            (["A.npy", "B.npy", "C8.npy"], "C8.npy: holds int8 entries, and a product has int32 entries"),
            (["A.npy", "B.npy", "CT.npy"], "CT.npy: holds a 4 x 2 matrix, not the 2 x 4 of the product"),
            (["A.npy", "B.npy", "Craw"], "Craw: holds 24 bytes, not the 32 of a 2 x 4 matrix of int32 entries"),
            (["A.npy", "Bwide.npy", "Craw"], "the inner sizes differ: A.npy is 2 x 3 and Bwide.npy is 4 x 4"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                result = self.check(*args)
                self.assertEqual((result.status, result.text), (2, ""))
                self.assertEqual(result.stderr.decode(), f"matcheck: {problem}\n")


if __name__ == "__main__":
    unittest.main()

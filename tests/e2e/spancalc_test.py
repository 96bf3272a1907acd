"""spancalc under the real mpirun: the start line of every process, the
diagonal lines, and the product in C against the reference multiply.

The fast cases run builds of the same source for small orders (10, whose
100 entries split among 3, 4 and 7 processes as the 1000000 of order 1000
do, and 2, with fewer entries than processes); the case of the real program
at order 1000 is labelled slow."""

import os
import socket
import sys
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

HOST = socket.gethostname()


def small_build(order):
    return launch.test_program_path(f"spancalc_order{order}")


def spans(processes, order):
    entries = order * order
    length = entries // processes
    return [(rank, length * rank, entries - 1 if rank == processes - 1 else length * (rank + 1) - 1)
            for rank in range(processes)]


def start_line(rank, first, last):
    return f"Node {rank} initializing, will be working on entries {first} through {last}. \n"


def diagonal_line(rank, entry, value):
    return f"[{HOST}]: Node {rank}, for entry {entry} computed a value of {value}\n"


class SpancalcCase(kh.KitTestCase):
    def names(self, order):
        return f"A{order}.bin", f"B{order}.bin", f"C{order}.bin"

    def multiply(self, processes, order, a, b, c_before=b"", program=None, timeout=60):
        """Runs a successful product and checks everything it prints and writes."""
        name_a, name_b, name_c = self.names(order)
        self.write_matrix(name_a, a)
        self.write_matrix(name_b, b)
        self.write_bytes(name_c, c_before)
        result = self.run_mpi(processes, program or small_build(order), timeout=timeout)
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertEqual(result.stderr, b"")
        product = kh.reference_multiply(a, b)
        expected = []
        for rank, first, last in spans(processes, order):
            expected.append(start_line(rank, first, last))
            expected += [diagonal_line(rank, i, product.flat[i])
                         for i in range(first, last + 1) if i // order == i % order]
        self.assertLineMultiset(result, expected)
        self.assertInRankOrder(result, processes)
        self.assertEqual(len(self.read_bytes(name_c)), 4 * order * order)
        np.testing.assert_array_equal(self.read_matrix(name_c, order), product)
        return product

    def assertInRankOrder(self, result, processes):
        """Each process prints its start line first, then its diagonal lines in
        ascending entry order."""
        for rank in range(processes):
            own = [line for line in result.lines() if f"Node {rank} " in line or f"Node {rank}," in line]
            self.assertTrue(own[0].startswith(f"Node {rank} initializing"), own)
            entries = [int(line.split("entry ")[1].split()[0]) for line in own[1:]]
            self.assertEqual(entries, sorted(entries))


class Spans(SpancalcCase):
    def test_spans_and_diagonal_lines(self):
        rng = np.random.default_rng(1)
        for processes in (1, 3, 4, 7):
            with self.subTest(processes=processes):
                self.multiply(processes, 10, kh.random_matrix(10, rng), kh.random_matrix(10, rng))

    def test_spans_scale_those_of_order_1000(self):
        self.assertEqual(spans(3, 10), [(0, 0, 32), (1, 33, 65), (2, 66, 99)])
        self.assertEqual(spans(7, 10)[-1], (6, 84, 99))

    def test_more_processes_than_entries(self):
        # Every rank but the last gets an empty span; the last computes all.
        rng = np.random.default_rng(2)
        self.multiply(5, 2, kh.random_matrix(2, rng), kh.random_matrix(2, rng))
        self.assertEqual(spans(5, 2), [(0, 0, -1), (1, 0, -1), (2, 0, -1), (3, 0, -1), (4, 0, 3)])


class Products(SpancalcCase):
    def test_products(self):
        rng = np.random.default_rng(3)
        a = kh.random_matrix(10, rng)
        ones = np.ones((10, 10), dtype=np.int32)
        huge = rng.integers(-2**31, 2**31, size=(10, 10), dtype=np.int64).astype(np.int32)
        cases = [
            ("identity B gives A", a, np.eye(10, dtype=np.int32), a),
            ("all ones give the order", ones, ones, np.full((10, 10), 10, dtype=np.int32)),
            ("2^16 squared wraps to 0", np.full((10, 10), 65536, dtype=np.int32), ones * 65536,
             np.zeros((10, 10), dtype=np.int32)),
            ("full-range entries wrap", huge, huge[::-1].copy(), None),
        ]
        for name, a_case, b_case, expected in cases:
            with self.subTest(name):
                product = self.multiply(3, 10, a_case, b_case)
                if expected is not None:
                    np.testing.assert_array_equal(product, expected)

    def test_c_ends_exactly_one_matrix_long(self):
        rng = np.random.default_rng(4)
        for name, c_before in [("empty", b""), ("shorter", b"\x01" * 399), ("longer", b"\xff" * 1000)]:
            with self.subTest(name):
                self.multiply(4, 10, kh.random_matrix(10, rng), kh.random_matrix(10, rng), c_before)


class Refusals(SpancalcCase):
    def test_files_that_cannot_serve(self):
        """One line names the file; nothing is printed on stdout, nothing in
        the directory changes, mpirun's status is nonzero."""
        matrix = np.arange(100, dtype=np.int32).reshape(10, 10)
        full = matrix.astype("<i4").tobytes()
        cases = [
            ("A missing", {"B10.bin": full, "C10.bin": b"old"}, "A10.bin: No such file or directory"),
            ("A first of all missing", {}, "A10.bin: No such file or directory"),
            ("B missing", {"A10.bin": full, "C10.bin": b"old"}, "B10.bin: No such file or directory"),
            ("A short", {"A10.bin": full[:-1], "B10.bin": full, "C10.bin": b"old"},
             "A10.bin: holds 399 bytes, fewer than the 400 of a matrix of order 10"),
            ("B short", {"A10.bin": full, "B10.bin": b"", "C10.bin": b"old"},
             "B10.bin: holds 0 bytes, fewer than the 400 of a matrix of order 10"),
            ("C missing", {"A10.bin": full, "B10.bin": full},
             "C10.bin: No such file or directory (it is not created here: rawfill C 10 makes one)"),
            ("C a directory", {"A10.bin": full, "B10.bin": full, "C10.bin": "directory"},
             "C10.bin: Is a directory"),
            # Opens for writing, but has no length to set.
            ("C a pipe", {"A10.bin": full, "B10.bin": full, "C10.bin": "pipe"}, "C10.bin: not a regular file"),
        ]
        for name, files, message in cases:
            with self.subTest(name):
                self.make_files(files)
                before = self.tree()
                result = self.run_mpi(3, small_build(10), timeout=30)
                self.assertNotEqual(result.status, 0)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.own_lines(result, "spancalc"), [f"spancalc: {message}"], result.stderr.decode())
                self.assertEqual(self.tree(), before)

    def make_files(self, files):
        self.fresh_directory()
        for name, data in files.items():
            if data == "directory":
                os.mkdir(self.path(name))
            elif data == "pipe":
                os.mkfifo(self.path(name))
            else:
                self.write_bytes(name, data)



class FailuresUnderWay(SpancalcCase):
    def test_a_process_that_cannot_write_ends_every_span(self):
        """C on a filesystem with room for two pages: two processes write
        their first entries, the others fail at theirs and tell every
        process, so the run ends within seconds rather than minutes."""
        n = 1000
        full = self.beside_a_small_filesystem(n, "AB", size="256k", room=2 * 4096)
        self.assertEveryRunEndsSoon("spancalc", n, 8, full, 1,
                                    lambda: self.write_bytes(os.path.join(full, f"C{n}.bin"), b""))


class Order1000(SpancalcCase):
    def test_seven_processes(self):
        rng = np.random.default_rng(1000)
        # About 2 x 10^9 single-int reads: minutes on many cores, much longer on two.
        self.multiply(7, 1000, kh.random_matrix(1000, rng), kh.random_matrix(1000, rng),
                      program="spancalc", timeout=5000)


if __name__ == "__main__":
    unittest.main()

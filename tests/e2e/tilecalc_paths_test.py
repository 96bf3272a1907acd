"""tilecalc on the user's own files, under the real mpirun: products of every
kind of rectangular shape on 1 to 9 processes, numpy's .npy files of every
entry type and header version that numpy itself writes, raw files with and
without --shape, paths in other directories and with blanks, and the
refusals, each of which leaves every file as it was. Every product is
compared with numpy's int64 product reduced modulo 2^32."""

import json
import os
import re
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

# A row times a column, a column times a row, a depth of one, fewer rows or
# columns than processes (empty tiles), a single entry, and some of each size.
SHAPES = [(1, 300, 1), (200, 1, 150), (37, 1, 41), (2, 50, 3), (1, 1, 1), (130, 77, 9), (9, 260, 700), (600, 5, 2)]
PROCESS_COUNTS = [1, 2, 3, 4, 6, 9]
TYPES = [np.int8, np.uint8, np.int16, np.int32]


def grid_for(m, n, processes):
    """The grid tilecalc takes: the factoring rows x columns of the count for
    which m / rows + n / columns is least; in a tie the squarer, then the one
    of more rows."""
    factorings = [(rows, processes // rows) for rows in range(processes, 0, -1) if processes % rows == 0]
    return min(factorings, key=lambda f: (m * f[1] + n * f[0], abs(f[0] - f[1]), -f[0]))


def extent(n, parts):
    small, large = n // parts, -(-n // parts)
    return str(small) if small == large else f"{small} to {large}"


def report_pattern(names, shape, processes):
    m, k, n = shape
    rows, columns = grid_for(m, n, processes)
    a, b, c = names
    return [
        re.escape(f"{c} = {a} x {b}, {m} x {k} by {k} x {n}"),
        re.escape(f"grid of {rows} x {columns} processes on 1 host, tiles of {extent(m, rows)} rows by "
                  f"{extent(n, columns)} columns"),
        r"read \d+\.\d{3} s, multiply with communication \d+\.\d{3} s, write \d+\.\d{3} s",
        r"\d+\.\d\d Gop/s in the multiply, \d+\.\d\d per process \(.* kernel.*\)",
    ]


def random_of(dtype, shape, rng):
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, size=shape, endpoint=True, dtype=np.int64).astype(dtype)


class PathsCase(kh.KitTestCase):
    def assertReport(self, result, names, shape, processes):
        """The report's four lines, after any progress of a long multiply."""
        self.assertEqual((result.status, result.stderr), (0, b""), result.stderr.decode())
        lines = [line for line in result.text.splitlines() if not line.startswith("panels done: ")]
        patterns = report_pattern(names, shape, processes)
        self.assertEqual(len(lines), len(patterns), result.text)
        for line, pattern in zip(lines, patterns):
            self.assertRegex(line, f"^{pattern}$")

    def assertNpyProduct(self, path, expected):
        c = np.load(path)
        self.assertEqual((c.dtype, c.shape), (np.dtype("<i4"), expected.shape))
        np.testing.assert_array_equal(c, expected)

    def tilecalc(self, processes, *args, timeout=60):
        return launch.run_command(launch.mpirun_command(processes, "tilecalc", *args), self.dir, timeout=timeout)


class Products(PathsCase):
    def test_rectangular_products_on_every_process_count(self):
        """A of one entry type as .npy, B raw with --shape or .npy of
        another, C as .npy or raw: side by side, each run in its own
        directory."""
        rng = np.random.default_rng(41)
        runs = []
        for index, (m, k, n) in enumerate(SHAPES):
            a = random_of(TYPES[index % 4], (m, k), rng)
            b = random_of(TYPES[(index + 1) % 4], (k, n), rng)
            product = kh.reference_multiply(a, b)
            for processes in PROCESS_COUNTS:
                directory = self.path(f"run{index}-{processes}")
                os.mkdir(directory)
                np.save(os.path.join(directory, "A.npy"), a)
                if processes % 2:
                    b.astype("<i4").tofile(os.path.join(directory, "B.bin"))
                    args = [f"--shape={m}x{k}x{n}", "A.npy", "B.bin", "C.bin"]
                else:
                    np.save(os.path.join(directory, "B.npy"), b)
                    args = ["A.npy", "B.npy", "C.npy"]
                runs.append(((m, k, n), processes, directory, args, product))

        cores = kh.CoreBudget(launch.mpi_slots())

        def run(case):
            _, processes, directory, args, _ = case
            with cores.taken(processes):
                return launch.run_command(launch.mpirun_command(processes, "tilecalc", *args), directory, timeout=120)

        with ThreadPoolExecutor(max_workers=launch.mpi_slots()) as pool:
            results = list(pool.map(run, runs))
        for (shape, processes, directory, args, product), result in zip(runs, results):
            with self.subTest(shape=shape, processes=processes):
                self.assertReport(result, args[-3:], shape, processes)
                c_path = os.path.join(directory, args[-1])
                if c_path.endswith(".npy"):
                    self.assertNpyProduct(c_path, product)
                else:
                    c = np.fromfile(c_path, dtype="<i4")
                    np.testing.assert_array_equal(c.reshape(product.shape), product)

    def test_npy_files_of_every_type_and_header_version(self):
        """Files that numpy writes itself, entries at the edges of their types."""
        rng = np.random.default_rng(42)
        for version in ((1, 0), (2, 0), (3, 0)):
            for a_type, b_type in ((np.int8, np.int8), (np.uint8, np.int16), (np.int16, np.int32), (np.int32, np.uint8)):
                with self.subTest(version=version, a=a_type.__name__, b=b_type.__name__):
                    a, b = random_of(a_type, (70, 45), rng), random_of(b_type, (45, 33), rng)
                    a[0, :2] = np.iinfo(a_type).min, np.iinfo(a_type).max
                    b[-1, -2:] = np.iinfo(b_type).max, np.iinfo(b_type).min
                    for name, matrix in (("A.npy", a), ("B.npy", b)):
                        with open(self.path(name), "wb") as file:
                            np.lib.format.write_array(file, matrix, version=version)
                    result = self.tilecalc(3, "A.npy", "B.npy", "C.npy")
                    self.assertReport(result, ("A.npy", "B.npy", "C.npy"), (70, 45, 33), 3)
                    self.assertNpyProduct(self.path("C.npy"), kh.reference_multiply(a, b))

    def test_raw_files_take_their_shape_from_the_option_the_other_file_or_their_square(self):
        rng = np.random.default_rng(43)
        a, b = random_of(np.int32, (12, 5), rng), random_of(np.int32, (5, 8), rng)
        square_a, square_b = random_of(np.int32, (9, 9), rng), random_of(np.int32, (9, 9), rng)
        for name, matrix in (("a.raw", a), ("b.raw", b), ("sa", square_a), ("sb", square_b)):
            matrix.astype("<i4").tofile(self.path(name))
        np.save(self.path("a.npy"), a)
        np.save(self.path("b.npy"), b)
        cases = [
            (["--shape=12x5x8", "a.raw", "b.raw", "c.raw"], (12, 5, 8)),
            (["--shape", "12x5x8", "a.npy", "b.raw", "c.raw"], (12, 5, 8)),
            (["a.npy", "b.raw", "c.raw"], (12, 5, 8)),
            (["a.raw", "b.npy", "c.raw"], (12, 5, 8)),
            (["sa", "sb", "c.raw"], (9, 9, 9)),
        ]
        for args, shape in cases:
            with self.subTest(args=args):
                result = self.tilecalc(2, *args)
                self.assertReport(result, args[-3:], shape, 2)
                inputs = [np.fromfile(self.path(p), "<i4") if not p.endswith(".npy") else np.load(self.path(p))
                          for p in args[-3:-1]]
                expected = kh.reference_multiply(inputs[0].reshape(shape[:2]), inputs[1].reshape(shape[1:]))
                np.testing.assert_array_equal(np.fromfile(self.path("c.raw"), "<i4").reshape(expected.shape),
                                              expected)

    def test_paths_in_other_directories_and_with_blanks(self):
        rng = np.random.default_rng(44)
        a, b = random_of(np.int16, (20, 30), rng), random_of(np.int8, (30, 10), rng)
        for directory in ("my inputs", "the output"):
            os.mkdir(self.path(directory))
        np.save(self.path("my inputs/left matrix.npy"), a)
        np.save(self.path("my inputs/right.npy"), b)
        os.mkdir(self.path("work"))
        args = [os.path.join(self.dir, "my inputs", "left matrix.npy"), "../my inputs/right.npy",
                "../the output/C product.npy"]
        result = launch.run_command(launch.mpirun_command(4, "tilecalc", *args), self.path("work"), timeout=60)
        self.assertReport(result, args, (20, 30, 10), 4)
        self.assertNpyProduct(self.path("the output/C product.npy"), kh.reference_multiply(a, b))
        self.assertEqual(os.listdir(self.path("the output")), ["C product.npy"])

    def test_the_json_record_names_the_shapes_and_types(self):
        rng = np.random.default_rng(45)
        np.save(self.path("A.npy"), random_of(np.int8, (30, 20), rng))
        np.save(self.path("B.npy"), random_of(np.int16, (20, 5), rng))
        result = self.tilecalc(3, "--report=json", "A.npy", "B.npy", "C.npy")
        self.assertEqual(result.status, 0, result.stderr.decode())
        record = json.loads(result.text)
        self.assertEqual((record["order"], record["a"], record["b"], record["c"]),
                         (None, {"path": "A.npy", "rows": 30, "columns": 20, "dtype": "int8"},
                          {"path": "B.npy", "rows": 20, "columns": 5, "dtype": "int16"},
                          {"path": "C.npy", "rows": 30, "columns": 5, "dtype": "int32"}))
        self.assertEqual(record["grid"], dict(zip(("rows", "columns"), grid_for(30, 5, 3))))


class Refusals(PathsCase):
    def test_files_that_make_no_product_are_refused_and_nothing_changes(self):
        rng = np.random.default_rng(46)
        a = random_of(np.int32, (4, 3), rng)
        np.save(self.path("A.npy"), a)
        np.save(self.path("B.npy"), random_of(np.int32, (3, 5), rng))
        np.save(self.path("Bwrong.npy"), random_of(np.int32, (4, 5), rng))
        np.save(self.path("float.npy"), np.zeros((3, 5)))
        np.save(self.path("wide.npy"), np.zeros((3, 5), dtype=np.int64))
        np.save(self.path("u16.npy"), np.zeros((3, 5), dtype=np.uint16))
        np.save(self.path("vector.npy"), np.zeros(3, dtype=np.int32))
        np.save(self.path("fortran.npy"), np.asfortranarray(random_of(np.int32, (3, 5), rng)))
        np.save(self.path("big.npy"), random_of(np.int32, (3, 5), rng).astype(">i4"))
        garbled = b"{'descr': <i4}\n"
        self.write_bytes("garbled.npy", b"\x93NUMPY\x01\x00" + len(garbled).to_bytes(2, "little") + garbled)
        with open(self.path("B.npy"), "rb") as whole:
            self.write_bytes("short.npy", whole.read()[:-4])
        self.write_bytes("b.raw", b"\0" * 60)
        self.write_bytes("odd.raw", b"\0" * 64)
        os.symlink("A.npy", self.path("link to A.npy"))
        cases = [
            (["A.npy", "Bwrong.npy", "C.npy"], "the inner sizes differ: A.npy is 4 x 3 and Bwrong.npy is 4 x 5"),
            (["--shape=4x3x6", "A.npy", "b.raw", "C.npy"], "b.raw: holds 60 bytes, not the 72 of a 3 x 6 matrix of "
                                                           "int32 entries"),
            (["--shape=4x4x5", "A.npy", "B.npy", "C.npy"], "A.npy: holds a 4 x 3 matrix, not the 4 x 4 of --shape"),
            (["odd.raw", "B.npy", "C.npy"], "odd.raw: its 64 bytes are not whole rows of 3 int32 entries (as the 3 "
                                            "rows of B.npy need); give the shape with --shape=MxKxN"),
            (["A.npy", "float.npy", "C.npy"], "float.npy: holds entries of type '<f8'; the kit takes int8 ('|i1'), "
                                              "uint8 ('|u1'), int16 ('<i2') and int32 ('<i4')"),
            (["A.npy", "wide.npy", "C.npy"], "wide.npy: holds entries of type '<i8'; the kit takes int8 ('|i1'), "
                                             "uint8 ('|u1'), int16 ('<i2') and int32 ('<i4')"),
            (["A.npy", "u16.npy", "C.npy"], "u16.npy: holds entries of type '<u2'; the kit takes int8 ('|i1'), "
                                            "uint8 ('|u1'), int16 ('<i2') and int32 ('<i4')"),
            (["A.npy", "vector.npy", "C.npy"], "vector.npy: holds an array of shape (3,), not a matrix; save it "
                                               "two-dimensional, as a.reshape(1, -1) or a.reshape(-1, 1)"),
            (["A.npy", "fortran.npy", "C.npy"], "fortran.npy: is stored in Fortran order; save it in C order, as "
                                                "numpy.ascontiguousarray(a)"),
            (["A.npy", "big.npy", "C.npy"], "big.npy: holds big-endian entries (>i4); save them little-endian, as "
                                            "a.astype('<i4')"),
            (["A.npy", "garbled.npy", "C.npy"], "garbled.npy: its .npy header does not parse"),
            (["A.npy", "short.npy", "C.npy"], "short.npy: its data end after 56 of the 60 bytes that its shape "
                                              "(3, 5) needs"),
            (["A.npy", "B.npy", "./A.npy"], "./A.npy: is the same file as A.npy, which the run reads"),
            (["A.npy", "B.npy", "link to A.npy"], "link to A.npy: is the same file as A.npy, which the run reads"),
            (["A.npy", "missing.npy", "C.npy"], "missing.npy: No such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                before = self.tree()
                result = self.tilecalc(3, *args)
                self.assertEqual(result.status, 1, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.own_lines(result, "tilecalc"), [f"tilecalc: {message}"])
                self.assertEqual(self.tree(), before)

    def test_command_lines_of_paths_that_cannot_be_run(self):
        usage = "mpirun -np N tilecalc [--report=text|json] [--repeat=R] SIZE | [--shape=MxKxN] A B C"
        cases = [
            (["A.npy", "B.npy"], f"one size or three paths, not 2 arguments; usage: {usage}"),
            (["--shape=3x4", "A", "B", "C"], "shape 3x4 is not MxKxN (as 3000x2000x500)"),
            (["--shape=3x0x4", "A", "B", "C"], "shape 3x0x4: side 0 is outside 1 to 2147483647"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.tilecalc(2, *args)
                self.assertEqual(result.status, 2, result.stderr.decode())
                self.assertEqual(self.own_lines(result, "tilecalc"), [f"tilecalc: {message}"])
                self.assertEqual(self.files(), [])


class Huge(PathsCase):
    def test_a_product_of_more_than_2_31_entries(self):
        """70000 x 2 by 2 x 31000: a C of 2.17 * 10^9 entries, 8.7 GB,
        checked at sampled entries against the product computed here."""
        m, k, n = 70000, 2, 31000
        if kh.free_bytes(self.dir) < 4 * m * n + (1 << 30):
            self.skipTest("needs 9.7 GB of free disk")
        rng = np.random.default_rng(47)
        a = random_of(np.int32, (m, k), rng)
        b = random_of(np.int32, (k, n), rng)
        np.save(self.path("A.npy"), a)
        b.astype("<i4").tofile(self.path("B.bin"))
        result = self.tilecalc(4, f"--shape={m}x{k}x{n}", "A.npy", "B.bin", "C.npy", timeout=1200)
        self.assertReport(result, ("A.npy", "B.bin", "C.npy"), (m, k, n), 4)
        c = np.load(self.path("C.npy"), mmap_mode="r")
        self.assertEqual((c.dtype, c.shape), (np.dtype("<i4"), (m, n)))
        rows = np.concatenate([[0, m - 1], rng.integers(0, m, 200)])
        columns = np.concatenate([[n - 1, 0], rng.integers(0, n, 200)])
        expected = kh.reference_multiply(a[rows], b[:, columns])
        np.testing.assert_array_equal(c[rows][:, columns], expected)


if __name__ == "__main__":
    unittest.main()

"""The Python module matkit of the build, under /usr/bin/python3: matmul
exact on every entry type at the edges of its range, on shapes of every
kind and on arrays whose entries do not lie in rows (views, transposes,
Fortran order, byte-swapped), on any count of threads, without the GIL; and
its errors. The cases run in an interpreter of their own, in the
environment that loads the build's library (kit.launch.python_environment)."""

import os
import subprocess
import sys
import threading
import time
import unittest

from kit import launch

CHILD = "KIT_PYTHON_TEST_CHILD"

if os.environ.get(CHILD) != "1":
    environment = launch.python_environment()
    environment[CHILD] = "1"
    sys.exit(subprocess.run([sys.executable, __file__, *sys.argv[1:]], env=environment, timeout=600).returncode)

import numpy as np  # noqa: E402

import matkit  # noqa: E402

TYPES = [np.int8, np.uint8, np.int16, np.uint16, np.int32]


def reference(a, b):
    return ((a.astype(np.int64) @ b.astype(np.int64)) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)


def random_of(dtype, shape, rng):
    info = np.iinfo(dtype)
    values = rng.integers(info.min, info.max, size=shape, endpoint=True, dtype=np.int64)
    values.flat[0], values.flat[-1] = info.min, info.max
    return values.astype(dtype)


def misaligned(array):
    """A copy of `array` whose entries start one byte off their alignment."""
    raw = np.zeros(array.nbytes + 1, dtype=np.uint8)
    copy = np.frombuffer(raw.data, dtype=array.dtype, count=array.size, offset=1).reshape(array.shape)
    copy[...] = array
    assert not copy.flags.aligned
    return copy


class Matmul(unittest.TestCase):
    def assertProduct(self, c, a, b):
        self.assertEqual(c.dtype, np.dtype(np.int32))
        self.assertTrue(c.flags.c_contiguous)
        np.testing.assert_array_equal(c, reference(a, b))

    def test_every_pair_of_types_over_their_whole_ranges(self):
        rng = np.random.default_rng(71)
        for a_type in TYPES:
            for b_type in TYPES:
                with self.subTest(a=a_type.__name__, b=b_type.__name__):
                    a, b = random_of(a_type, (33, 47), rng), random_of(b_type, (47, 21), rng)
                    self.assertProduct(matkit.matmul(a, b), a, b)

    def test_shapes_of_every_kind(self):
        rng = np.random.default_rng(72)
        for shape in [(1, 1, 1), (1, 900, 1), (700, 1, 600), (3, 5, 1000), (1000, 2, 3), (513, 257, 129)]:
            with self.subTest(shape=shape):
                m, k, n = shape
                a, b = random_of(np.int32, (m, k), rng), random_of(np.int16, (k, n), rng)
                self.assertProduct(matkit.matmul(a, b), a, b)

    def test_empty_sides_give_numpy_s_empty_or_zero_product(self):
        for a_shape, b_shape in [((0, 4), (4, 3)), ((4, 0), (0, 3)), ((4, 3), (3, 0))]:
            with self.subTest(a=a_shape, b=b_shape):
                a, b = np.ones(a_shape, dtype=np.int8), np.ones(b_shape, dtype=np.int8)
                self.assertProduct(matkit.matmul(a, b), a, b)

    def test_arrays_whose_entries_do_not_lie_in_rows(self):
        rng = np.random.default_rng(73)
        whole = random_of(np.int32, (90, 80), rng)
        other = random_of(np.int16, (80, 90), rng)
        cases = [
            ("a row slice", whole[10:50], other),
            ("every other column", whole[:, ::2], other[::2]),
            ("reversed rows", whole[::-1], other),
            ("reversed columns", whole[:, ::-1], other),
            ("a transpose", other.T, whole.T.copy()),
            ("Fortran order", np.asfortranarray(whole), other),
            ("big-endian entries", whole.astype(">i4"), other.astype(">i2")),
            ("a column block of a wider array", whole[:, 7:47], other[7:47]),
            ("a broadcast row", np.broadcast_to(whole[0], (5, 80)), other),
            ("entries off their alignment", misaligned(whole), other),
        ]
        for name, a, b in cases:
            with self.subTest(name):
                self.assertProduct(matkit.matmul(a, b), a, b)
        self.assertEqual(whole[0, 0], np.iinfo(np.int32).min, "the inputs were changed")

    def test_any_count_of_threads_gives_the_same_product(self):
        rng = np.random.default_rng(74)
        a, b = random_of(np.int32, (1100, 300), rng), random_of(np.int32, (300, 1030), rng)
        expected = reference(a, b)
        for threads in (None, 1, 2, 3, 64, np.int64(5)):
            with self.subTest(threads=threads):
                np.testing.assert_array_equal(matkit.matmul(a, b, threads=threads), expected)

    def test_the_product_runs_without_the_gil(self):
        # While one thread multiplies, another goes on counting.
        rng = np.random.default_rng(75)
        a, b = random_of(np.int32, (1500, 1500), rng), random_of(np.int32, (1500, 1500), rng)
        counts, done = [], threading.Event()

        def count():
            while not done.is_set():
                counts.append(time.perf_counter())

        counter = threading.Thread(target=count)
        started = time.perf_counter()
        counter.start()
        matkit.matmul(a, b, threads=1)
        ended = time.perf_counter()
        done.set()
        counter.join()
        during = [t for t in counts if started < t < ended]
        self.assertGreater(len(during), 1000, f"the counter ran {len(during)} times in {ended - started:.3f} s")

    def test_errors_name_what_is_wrong(self):
        a = np.ones((3, 4), dtype=np.int32)
        cases = [
            (ValueError, "the inner sizes differ: a is 3 x 4 and b is 3 x 4", (a, a), {}),
            (ValueError, "a has 1 dimension, not 2", (np.ones(4, dtype=np.int32), a), {}),
            (ValueError, "b has 3 dimensions, not 2", (a, np.ones((4, 2, 2), dtype=np.int32)), {}),
            (TypeError, "b has entries of type float64; matkit takes int8, uint8, int16, uint16 and int32",
             (a, np.ones((4, 2))), {}),
            (TypeError, "a has entries of type int64; matkit takes int8, uint8, int16, uint16 and int32",
             (a.astype(np.int64), a.T), {}),
            (TypeError, "a has entries of type uint32; matkit takes int8, uint8, int16, uint16 and int32",
             (a.astype(np.uint32), a.T), {}),
            (TypeError, "a is a list, not a numpy array", ([[1, 2]], a), {}),
            (ValueError, "threads is 0, not a count from 1 to 2147483647", (a, a.T), {"threads": 0}),
            (ValueError, "threads is 4294967296, not a count from 1 to 2147483647", (a, a.T), {"threads": 2 ** 32}),
            (ValueError, "threads is 2.0, not a count from 1 to 2147483647", (a, a.T), {"threads": 2.0}),
        ]
        for error, message, args, options in cases:
            with self.subTest(message):
                with self.assertRaises(error) as raised:
                    matkit.matmul(*args, **options)
                self.assertEqual(str(raised.exception), message)

    def test_a_forced_route_that_cannot_be_followed_raises_the_library_s_line(self):
        os.environ["MATKIT_KERNEL"] = "avx9"
        self.addCleanup(os.environ.pop, "MATKIT_KERNEL")
        with self.assertRaises(RuntimeError) as raised:
            matkit.matmul(np.ones((2, 2), dtype=np.int8), np.ones((2, 2), dtype=np.int8))
        self.assertTrue(str(raised.exception).startswith("MATKIT_KERNEL=avx9 names no kernel"), raised.exception)

    def test_version_and_threads(self):
        self.assertRegex(matkit.version(), r"^\d+\.\d+\.\d+$")
        self.assertEqual(matkit.default_threads(), len(os.sched_getaffinity(0)))


if __name__ == "__main__":
    unittest.main()

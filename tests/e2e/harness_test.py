"""The harness itself: the mpirun flags that kit.launch chooses and the
reference multiply that the tests of the multipliers trust."""

import os
import sys
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402


def plain_multiply(a, b):
    n = len(a)
    c = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in range(n):
            total = sum(int(a[i][k]) * int(b[k][j]) for k in range(n)) & 0xFFFFFFFF
            c[i][j] = total - (1 << 32) if total >= 1 << 31 else total
    return c


class ReferenceMultiply(unittest.TestCase):
    def test_against_a_plain_loop(self):
        rng = np.random.default_rng(7)
        cases = [
            ("small", kh.random_matrix(5, rng)),
            ("wrapping", rng.integers(-2**31, 2**31, size=(6, 6), dtype=np.int64).astype(np.int32)),
        ]
        for name, a in cases:
            with self.subTest(name):
                b = a[::-1].copy()
                self.assertEqual(kh.reference_multiply(a, b).tolist(), plain_multiply(a.tolist(), b.tolist()))

    def test_examples(self):
        a = np.array([[1, 2], [3, 4]], dtype=np.int32)
        b = np.array([[5, 6], [7, 8]], dtype=np.int32)
        self.assertEqual(kh.reference_multiply(a, b).tolist(), [[19, 22], [43, 50]])
        big = np.array([[65536]], dtype=np.int32)
        self.assertEqual(kh.reference_multiply(big, big).tolist(), [[0]])


class MpirunFlags(unittest.TestCase):
    def test_root_and_oversubscription_flags_only_when_needed(self):
        slots = launch.mpi_slots()
        within = launch.mpirun_flags(slots)
        beyond = launch.mpirun_flags(slots + 1)
        if launch.mpi_family() == launch.OPEN_MPI:
            self.assertEqual("--allow-run-as-root" in within, os.geteuid() == 0)
            self.assertNotIn("--oversubscribe", within)
            self.assertIn("--oversubscribe", beyond)
        else:
            self.assertEqual(within, launch.sanitizer_flags())
            self.assertEqual(beyond, ["-genv", "LD_PRELOAD", launch.yield_when_idle_library(),
                                      *launch.sanitizer_flags()])
            self.assertTrue(os.path.isfile(launch.yield_when_idle_library()), launch.yield_when_idle_library())

    def test_the_real_mpirun_starts_more_processes_than_cores(self):
        """Each with its own rank in the family's variable."""
        processes = launch.mpi_slots() + 1
        variable = launch.rank_variable()
        result = launch.run_command(launch.mpirun_command(processes, "/bin/sh", "-c", f'echo "up ${variable}"'),
                                    cwd="/tmp", timeout=60)
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertCountEqual(result.lines(), [f"up {rank}\n" for rank in range(processes)])


if __name__ == "__main__":
    unittest.main()

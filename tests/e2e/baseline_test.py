"""The kit on processors older than this one, under Debian's qemu-user: every
program of the package starts and ends on its own terms on a baseline x86-64
processor (Nehalem: no AVX at all), with no instruction outside a kernel
route that the dispatch guards; and tilecalc there and on one with AVX2 but
no AVX-512 (Haswell) takes the route that processor runs, names it, and
gives the exact product."""

import os
import platform
import shutil
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

QEMU = shutil.which("qemu-x86_64")
PROGRAMS = ["rawfill", "eyefill", "textfill", "pairfill", "cellfarm", "rowfarm", "spancalc", "tilecalc", "intpeek",
            "matcheck"]
# What qemu says when the program it runs dies of a signal.
QEMU_SIGNAL = b"uncaught target signal"


def machine_problem():
    if platform.machine() != "x86_64":
        return "qemu-x86_64 emulates older processors of this architecture only"
    if QEMU is None:
        return "qemu-x86_64 is not installed (Debian's qemu-user)"
    # The sanitizers' shadow memory does not fit the emulator's address space.
    libraries = subprocess.run(["ldd", kh.program_path("tilecalc")], capture_output=True, text=True).stdout
    if "libasan" in libraries:
        return "a sanitizer build does not run under qemu-x86_64"
    return None


class OlderProcessors(kh.KitTestCase):
    def on(self, cpu, program, *args, timeout=120):
        return kh.run_command([QEMU, "-cpu", cpu, kh.program_path(program), *args], self.dir, timeout=timeout)

    def test_every_program_runs_on_a_baseline_processor(self):
        # Without arguments each refuses or shows its usage, after its start
        # (MPI_Init and all) has run.
        for program in PROGRAMS:
            result = self.on("Nehalem", program)
            self.assertGreaterEqual(result.status, 0, program)
            self.assertNotIn(QEMU_SIGNAL, result.stderr, program)

    def test_tilecalc_takes_the_route_of_the_processor(self):
        n = 130
        rng = np.random.default_rng(23)
        a = rng.integers(-2**31, 2**31, size=(n, n), dtype=np.int64).astype(np.int32)
        b = rng.integers(-2**31, 2**31, size=(n, n), dtype=np.int64).astype(np.int32)
        self.write_matrix(f"A{n}.bin", a)
        self.write_matrix(f"B{n}.bin", b)
        for cpu, kernel in (("Nehalem", "portable kernel"), ("Haswell", "AVX2 kernel")):
            with self.subTest(cpu=cpu):
                result = self.on(cpu, "tilecalc", str(n))
                self.assertEqual(result.status, 0, result.stderr.decode())
                self.assertTrue(result.lines()[-1].endswith(f" per process ({kernel})\n"), result.text)
                np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))
                os.remove(self.path(f"C{n}.bin"))


if __name__ == "__main__":
    kh.main_unless(machine_problem(), "baseline")

"""libmatkit as other programs use it: the product of blocks in memory on
communicators split from MPI_COMM_WORLD, under the real mpirun, for shapes,
types and process counts of a table, with each rank's block checked against
the product of the formulas that fill it (tests/library_blocks_check.cpp);
an error of one rank returned alike by all; the examples of examples/,
built against the library installed into a prefix of the test's own, by
CMake's find_package and by pkg-config, and run; and the Python module's
product over an mpi4py communicator."""

import os
import re
import shutil
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

CMAKE = os.environ.get("KIT_CMAKE", "cmake")
BUILD_DIR = os.path.join(launch.BIN_DIR, "..")
CHECK = launch.test_program_path("library_blocks_check")
EXAMPLES = os.path.join(kh.SOURCE_DIR, "examples")


def blocks_command(processes, m, k, n, a_type, b_type, mode, groups, *extra):
    return [launch.MPIEXEC, "-np", str(processes), *launch.mpirun_flags(processes), CHECK, str(m), str(k), str(n),
            a_type, b_type, mode, str(groups), *extra]


class Blocks(kh.KitTestCase):
    def test_every_rank_of_every_group_holds_its_exact_block(self):
        cases = [
            # processes, groups, m, k, n, A's type, B's type, mode
            (1, 1, 40, 30, 20, "int32", "int32", "overwrite"),
            (2, 2, 33, 1, 45, "int8", "int16", "overwrite"),
            (4, 1, 1, 600, 1, "uint8", "int32", "accumulate"),
            (6, 2, 101, 77, 64, "int16", "uint16", "accumulate"),
            (7, 1, 5, 40, 300, "int32", "int8", "overwrite"),
            (9, 3, 2, 2, 2, "uint16", "uint8", "overwrite"),
            (8, 2, 260, 33, 17, "int8", "int8", "accumulate"),
        ]
        cores = kh.CoreBudget(launch.mpi_slots())

        def run(case):
            processes, groups, *product = case
            with cores.taken(processes):
                return launch.run_command(blocks_command(processes, *product, groups), self.dir, timeout=120)

        with ThreadPoolExecutor(max_workers=launch.mpi_slots()) as pool:
            results = list(pool.map(run, cases))
        for case, result in zip(cases, results):
            with self.subTest(case=case):
                self.assertEqual(result.status, 0, result.text + result.stderr.decode())
                lines = result.text.splitlines()
                self.assertEqual(len(lines), case[0], result.text)
                self.assertTrue(all(line.endswith(": right") for line in lines), result.text)

    def test_one_rank_s_error_is_every_rank_s(self):
        host = os.uname().nodename
        cases = [
            ("lda", "the rows of this process's block of A are 29 entries apart, fewer than its 30 columns "
                    f"(on process 1, host {host})"),
            ("type", f"A's entry type 9 is none (on process 1, host {host})"),
            # A rank called for another product would follow another plan
            # and wait for the others forever.
            ("depth", "the processes were called for different products: every process of the communicator "
                      "passes the same sizes, entry types and options"),
        ]
        for fault, line in cases:
            with self.subTest(fault=fault):
                result = launch.run_command(
                    blocks_command(4, 50, 30, 20, "int8", "int32", "overwrite", 2, "1", fault), self.dir, timeout=60)
                self.assertNotEqual(result.status, 0)
                self.assertEqual(sorted(result.text.splitlines()),
                                 sorted(f"group {g} rank {r}: status 1: {line}" for g in (0, 1) for r in (0, 1)))


class Installed(kh.KitTestCase):
    """The examples of a user's own: built against the installed library and run."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"kit-library-{os.getpid()}")
        install = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix], capture_output=True,
                                 text=True, timeout=120)
        if install.returncode != 0:
            raise AssertionError(install.stdout + install.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def command(self, command, env=None, timeout=300):
        result = subprocess.run(command, cwd=self.dir, capture_output=True, text=True,
                                env=env or launch.library_user_environment(), timeout=timeout)
        self.assertEqual(result.returncode, 0, f"{command}\n{result.stdout}{result.stderr}")
        return result.stdout

    def test_the_examples_build_with_cmake_s_package_and_run(self):
        self.command([CMAKE, "-S", EXAMPLES, "-B", "build", f"-DCMAKE_PREFIX_PATH={self.prefix}",
                      f"-DMPI_C_COMPILER={mpi_compiler()}"])
        self.command([CMAKE, "--build", "build"])
        self.assertRegex(self.command(["build/multiply"]),
                         r"^C = A x B, 300 x 200 by 200 x 100, exact \(libmatkit \d+\.\d+\.\d+\)\n$")
        ranks = launch.exported_to_ranks(launch.library_user_environment())
        lines = self.command([launch.MPIEXEC, "-np", "6", *launch.mpirun_flags(6), *ranks,
                              "build/distributed"]).splitlines()
        self.assertEqual(len(lines), 6, lines)
        for line in lines:
            self.assertRegex(line, r"^half [01], grid 3 x 1, rank at \([0-2], 0\): its \d+ x 91 block of C is exact$")

    def test_the_c_example_builds_with_pkg_config(self):
        environment = dict(launch.library_user_environment(),
                           PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = self.command(["pkg-config", "--cflags", "--libs", "matkit"], env=environment).split()
        self.command(["cc", os.path.join(EXAMPLES, "multiply.c"), *flags, "-o", "multiply"])
        self.assertIn("exact", self.command(["./multiply"]))

    def test_the_python_example_runs_with_the_installed_module(self):
        environment = launch.python_environment()
        environment["PYTHONPATH"] = os.path.join(self.prefix, "lib", "python3", "dist-packages")
        output = self.command(["/usr/bin/python3", os.path.join(EXAMPLES, "matmul.py")], env=environment)
        self.assertRegex(output, r"^matkit\.matmul \d+\.\d+ s, numpy's int64 product \d+\.\d+ s: the same "
                                 r"600 x 400 int32 product")


class FromMpi4py(kh.KitTestCase):
    def setUp(self):
        super().setUp()
        if launch.mpi_family() != launch.OPEN_MPI:
            self.skipTest("Debian's mpi4py is built for Open MPI")
        if subprocess.run(["/usr/bin/python3", "-c", "import mpi4py"], capture_output=True).returncode != 0:
            self.skipTest("needs python3-mpi4py")

    def run_script(self, processes, script):
        self.write_bytes("script.py", script.encode())
        environment = launch.python_environment()
        command = [launch.MPIEXEC, "-np", str(processes), *launch.mpirun_flags(processes),
                   *launch.exported_to_ranks(environment)]
        return launch.run_command([*command, "/usr/bin/python3", "script.py"], self.dir, timeout=120,
                                  env=environment)

    def test_a_product_over_split_communicators(self):
        result = self.run_script(5, SPLIT_PRODUCT)
        self.assertEqual(result.status, 0, result.text + result.stderr.decode())
        self.assertEqual(sorted(result.text.splitlines()),
                         sorted(f"group {g}: right, interrupted" for g in (0, 1, 0, 1, 0)))

    def test_one_rank_s_wrong_block_raises_on_every_rank(self):
        result = self.run_script(3, WRONG_BLOCK)
        self.assertEqual(result.status, 0, result.text + result.stderr.decode())
        line = f"ValueError: a_block is 10 x 4; this rank holds 4 x 10 (on process 1, host {os.uname().nodename})"
        self.assertEqual(result.text.splitlines(), [line] * 3)


# Each rank of a group multiplies its blocks of the group's own product.
SPLIT_PRODUCT = """
import os
import signal

import numpy as np
from mpi4py import MPI

import matkit

world = MPI.COMM_WORLD
group = world.rank % 2
comm = world.Split(group, world.rank)
m, k, n = 41 + group, 23, 30
rng = np.random.default_rng(group)
a = rng.integers(-2**31, 2**31, size=(m, k), dtype=np.int64).astype(np.int32)
b = rng.integers(-128, 128, size=(k, n), dtype=np.int64).astype(np.int8)
here = matkit.layout(comm, m, k, n)
c = matkit.multiply(comm, m, k, n, here.a.of(a), here.b.of(b))
expected = ((a.astype(np.int64) @ b.astype(np.int64)) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)
# The group's first process guarded the name of its shared memory against
# signals while the others mapped it: Python's own SIGINT, a
# KeyboardInterrupt, still comes after it.
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(100000):
        pass
    interrupted = "not interrupted"
except KeyboardInterrupt:
    interrupted = "interrupted"
right = "right" if np.array_equal(c, here.c.of(expected)) else "WRONG"
verdicts = world.gather(f"group {group}: {right}, {interrupted}")
# One process prints them all: the launcher may split a rank's line where
# another rank's output comes in between.
if world.rank == 0:
    print("\\n".join(verdicts))
"""

# Rank 1 passes its block of A transposed; the others, waiting in the call
# for it, must raise its error too.
WRONG_BLOCK = """
import numpy as np
from mpi4py import MPI

import matkit

comm = MPI.COMM_WORLD
m, k, n = 12, 10, 8
a = np.ones((m, k), dtype=np.int32)
b = np.ones((k, n), dtype=np.int32)
here = matkit.layout(comm, m, k, n)
a_block = here.a.of(a)
try:
    matkit.multiply(comm, m, k, n, a_block.T if comm.rank == 1 else a_block, here.b.of(b))
    verdict = "no error"
except ValueError as error:
    verdict = f"ValueError: {error}"
verdicts = comm.gather(verdict)
if comm.rank == 0:
    print("\\n".join(verdicts))
"""


def mpi_compiler():
    """The C compiler wrapper of the build's MPI family, as the build found it."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as cache:
        return re.search(r"^MPI_C_COMPILER:\w+=(.*)$", cache.read(), re.MULTILINE).group(1)


if __name__ == "__main__":
    unittest.main()

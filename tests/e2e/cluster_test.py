"""The multipliers across three hosts: each host a network namespace with its
own address and host name, the launcher reaching them through its rsh
launcher (Open MPI's, or Hydra's under MPICH). Also what a run does when a
host dies under it."""

import os
import queue
import re
import shutil
import signal
import threading
import time
import unittest

import numpy as np

from kit import cluster
from kit.launch import program_path, test_program_path
import kit_harness as kh
from kit_harness import KitTestCase, random_matrix, reference_multiply

HOSTS = 3
SLOTS = 2
PROCESSES = HOSTS * SLOTS  # ranks 0, 1 on host 0, then two ranks on each other host
# spancalc built for a small order, one of the builds for the tests.
SMALL_SPAN_ORDER = 10
SMALL_SPANCALC = test_program_path(f"spancalc_order{SMALL_SPAN_ORDER}")
# matcheck's exit status for a wrong product.
WRONG_PRODUCT = 1

PROCESSOR_NAME = re.compile(r"^\[([^\]]*)\]", re.MULTILINE)


class ClusterTestCase(KitTestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = cls.enterClassContext(cluster.Cluster(HOSTS, SLOTS))

    def run_across_hosts(self, command):
        return self.cluster.run(PROCESSES, command, self.dir)

    def assertNamesFromSeveralHosts(self, text):
        names = set(PROCESSOR_NAME.findall(text))
        self.assertLessEqual(names, set(self.cluster.names), text)
        self.assertGreater(len(names), 1, text)


class ProductsAcrossHosts(ClusterTestCase):
    def test_each_multiplier_computes_the_product_on_several_hosts(self):
        rng = np.random.default_rng(8)
        cases = [
            # command, size text, matrix order
            ([program_path("cellfarm"), "17"], "17", 17),
            ([program_path("rowfarm"), "23"], "23", 23),
            ([SMALL_SPANCALC], str(SMALL_SPAN_ORDER), SMALL_SPAN_ORDER),
            ([program_path("tilecalc"), "29"], "29", 29),
        ]
        for command, size, n in cases:
            with self.subTest(program=os.path.basename(command[0])):
                a = random_matrix(n, rng, -(2**31), 2**31 - 1)
                b = random_matrix(n, rng, -(2**31), 2**31 - 1)
                self.write_matrix(f"A{size}.bin", a)
                self.write_matrix(f"B{size}.bin", b)
                self.write_matrix(f"C{size}.bin", np.zeros((n, n), dtype=np.int32))
                result = self.run_across_hosts(command)
                self.assertEqual(result.status, 0, result.text + result.stderr.decode())
                np.testing.assert_array_equal(self.read_matrix(f"C{size}.bin", n), reference_multiply(a, b))
                if command[0].endswith("tilecalc"):
                    # It names no host, but counts them.
                    self.assertIn(f"grid of 3 x 2 processes on {HOSTS} hosts,", result.text)
                else:
                    self.assertNamesFromSeveralHosts(result.text)


class UsersFilesAcrossHosts(ClusterTestCase):
    def test_npy_inputs_of_narrow_types_and_a_rectangular_product(self):
        # Each host reads the bytes of the entries' own types through MPI-IO,
        # from the header's offset on, and C is a .npy file that numpy reads.
        rng = np.random.default_rng(9)
        a = rng.integers(-128, 128, size=(45, 70), dtype=np.int64).astype(np.int8)
        b = rng.integers(-2**15, 2**15, size=(70, 31), dtype=np.int64).astype(np.int16)
        np.save(self.path("A.npy"), a)
        np.save(self.path("B.npy"), b)
        result = self.run_across_hosts([program_path("tilecalc"), "A.npy", "B.npy", "C.npy"])
        self.assertEqual(result.status, 0, result.text + result.stderr.decode())
        self.assertIn(f"C.npy = A.npy x B.npy, 45 x 70 by 70 x 31\n", result.text)
        self.assertIn(f"processes on {HOSTS} hosts,", result.text)
        c = np.load(self.path("C.npy"))
        self.assertEqual(c.dtype, np.dtype("<i4"))
        np.testing.assert_array_equal(c, reference_multiply(a, b))


class HostsThatSeeOtherFiles(ClusterTestCase):
    """Hosts that do not see one directory alike: each would find a file by
    every name, and MPI-IO's collective open of files that are not one file
    would wait for ever. The run names the host instead, at once."""

    def tearDown(self):
        for host in range(1, HOSTS):
            self.cluster.see_instead(host, self.dir, None)
        super().tearDown()

    def test_a_host_with_its_own_copy_of_the_files_is_named(self):
        n = 40
        rng = np.random.default_rng(10)
        for name in ("A", "B", "C"):
            self.write_matrix(f"{name}{n}.bin", random_matrix(n, rng))
        copy = self.path("copy")
        os.mkdir(copy)
        for name in ("A", "B", "C"):
            shutil.copy(self.path(f"{name}{n}.bin"), copy)
        old_c = self.read_bytes(f"C{n}.bin")
        self.cluster.see_instead(1, self.dir, copy)
        started = time.monotonic()
        result = self.run_across_hosts([program_path("tilecalc"), str(n)])
        self.assertLess(time.monotonic() - started, 20, "the refusal took too long")
        self.assertEqual(result.status, 1, result.text + result.stderr.decode())
        self.assertEqual(kh.KitTestCase.own_lines(result, "tilecalc"),
                         [f"tilecalc: host {self.cluster.names[1]} does not see the same A{n}.bin as host "
                          f"{self.cluster.names[0]}"])
        self.assertEqual(self.read_bytes(f"C{n}.bin"), old_c)

    def test_a_host_that_does_not_see_c_s_directory_is_named(self):
        n = 30
        rng = np.random.default_rng(11)
        for name in ("A", "B"):
            self.write_matrix(f"{name}{n}.bin", random_matrix(n, rng))
        os.mkdir(self.path("out"))
        empty = self.path("empty")
        os.mkdir(empty)
        self.cluster.see_instead(2, self.path("out"), empty)
        os.mkdir(self.path("out/results"))
        result = self.run_across_hosts([program_path("tilecalc"), f"A{n}.bin", f"B{n}.bin", "out/results/C.bin"])
        self.assertEqual(result.status, 1, result.text + result.stderr.decode())
        self.assertEqual(kh.KitTestCase.own_lines(result, "tilecalc"),
                         [f"tilecalc: out/results/C.bin: cannot create a new file in out/results: No such file or "
                          f"directory (on process {2 * SLOTS}, host {self.cluster.names[2]})"])
        self.assertEqual(os.listdir(self.path("out/results")), [])


class HostDiesMidRun(ClusterTestCase):
    def test_the_run_ends_with_an_error_and_its_c_fails_the_check(self):
        rng = np.random.default_rng(80)
        doomed = HOSTS - 1
        cases = [
            # program, order, a line that shows the run is under way, checker
            # status, whether C is left exactly as it was: rowfarm and tilecalc
            # keep the C from before (here full length with wrong entries),
            # cellfarm's has wrong entries where it was written. (A rank that
            # MPICH's launcher kills with SIGKILL cannot take back tilecalc's
            # scratch file, which every host writes by its name.)
            ("rowfarm", 500, rf"^\[{re.escape(self.cluster.names[doomed])}\]: Node \(\d+\) - Received row \d+ ",
             WRONG_PRODUCT, True),
            ("cellfarm", 300, r"^Loop number is 3000,", WRONG_PRODUCT, False),
            # Rank 0 prints the grid before the tiles are read; a product of
            # order 3000 then takes a second or more.
            ("tilecalc", 3000, r"^grid of 3 x 2 processes on 3 hosts,", WRONG_PRODUCT, True),
        ]
        for program, n, under_way, check_status, keeps_c in cases:
            with self.subTest(program=program):
                for name in ("A", "B", "C"):
                    self.write_matrix(f"{name}{n}.bin", random_matrix(n, rng))
                old_c = self.read_bytes(f"C{n}.bin")
                with self.cluster.start(PROCESSES, [program_path(program), str(n)], self.dir) as process:
                    output = Output(process)
                    try:
                        output.wait_for(under_way)
                        killed = time.monotonic()
                        self.cluster.kill_host(doomed)
                        status = process.wait(timeout=30)
                        ended = time.monotonic() - killed
                    finally:
                        if process.poll() is None:
                            os.killpg(process.pid, signal.SIGKILL)
                        output.wait_for_end()
                self.assertNotEqual(status, 0, output.text())
                self.assertLess(ended, 15, "mpirun took too long to notice the dead host")
                self.assertNoProcessesLeft()
                check = self.run_program("matcheck", str(n))
                self.assertEqual(check.status, check_status, check.text + check.stderr.decode())
                if keeps_c:
                    self.assertEqual(self.read_bytes(f"C{n}.bin"), old_c, "C changed")
                if keeps_c and program == "rowfarm":
                    self.assertEqual([name for name in os.listdir(self.dir) if name.startswith(".")], [],
                                     "a scratch file is left")
                # No lock file of a shared file pointer, which the kit never uses.
                self.assertEqual([name for name in os.listdir(self.dir) if name.endswith(".lock")], [])
                if program == "tilecalc":
                    # The dead run's scratch file goes with the next run.
                    result = self.run_across_hosts([program_path(program), str(n)])
                    self.assertEqual(result.status, 0, result.text + result.stderr.decode())
                    self.assertEqual([name for name in os.listdir(self.dir) if name.startswith(".")], [])

    def assertNoProcessesLeft(self):
        deadline = time.monotonic() + 5
        while any(self.cluster.processes_on(host) for host in range(HOSTS)) and time.monotonic() < deadline:
            time.sleep(0.1)
        for host in range(HOSTS):
            self.assertEqual(self.cluster.processes_on(host), [], f"processes left on host {host}")


class Output:
    """The stdout and stderr of a running process, read as they come."""

    def __init__(self, process):
        self.lines = queue.Queue()
        self.seen = []
        self.errors = []
        self.readers = [threading.Thread(target=self._read, args=(process.stdout, self.lines.put), daemon=True),
                        threading.Thread(target=self._read, args=(process.stderr, self.errors.append), daemon=True)]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _read(stream, keep):
        for line in stream:
            keep(line.decode())

    def wait_for(self, pattern, timeout=30):
        """Returns once a line of stdout matches; fails after the timeout."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                break
            self.seen.append(line)
            if re.search(pattern, line):
                return
        raise AssertionError(f"no line like {pattern} within {timeout} s\n{self.text()}")

    def wait_for_end(self):
        """Waits until the process has closed its stdout and stderr, or a
        process left behind would keep them open."""
        for reader in self.readers:
            reader.join(timeout=10)

    def text(self):
        return "".join(self.seen[-20:]) + "".join(self.errors)


if __name__ == "__main__":
    kh.main_unless(cluster.why_no_hosts(), "cluster test")

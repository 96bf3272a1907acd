"""rowfarm under the real mpirun: products against the reference multiply,
every output line of every rank, the files a run leaves, and the refusals."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

HOST = socket.gethostname()
LINE = re.compile(r"\[(?P<host>[^\]]*)\]: Node \((?P<rank>-?\d+)\) - ")
ROW_LINE = re.compile(r"Received row (-?\d+) of Matrix A from Node 0\.\n")


def master_lines():
    return [f"[{HOST}]: Node (0) - Initializing. \n",
            f"[{HOST}]: Node (0) - We are performing the tranpose of B\n",
            f"[{HOST}]: Node (0) - Transpose of B complete\n",
            f"[{HOST}]: Node (0) -  All work has been dished out, time for dinner.\n"]


def collector_lines():
    return [f"[{HOST}]: Node (1) - Initializing. \n",
            f"[{HOST}]: Node (1) - All work has been done. \n"]


def worker_lines(rank, rows):
    prefix = f"[{HOST}]: Node ({rank}) - "
    return ([prefix + "Initializing. \n"]
            + [prefix + f"Received row {r} of Matrix A from Node 0.\n" for r in [*rows, -2]]
            + [prefix + "Received message to stop work from Node 0. \n",
               prefix + f"Computed {len(rows)} rows of Matrix C. \n"])


class RowfarmCase(kh.KitTestCase):
    def lines_by_rank(self, result):
        ranks = {}
        for line in result.lines():
            match = LINE.match(line)
            self.assertIsNotNone(match, f"unexpected line {line!r}")
            self.assertEqual(match["host"], HOST)
            ranks.setdefault(int(match["rank"]), []).append(line)
        return ranks

    def assertRunLines(self, result, n, processes, whole=True):
        """Checks every line of a run, in order within each rank, and gives
        the rows that each worker reported, in the order it got them. A run
        that was not `whole` may have ended before every row was handed out:
        then the master's and the collector's last lines are missing, and
        the workers' rows are fewer."""
        ranks = self.lines_by_rank(result)
        self.assertEqual(sorted(ranks), list(range(processes)), result.text)
        every_row = ranks[0] == master_lines()
        if not whole and not every_row:
            self.assertEqual(ranks[0], master_lines()[:3])
        else:
            self.assertEqual(ranks[0], master_lines())
        self.assertIn(ranks[1], [collector_lines(), collector_lines()[:1]] if not whole else [collector_lines()])
        rows_of = {}
        for rank in range(2, processes):
            rows = [int(m[1]) for line in ranks[rank] if (m := ROW_LINE.search(line))][:-1]
            self.assertEqual(ranks[rank], worker_lines(rank, rows))
            self.assertEqual(rows, sorted(rows), f"worker {rank} got rows out of order")
            rows_of[rank] = rows
        handed_out = sorted(r for rows in rows_of.values() for r in rows)
        self.assertEqual(handed_out, list(range(n if every_row else len(handed_out))))
        return rows_of

    def run_rowfarm(self, processes, size_text, timeout=60):
        result = self.run_mpi(processes, "rowfarm", size_text, timeout=timeout)
        self.assertEqual(result.status, 0, result.stderr.decode())
        return result

    def write_inputs(self, size_text, a, b):
        self.write_matrix(f"A{size_text}.bin", a)
        self.write_matrix(f"B{size_text}.bin", b)


class Products(RowfarmCase):
    def test_two_by_two(self):
        self.write_inputs("2", [[1, 2], [3, 4]], [[5, 6], [7, 8]])
        result = self.run_rowfarm(4, "2")
        self.assertRunLines(result, 2, 4)
        self.assertEqual(self.read_matrix("C2.bin", 2).tolist(), [[19, 22], [43, 50]])
        self.assertEqual(self.files(), ["A2.bin", "B2.bin", "C2.bin"])

    def test_random_matrices_against_the_reference(self):
        rng = np.random.default_rng(4)
        full_range = {"low": -2**31, "high": 2**31 - 1}
        cases = [  # name, n, processes, entry range
            ("one entry", 1, 3, {}),
            ("one worker", 7, 3, {}),
            ("two workers", 64, 4, {}),
            ("six workers", 200, 8, {}),
            ("more workers than rows", 3, 9, {}),
            ("sums and products wrap", 7, 4, full_range),
        ]
        for name, n, processes, entries in cases:
            with self.subTest(name, n=n, processes=processes):
                a, b = kh.random_matrix(n, rng, **entries), kh.random_matrix(n, rng, **entries)
                self.write_inputs(str(n), a, b)
                # A longer C from before is replaced by one of exactly n*n ints.
                self.write_matrix(f"C{n}.bin", np.full(n * n + 5, -7))
                result = self.run_rowfarm(processes, str(n))
                rows_of = self.assertRunLines(result, n, processes)
                if processes == 3:
                    self.assertEqual(rows_of[2], list(range(n)))
                np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))
                self.assertNotIn(f"BT{n}.bin", self.files())

    def test_only_the_first_n_by_n_ints_of_longer_inputs_are_read(self):
        rng = np.random.default_rng(5)
        a, b = kh.random_matrix(5, rng), kh.random_matrix(5, rng)
        self.write_matrix("A5.bin", np.append(a.ravel(), [99] * 7))
        self.write_matrix("B5.bin", np.append(b.ravel(), [-99] * 3))
        self.assertRunLines(self.run_rowfarm(4, "5"), 5, 4)
        np.testing.assert_array_equal(self.read_matrix("C5.bin", 5), kh.reference_multiply(a, b))


class SizeTexts(RowfarmCase):
    def test_names_use_the_size_text_as_typed(self):
        rng = np.random.default_rng(7)
        a, b = kh.random_matrix(7, rng), kh.random_matrix(7, rng)
        self.write_inputs("007", a, b)
        self.assertRunLines(self.run_rowfarm(4, "007"), 7, 4)
        np.testing.assert_array_equal(self.read_matrix("C007.bin", 7), kh.reference_multiply(a, b))
        self.assertEqual(self.files(), ["A007.bin", "B007.bin", "C007.bin"])

    def test_order_zero(self):
        cases = [  # size text, processes
            ("0", 3),
            ("0", 5),
            ("x", 4),  # not a number: order 0 under the names Ax.bin, Bx.bin, Cx.bin
        ]
        for size_text, processes in cases:
            with self.subTest(size_text=size_text, processes=processes):
                self.fresh_directory()
                self.write_bytes(f"A{size_text}.bin", b"")
                self.write_bytes(f"B{size_text}.bin", b"")
                self.write_bytes(f"C{size_text}.bin", b"old contents")
                result = self.run_rowfarm(processes, size_text)
                expected = master_lines() + collector_lines()
                for rank in range(2, processes):
                    expected += worker_lines(rank, [])
                self.assertLineMultiset(result, expected)
                self.assertRunLines(result, 0, processes)
                self.assertEqual(self.read_bytes(f"C{size_text}.bin"), b"")
                self.assertEqual(self.files(), sorted(f"{m}{size_text}.bin" for m in "ABC"))


class Refusals(RowfarmCase):
    def test_refused_runs_end_at_once_and_change_nothing(self):
        def remove(name):
            return lambda: os.remove(self.path(name))

        def shorten(name):
            return lambda: self.write_matrix(name, [1] * 8)

        def make_directory(name):
            def setup():
                if os.path.exists(self.path(name)):
                    os.remove(self.path(name))
                os.mkdir(self.path(name))
            return setup

        def both(first, second):
            return lambda: (first(), second())

        cases = [  # name, processes, arguments, change to the good files, stderr line
            ("one process", 1, ["3"], None,
             "needs at least 3 processes (master, collector and a worker), started with 1"),
            ("two processes", 2, ["3"], None,
             "needs at least 3 processes (master, collector and a worker), started with 2"),
            ("no size", 4, [], None, "no size given; usage: mpirun -np N rowfarm SIZE"),
            ("negative order", 4, ["-1"], None, "order -1 is negative"),
            ("order too large", 4, ["46341"], None,
             "order 46341 is too large: n*n + n + processes must not exceed 2147483647 (order at most 46340)"),
            ("A missing", 4, ["3"], remove("A3.bin"), "A3.bin: No such file or directory"),
            ("B missing", 4, ["3"], remove("B3.bin"), "B3.bin: No such file or directory"),
            ("A a directory", 4, ["3"], make_directory("A3.bin"), "A3.bin: not a regular file"),
            ("B a directory", 4, ["3"], make_directory("B3.bin"), "B3.bin: not a regular file"),
            ("A short", 4, ["3"], shorten("A3.bin"),
             "A3.bin: holds 32 bytes, fewer than the 36 of a matrix of order 3"),
            ("B short", 4, ["3"], shorten("B3.bin"),
             "B3.bin: holds 32 bytes, fewer than the 36 of a matrix of order 3"),
            ("C impossible", 4, ["3"], make_directory("C3.bin"), "C3.bin: Is a directory"),
            ("transposed-B file impossible", 4, ["3"], make_directory("BT3.bin"), "BT3.bin: Is a directory"),
            ("B short and C impossible", 4, ["3"], both(shorten("B3.bin"), make_directory("C3.bin")),
             "B3.bin: holds 32 bytes, fewer than the 36 of a matrix of order 3"),
        ]
        rng = np.random.default_rng(3)
        for name, processes, arguments, change, message in cases:
            with self.subTest(name):
                self.write_inputs("3", kh.random_matrix(3, rng), kh.random_matrix(3, rng))
                self.write_bytes("C3.bin", b"an earlier product")
                if change:
                    change()
                before = self.tree()
                result = self.run_mpi(processes, "rowfarm", *arguments, timeout=30)
                self.assertNotEqual(result.status, 0)
                self.assertEqual(self.own_lines(result, "rowfarm"), [f"rowfarm: {message}"])
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.tree(), before)
                self.fresh_directory()


class CDirectoryWithoutRoom(RowfarmCase):
    """C takes its new contents by a rename in its directory, so a directory
    in which the run may not create a file is refused before any work: here C
    is a link into one, which a user other than root may not write."""

    NOBODY = 65534

    def test_refused_up_front(self):
        if os.geteuid() == 0 and shutil.which("setpriv") is None:
            self.skipTest("needs setpriv to run as a user other than root")
        run, locked = self.path("run"), self.path("locked")
        os.mkdir(run)
        os.mkdir(locked)
        with open(os.path.join(locked, "C3.bin"), "wb") as old:
            old.write(b"an earlier product")
        os.symlink(os.path.join(locked, "C3.bin"), os.path.join(run, "C3.bin"))
        for name in ("A3.bin", "B3.bin"):
            np.eye(3, dtype="<i4").tofile(os.path.join(run, name))
        command = kh.mpirun_command(4, "rowfarm", "3")
        env = dict(os.environ, HOME=run)
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o755)
            os.chown(run, self.NOBODY, self.NOBODY)
            command = ["setpriv", f"--reuid={self.NOBODY}", f"--regid={self.NOBODY}", "--clear-groups", *command]
        os.chmod(os.path.join(locked, "C3.bin"), 0o666)
        os.chmod(locked, 0o555)
        before = self.tree()
        try:
            result = kh.run_command(command, run, timeout=30, env=env)
        finally:
            os.chmod(locked, 0o755)
        self.assertNotEqual(result.status, 0)
        self.assertEqual(self.own_lines(result, "rowfarm"),
                         [f"rowfarm: C3.bin: cannot create a new file in {os.path.realpath(locked)}: "
                          "Permission denied"], result.stderr.decode())
        self.assertEqual(result.stdout, b"")
        self.assertEqual(self.tree(), before)


class FailuresUnderWay(RowfarmCase):
    """A file that passes the checks at start but cannot be written: a FIFO
    that has a reader, on which every seek fails."""

    def run_with_fifo(self, name):
        self.write_inputs("3", np.eye(3), np.eye(3))
        os.mkfifo(self.path(name))
        reader = os.open(self.path(name), os.O_RDONLY | os.O_NONBLOCK)
        try:
            return self.run_mpi(4, "rowfarm", "3", timeout=30)
        finally:
            os.close(reader)

    def test_a_c_that_cannot_be_written_fails_the_run(self):
        result = self.run_with_fifo("C3.bin")
        self.assertNotEqual(result.status, 0)
        self.assertEqual(self.own_lines(result, "rowfarm"), ["rowfarm: C3.bin: Illegal seek"])
        self.assertRunLines(result, 3, 4, whole=False)
        self.assertEqual(self.files(), ["A3.bin", "B3.bin", "C3.bin"])

    def test_a_transposed_b_file_that_cannot_be_written_stops_every_rank(self):
        """The run's directory is a full filesystem, which has room for A and B
        but not for the transposed B: the master stops every worker and tells
        the collector that no row will come."""
        n = 16
        full = self.full_filesystem_with(n, "AB")
        result = launch.run_command(launch.mpirun_command(4, "rowfarm", str(n)), full, timeout=30)
        self.assertNotEqual(result.status, 0)
        self.assertEqual(self.own_lines(result, "rowfarm"), [f"rowfarm: BT{n}.bin: No space left on device"])
        ranks = self.lines_by_rank(result)
        self.assertEqual(ranks[0], master_lines()[:2])
        self.assertEqual(ranks[1], collector_lines()[:1])
        for rank in (2, 3):
            self.assertEqual(ranks[rank], worker_lines(rank, []))
        # A failed run makes no C where there was none.
        self.assertEqual(sorted(os.listdir(full)), [f"A{n}.bin", f"B{n}.bin", "filler"])

    def test_a_c_that_fills_the_disk_leaves_the_old_c(self):
        """Room for the transposed B and part of C: the rows that fit are
        written, the first that does not ends the writes, and the old C stays
        whole, with no scratch file beside it."""
        n = 200
        page = 4096
        bt_pages = -(-4 * n * n // page)
        old_c = b"earlier product"
        full = self.full_filesystem_with(n, "AB", size="1m", room=(bt_pages + 16) * page,
                                         files={f"C{n}.bin": old_c})
        result = kh.run_command(kh.mpirun_command(4, "rowfarm", str(n)), full, timeout=60)
        self.assertNotEqual(result.status, 0)
        self.assertEqual(self.own_lines(result, "rowfarm"), [f"rowfarm: C{n}.bin: No space left on device"],
                         result.stderr.decode())
        self.assertRunLines(result, n, 4, whole=False)
        self.assertEqual(sorted(os.listdir(full)), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin", "filler"])
        with open(os.path.join(full, f"C{n}.bin"), "rb") as c:
            self.assertEqual(c.read(), old_c)


class FullFilesystem(RowfarmCase):
    """C on a filesystem with room for the transposed B and a part of C: the
    run ends at the collector's first failure, within seconds, however the
    launcher handles the output, and leaves no C. KIT_FULL_DISK_RUNS runs
    each (the slow suite's rowfarm_full_disk asks for ten)."""

    def test_every_run_ends_soon(self):
        n = 1000
        full = self.beside_a_small_filesystem(n, "AB", size="6m")
        self.assertEveryRunEndsSoon("rowfarm", n, 8, full, int(os.environ.get("KIT_FULL_DISK_RUNS", "1")),
                                    lambda: None, args=[str(n)])
        self.assertEqual(sorted(os.listdir(full)), [f"A{n}.bin", f"B{n}.bin"])

class KilledRank(RowfarmCase):
    def test_a_rank_killed_under_way_leaves_no_scratch_file(self):
        """A worker ended by SIGKILL ends the run (Hydra kills every other
        rank with SIGKILL too, Open MPI with SIGTERM first): neither the
        transposed B nor C's replacement is left, and the old C stays."""
        n = 500
        self.write_inputs(str(n), np.eye(n), np.eye(n))
        self.write_bytes(f"C{n}.bin", b"old")
        result = self.run_with_a_rank_killed(4, "rowfarm", [str(n)], r"Transpose of B complete")
        self.assertNotEqual(result.status, 0)
        self.assertGoneSoon(f"BT{n}.bin")
        self.assertEqual(self.files(), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin"])
        self.assertEqual(self.read_bytes(f"C{n}.bin"), b"old")


class Interruptions(RowfarmCase):
    """SIGINT to the launcher, as a user's Ctrl-C at a terminal sends it, at
    moments across a run: C is either the old file or the whole product, and
    no scratch file is left. (Open MPI's launcher ends the ranks with SIGTERM
    a second later, MPICH's hands them the SIGINT at once.)"""

    N = 800
    OLD_C = b"an earlier product"

    @staticmethod
    def read_until(process, pattern):
        """Reads the run's output until a line matches `pattern`; False if
        the output ended first."""
        for line in process.stdout:
            if re.search(pattern, line.decode()):
                return True
        return False

    def test_c_is_old_or_whole_at_every_moment(self):
        n = self.N
        rng = np.random.default_rng(8)
        a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
        product = kh.reference_multiply(a, b).astype("<i4").tobytes()
        moments = [  # name, the line after which the signal comes
            ("the collector has begun", r"Node \(1\) - Initializing"),
            ("rows are being written", r"Received row 40 of Matrix A"),
        ]
        for name, line in moments:
            with self.subTest(name):
                self.fresh_directory()
                self.write_inputs(str(n), a, b)
                self.write_bytes(f"C{n}.bin", self.OLD_C)
                command = kh.mpirun_command(4, "rowfarm", str(n))
                process = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                           env=kh.launcher_default_environment())
                reached = self.read_until(process, line)
                if reached:
                    process.send_signal(signal.SIGINT)
                result = launch.finish(process, command, None, timeout=30)
                self.assertTrue(reached, "the run ended before the moment came")
                c = self.read_bytes(f"C{n}.bin")
                self.assertTrue(c in (self.OLD_C, product),
                                f"C ({len(c)} bytes) is neither the old file nor the product")
                # Hydra's own status after a Ctrl-C is 0 or 2 at random, even
                # for a program that does nothing but sleep.
                if c == self.OLD_C and launch.mpi_family() == launch.OPEN_MPI:
                    self.assertNotEqual(result.status, 0)
                # C's scratch file has no name until its commit, so nothing
                # can leave it. The transposed B keeps its name: Hydra, once a
                # rank has ended by the signal, kills the others with SIGKILL,
                # which may come to rank 0 before the signal, and then the
                # file's watcher removes it a moment later.
                self.assertGoneSoon(f"BT{n}.bin")
                self.assertEqual(self.files(), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin"], "a scratch file is left")


if __name__ == "__main__":
    unittest.main()

"""cellfarm under the real mpirun: products against the reference multiply,
the lines of master and workers, what a run leaves in its directory, and
every refusal."""

import os
import re
import socket
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

TRANSPOSE_LINES = ["We are performing the tranpose of B\n", "Transpose of B complete\n"]
DIRECTORY = kh.DIRECTORY  # a directory in place of a file
UNREADABLE = object()     # a whole matrix file that its owner may not read
GREETING = "Master node (0) says hi \n"
WORKER_LINE = re.compile(r"\[(.*)\]: Node \((\d+)\), received (\d+) entries to work on, from master node \(0\)\n")


def progress_line(k, n):
    percent = np.float32(k) * np.float32(100) / np.float32(n * n)
    return "Loop number is %d, program is %3.2f percent done.\n" % (k, float(percent))


class CellfarmCase(kh.KitTestCase):
    def assertRefused(self, result, before, message, stdout=b"", directory=None):
        """A nonzero status, the one line of cellfarm's own on stderr (mpirun
        adds its report of the status), and no file changed."""
        self.assertNotEqual(result.status, 0)
        self.assertEqual(self.own_lines(result, "cellfarm"), [message], result.stderr.decode())
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(self.tree(directory), before)

    def multiply(self, processes, size_text, a, b, c_bytes=0):
        """Writes A, B and a C of c_bytes, runs cellfarm, and checks what every
        run must leave: status 0, C = A x B of exactly n*n*4 bytes, A and B as
        they were, no scratch file. Returns the result and the master's lines."""
        self.write_matrix(f"A{size_text}.bin", a)
        self.write_matrix(f"B{size_text}.bin", b)
        self.write_bytes(f"C{size_text}.bin", b"\xab" * c_bytes)
        inputs = {name: self.read_bytes(name) for name in (f"A{size_text}.bin", f"B{size_text}.bin")}
        files_before = self.files()
        result = self.run_mpi(processes, "cellfarm", size_text, timeout=60)
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertEqual(result.stderr, b"")
        n = len(a)
        self.assertEqual(self.read_matrix(f"C{size_text}.bin", n).tolist(), kh.reference_multiply(a, b).tolist())
        self.assertEqual(self.files(), files_before, "the scratch file is left")
        for name, data in inputs.items():
            self.assertEqual(self.read_bytes(name), data, f"{name} changed")
        master = [line for line in result.lines() if line in TRANSPOSE_LINES or line.startswith(("Master", "Loop"))]
        return result, master

    def check_workers(self, result, processes, n, whole=True):
        """One final line per worker, each after an empty line, and the
        entries they report add up to n*n (to fewer, in a run that ended
        early)."""
        lines = result.lines()
        counts = {}
        for line in lines:
            match = WORKER_LINE.fullmatch(line)
            if match:
                self.assertEqual(match.group(1), socket.gethostname())
                counts[int(match.group(2))] = int(match.group(3))
        self.assertEqual(sorted(counts), list(range(2, processes)), result.text)
        self.assertEqual(lines.count("\n"), processes - 2, result.text)
        if whole:
            self.assertEqual(sum(counts.values()), n * n)
        else:
            self.assertLess(sum(counts.values()), n * n)
        return counts


class Examples(CellfarmCase):
    def test_small_products_and_their_lines(self):
        cases = [
            ("n=2", [[1, 2], [3, 4]], [[5, 6], [7, 8]], [[19, 22], [43, 50]],
             ["Loop number is 2, program is 50.00 percent done.\n"]),
            ("n=3", np.arange(1, 10).reshape(3, 3), np.eye(3, dtype=np.int32), np.arange(1, 10).reshape(3, 3),
             ["Loop number is 3, program is 33.33 percent done.\n",
              "Loop number is 6, program is 66.67 percent done.\n"]),
            ("n=4", np.ones((4, 4)), np.ones((4, 4)), np.full((4, 4), 4),
             ["Loop number is 4, program is 25.00 percent done.\n",
              "Loop number is 8, program is 50.00 percent done.\n",
              "Loop number is 12, program is 75.00 percent done.\n"]),
            ("n=1 wraps", [[65536]], [[65536]], [[0]], []),
        ]
        for name, a, b, c, progress in cases:
            with self.subTest(name):
                self.fresh_directory()
                a, b = np.array(a, dtype=np.int32), np.array(b, dtype=np.int32)
                n = len(a)
                result, master = self.multiply(4, str(n), a, b, c_bytes=4 * n * n)
                self.assertEqual(self.read_matrix(f"C{n}.bin", n).tolist(), np.array(c).tolist())
                self.assertEqual(master, [*TRANSPOSE_LINES, GREETING, *progress])
                self.check_workers(result, 4, n)


class RandomProducts(CellfarmCase):
    def test_orders_and_process_counts(self):
        rng = np.random.default_rng(2024)
        cases = [
            # n, processes, bytes of C before the run
            (1, 3, 0),
            (1, 6, 100),      # more workers than entries
            (2, 8, 16),       # six workers, four entries
            (7, 3, 1000),     # C longer than the product
            (7, 8, 4),        # C shorter
            (64, 3, 0),
            (64, 4, 0),
            (200, 4, 0),
        ]
        for n, processes, c_bytes in cases:
            with self.subTest(n=n, processes=processes):
                self.fresh_directory()
                a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
                result, master = self.multiply(processes, str(n), a, b, c_bytes)
                expected = [*TRANSPOSE_LINES, GREETING, *(progress_line(k, n) for k in range(n, n * n, n))]
                self.assertEqual(master, expected)
                counts = self.check_workers(result, processes, n)
                if processes == 3:
                    self.assertEqual(counts, {2: n * n})

    def test_wrapping_entries(self):
        rng = np.random.default_rng(5)
        a = rng.integers(-2**31, 2**31, size=(5, 5), dtype=np.int64).astype(np.int32)
        b = rng.integers(-2**31, 2**31, size=(5, 5), dtype=np.int64).astype(np.int32)
        self.multiply(4, "5", a, b)

    def test_size_text_is_used_as_typed(self):
        rng = np.random.default_rng(7)
        self.write_bytes("A7.bin", b"untouched")
        result, _ = self.multiply(4, "07", kh.random_matrix(7, rng), kh.random_matrix(7, rng))
        self.assertEqual(self.read_bytes("A7.bin"), b"untouched")
        self.check_workers(result, 4, 7)


EVERY_FILE = {"A2.bin": bytes(16), "B2.bin": bytes(16), "C2.bin": bytes(16)}


def files_but(**changes):
    """EVERY_FILE with some files changed (a value) or missing (None)."""
    files = dict(EVERY_FILE)
    for name, content in changes.items():
        name = name.replace("_", ".")
        files.pop(name)
        if content is not None:
            files[name] = content
    return files


def populate(directory, files):
    os.makedirs(directory)
    for name, content in files.items():
        path = os.path.join(directory, name)
        if content is DIRECTORY:
            os.mkdir(path)
            continue
        with open(path, "wb") as file:
            file.write(bytes(16) if content is UNREADABLE else content)
        if content is UNREADABLE:
            os.chmod(path, 0)


class Refusals(CellfarmCase):
    def test_each_refusal_changes_nothing(self):
        too_few = "cellfarm: needs at least 3 processes (a master, a collector and a worker), not %d"
        short = "holds 12 bytes, fewer than the 16 of a matrix of order 2"
        cases = [
            # name, processes, arguments, files, message
            ("one process", 1, ["2"], EVERY_FILE, too_few % 1),
            ("two processes", 2, ["2"], EVERY_FILE, too_few % 2),
            ("no size", 3, [], EVERY_FILE, "cellfarm: no size given; usage: mpirun -np N cellfarm SIZE"),
            ("size 0", 3, ["0"], {"A0.bin": b"", "B0.bin": b"", "C0.bin": b""},
             "cellfarm: size 0 is outside 1 to 23170"),
            ("no digits", 3, ["x2"], {}, "cellfarm: size 0 is outside 1 to 23170"),
            ("negative", 3, ["-2"], {}, "cellfarm: size -2 is outside 1 to 23170"),
            ("too large", 3, ["23171"], {}, "cellfarm: size 23171 is outside 1 to 23170"),
            ("A missing", 3, ["2"], files_but(A2_bin=None), "cellfarm: A2.bin: No such file or directory"),
            ("B missing", 4, ["2"], files_but(B2_bin=None), "cellfarm: B2.bin: No such file or directory"),
            ("C missing", 3, ["2"], files_but(C2_bin=None), "cellfarm: C2.bin: No such file or directory"),
            ("A short", 3, ["2"], files_but(A2_bin=bytes(12)), f"cellfarm: A2.bin: {short}"),
            ("B short", 3, ["2"], files_but(B2_bin=bytes(12)), f"cellfarm: B2.bin: {short}"),
            ("A a directory", 3, ["2"], files_but(A2_bin=DIRECTORY), "cellfarm: A2.bin: not a regular file"),
            ("C a directory", 3, ["2"], files_but(C2_bin=DIRECTORY), "cellfarm: C2.bin: Is a directory"),
            ("scratch name taken", 3, ["2"], {**EVERY_FILE, "BT2.txt": DIRECTORY},
             "cellfarm: BT2.txt: Is a directory"),
        ]
        if os.geteuid() != 0:  # root reads whatever the permissions say
            cases.append(("B unreadable", 3, ["2"], files_but(B2_bin=UNREADABLE),
                          "cellfarm: B2.bin: Permission denied"))
        directories = [self.path(str(row)) for row in range(len(cases))]
        before = []
        for directory, (_, _, _, files, _) in zip(directories, cases):
            populate(directory, files)
            before.append(self.tree(directory))
        # Each refusal waits on mpirun's handling of the nonzero status, so the
        # runs go side by side.
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(
                lambda row: launch.run_command(launch.mpirun_command(row[1][1], "cellfarm", *row[1][2]), row[0],
                                               timeout=20),
                zip(directories, cases)))
        for directory, snapshot, result, (name, _, _, _, message) in zip(directories, before, results, cases):
            with self.subTest(name):
                self.assertRefused(result, snapshot, message, directory=directory)


class FilesSeenByOtherProcesses(CellfarmCase):
    """Rank 0 alone in one directory, ranks 1 and 2 in another, as on hosts
    that do not share one: an open that fails on some processes only would
    never return, so every process looks for its files first."""

    def split_run(self):
        for directory in ("rank0", "others"):
            os.mkdir(self.path(directory))
        program = launch.program_path("cellfarm")
        command = [launch.MPIEXEC, *launch.mpirun_flags(3),
                   "-np", "1", "--wdir", self.path("rank0"), program, "2", ":",
                   *launch.sanitizer_flags(), "-np", "2", "--wdir", self.path("others"), program, "2"]
        return command

    def test_refused_when_another_process_misses_a_file(self):
        cases = [
            ("C missing elsewhere", "AB", "cellfarm: C2.bin: No such file or directory (on process 1)", b""),
            ("scratch file unseen elsewhere", "ABC",
             "cellfarm: BT2.txt: No such file or directory (on process 1)", "".join(TRANSPOSE_LINES).encode()),
        ]
        for name, others_have, message, stdout in cases:
            with self.subTest(name):
                self.fresh_directory()
                command = self.split_run()
                for letter in "ABC":
                    self.write_bytes(f"rank0/{letter}2.bin", bytes(16))
                for letter in others_have:
                    self.write_bytes(f"others/{letter}2.bin", bytes(16))
                before = self.tree()
                result = launch.run_command(command, self.dir, timeout=20)
                self.assertRefused(result, before, message, stdout)



class FailuresUnderWay(CellfarmCase):
    def test_a_transposed_b_file_that_cannot_be_written_ends_every_process(self):
        """The run's directory is a full filesystem, which has room for A, B
        and C but not for the transposed B."""
        n = 16
        full = self.full_filesystem_with(n, "ABC")
        result = launch.run_command(launch.mpirun_command(4, "cellfarm", str(n)), full, timeout=30)
        self.assertNotEqual(result.status, 0)
        self.assertEqual(self.own_lines(result, "cellfarm"), [f"cellfarm: BT{n}.txt: No space left on device"])
        self.assertEqual(result.lines(), TRANSPOSE_LINES[:1])
        self.assertEqual(sorted(os.listdir(full)), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin", "filler"],
                         "the scratch file is left")

    def test_a_c_without_room_is_one_line_and_no_flood(self):
        """Room for the transposed B but not for C, which the run makes its
        full length: the kit's one line with the system's reason, and none of
        MPI-IO's own, which it would print at each failed write. The master
        hands out no more entries, and every worker is stopped."""
        n = 200
        page = 4096
        bt_pages = -(-4 * n * n // page)
        full = self.full_filesystem_with(n, "AB", size="1m", room=(bt_pages + 16) * page,
                                         files={f"C{n}.bin": b""})
        result = kh.run_command(kh.mpirun_command(4, "cellfarm", str(n)), full, timeout=60)
        self.assertNotEqual(result.status, 0)
        message = f"cellfarm: C{n}.bin: No space left on device"
        self.assertEqual(self.own_lines(result, "cellfarm"), [message], result.stderr.decode())
        stderr = result.stderr.decode().splitlines()
        self.assertEqual([line for line in stderr if "space" in line], [message], "MPI-IO's lines")
        self.assertLess(len(stderr), 20, "more than the launcher's summary")
        self.check_workers(result, 4, n, whole=False)
        self.assertEqual(sorted(os.listdir(full)), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin", "filler"])

    def test_an_a_cut_short_under_way_ends_the_run(self):
        """A loses its rows once the master has begun: the master's next
        read fails, and the run ends there rather than after every entry."""
        n = 1000
        for letter in "ABC":
            np.eye(n, dtype="<i4").tofile(self.path(f"{letter}{n}.bin"))
        command = kh.mpirun_command(8, "cellfarm", str(n))
        process = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        for line in process.stdout:
            if line.startswith(GREETING.encode()):
                os.truncate(self.path(f"A{n}.bin"), 0)
                break
        result = launch.finish(process, command, None, timeout=30)
        self.assertNotEqual(result.status, 0)
        self.assertEqual(len(self.own_lines(result, "cellfarm")), 1, result.stderr.decode())
        self.assertRegex(self.own_lines(result, "cellfarm")[0], rf"^cellfarm: A{n}\.bin: row \d+ could not be read$")
        self.assertEqual(self.files(), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin"], "the scratch file is left")


class KilledRank(CellfarmCase):
    def test_a_rank_killed_under_way_leaves_no_transposed_b_file(self):
        """A worker ended by SIGKILL ends the run (Hydra kills every other
        rank with SIGKILL too, Open MPI with SIGTERM first): the scratch
        file goes all the same."""
        n = 500
        for letter in "ABC":
            self.write_matrix(f"{letter}{n}.bin", np.eye(n, dtype=np.int32))
        result = self.run_with_a_rank_killed(4, "cellfarm", [str(n)], r"^Transpose of B complete")
        self.assertNotEqual(result.status, 0)
        self.assertGoneSoon(f"BT{n}.txt")


class FullFilesystem(CellfarmCase):
    """C on a filesystem with room for the transposed B alone: the run ends
    at the collector's first failure, within seconds, however the launcher
    handles the output. KIT_FULL_DISK_RUNS runs each (the slow suite's
    cellfarm_full_disk asks for ten)."""

    def test_every_run_ends_soon(self):
        n = 1000
        full = self.beside_a_small_filesystem(n, "AB", size="6m")

        def fresh_c():
            self.write_bytes(os.path.join(full, f"C{n}.bin"), b"")

        self.assertEveryRunEndsSoon("cellfarm", n, 8, full, int(os.environ.get("KIT_FULL_DISK_RUNS", "1")), fresh_c,
                                    args=[str(n)])
        self.assertEqual(sorted(os.listdir(full)), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin"])

if __name__ == "__main__":
    unittest.main()

"""What the end-to-end tests share: a fresh directory per case, the programs
run in it (MPI ones under the build's real launcher, through kit.launch),
matrix files, and a reference multiply in 32-bit wrap-around arithmetic."""

import contextlib
import functools
import glob
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from collections import Counter

import numpy as np

from kit import launch
from kit.launch import mpirun_command, program_path, run_command

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


@functools.cache
def project_version():
    """The version in the project() line of the top CMakeLists.txt, the one
    place it is set."""
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as cmake_lists:
        return re.search(r"project\(matkit VERSION (\S+)", cmake_lists.read()).group(1)


# How tree() shows a directory.
DIRECTORY = "directory"


# CTest reports a test that exits with this status as skipped.
SKIPPED = 77

# The names of the kit's shared-memory segments in /dev/shm.
SEGMENT = re.compile(r"^matkit-")


def main_unless(problem, what):
    """Runs the module's tests, or reports them skipped when the machine
    cannot host them (`problem` says why). A test stopped from outside with
    SIGTERM still takes down what it made, on the way out."""
    if problem:
        print(f"{what} skipped: {problem}", file=sys.stderr)
        sys.exit(SKIPPED)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    unittest.main()


def launcher_default_environment():
    """The environment without the suites' setting that makes Open MPI's
    launcher return at once after a failed run (tests/CMakeLists.txt), for
    the tests of what the launcher's own ending of the ranks leaves: there
    it gives the ranks its default second between SIGTERM and SIGKILL."""
    env = dict(os.environ)
    env.pop("OMPI_MCA_odls_base_sigkill_timeout", None)
    return env


def in_own_shm(command, mount_options="size=1g", listing=None):
    """`command` in a mount namespace of its own, with a fresh tmpfs at
    /dev/shm mounted with `mount_options` (status 99 where it cannot be);
    with a `listing`, /dev/shm's entries are written there once the command
    ends."""
    mount = f"mount -t tmpfs -o {mount_options} tmpfs /dev/shm || exit 99"
    if listing is None:
        script = f'{mount}; exec "$@"'
    else:
        script = f'{mount}; "$@"; status=$?; ls -A /dev/shm > {shlex.quote(listing)}; exit $status'
    return ["unshare", "--mount", "sh", "-c", script, "sh", *command]


def segments_left(listing):
    """The kit's segments among the entries of a listing of /dev/shm."""
    with open(listing) as entries:
        return [name for name in entries.read().split() if SEGMENT.match(name)]


def free_bytes(directory):
    """The bytes that a user may still write on the directory's filesystem."""
    info = os.statvfs(directory)
    return info.f_bavail * info.f_frsize


def file_bytes(path):
    """The bytes of a regular file that may be read, else None."""
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        return None
    with open(path, "rb") as file:
        return file.read()


class CoreBudget:
    """Runs side by side take no more cores together than the machine has,
    since waiting MPI processes poll: a run of more processes than cores
    (which mpirun then lets yield) waits for all of them."""

    def __init__(self, cores):
        self.cores = cores
        self.free = cores
        self.changed = threading.Condition()

    @contextlib.contextmanager
    def taken(self, processes):
        wanted = min(processes, self.cores)
        with self.changed:
            self.changed.wait_for(lambda: self.free >= wanted)
            self.free -= wanted
        try:
            yield
        finally:
            with self.changed:
                self.free += wanted
                self.changed.notify_all()


def reference_multiply(a, b):
    """C = A x B modulo 2^32, in 64-bit integers (whose wrap keeps the low
    32 bits exact) and then cut to 32 bits."""
    product = a.astype(np.int64) @ b.astype(np.int64)
    return (product & 0xFFFFFFFF).astype(np.uint32).view(np.int32)


def random_matrix(n, rng, low=-10, high=10):
    return rng.integers(low, high + 1, size=(n, n), dtype=np.int64).astype(np.int32)


class KitTestCase(unittest.TestCase):
    """Each case runs in a fresh temporary directory, removed afterwards."""

    def setUp(self):
        self._directory = tempfile.TemporaryDirectory(prefix="kit-test-")
        self.dir = self._directory.name
        self._mounts = []

    def tearDown(self):
        # What was mounted inside goes first, or the directory could not go.
        # The last process of a run may still be closing a file there for a
        # moment after the launcher has ended; then it is detached as it is.
        for place in reversed(self._mounts):
            for _ in range(50):
                if subprocess.run(["umount", place], capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                subprocess.run(["umount", "-l", place], capture_output=True)
        self._mounts = []
        self._directory.cleanup()

    def small_filesystem(self, name, size="64k"):
        """A tmpfs of `size` at a directory of the test's, unmounted with the
        test; None where it cannot be mounted (it takes root)."""
        if os.geteuid() != 0:
            return None
        place = self.path(name)
        os.mkdir(place)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", place],
                          capture_output=True).returncode != 0:
            return None
        self._mounts.append(place)
        return place

    def full_filesystem_with(self, n, letters, size="64k", room=0, files=None):
        """A small filesystem of `size` that holds the matrices of order n
        named by `letters` (identities, "A16.bin" and so on) and `files`
        (name: bytes), with room for `room` bytes more (in whole pages) and
        nothing else; the test is skipped where none can be mounted."""
        full = self.small_filesystem("full", size)
        if full is None:
            self.skipTest("needs root to mount a small filesystem")
        for letter in letters:
            np.eye(n, dtype="<i4").tofile(os.path.join(full, f"{letter}{n}.bin"))
        for name, data in (files or {}).items():
            with open(os.path.join(full, name), "wb") as file:
                file.write(data)
        self.fill_up(full, room)
        return full

    def beside_a_small_filesystem(self, n, letters, size, room=None):
        """A run's directory on a small filesystem of `size`, filled up to
        `room` bytes (in whole pages) where that is given, from which the
        matrices of order n named by `letters` (identities) are linked: they
        lie outside it. The test is skipped where none can be mounted."""
        full = self.small_filesystem("full", size)
        if full is None:
            self.skipTest("needs root to mount a small filesystem")
        for letter in letters:
            name = f"{letter}{n}.bin"
            np.eye(n, dtype="<i4").tofile(self.path(name))
            os.symlink(self.path(name), os.path.join(full, name))
        if room is not None:
            self.fill_up(full, room)
        return full

    def assertEveryRunEndsSoon(self, program, n, processes, directory, runs, prepare, args=(), limit=30):
        """`runs` runs of `program` in `directory`, under the launcher as the
        tests start it and, under Open MPI, with every process's output in
        files as well (--output-filename, in the directory itself), each
        after `prepare()`: a C that cannot be written ends every one within
        `limit` seconds, with the program's one line and a nonzero status."""
        variants = [[]]
        if launch.mpi_family() == launch.OPEN_MPI:
            variants.append(["--output-filename", os.path.join(directory, "output")])
        for options in variants:
            for run in range(runs):
                with self.subTest(options=options, run=run):
                    prepare()
                    command = mpirun_command(processes, program, *args)
                    command[1:1] = options
                    try:
                        result = run_command(command, directory, timeout=limit)
                    finally:
                        shutil.rmtree(os.path.join(directory, "output"), ignore_errors=True)
                    self.assertNotEqual(result.status, 0)
                    self.assertEqual(self.own_lines(result, program), [f"{program}: C{n}.bin: No space left on device"],
                                     result.stderr.decode())

    def run_with_a_rank_killed(self, processes, program, args, moment):
        """Runs `program` on `processes` processes and ends its last rank
        with SIGKILL once a line that matches `moment` has come out."""
        command = mpirun_command(processes, program, *args)
        process = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True,
                                   env=launcher_default_environment())
        for line in process.stdout:
            if re.search(moment, line.decode()):
                os.kill(self.rank_pid(program, processes - 1), signal.SIGKILL)
                break
        return launch.finish(process, command, None, timeout=60)

    def rank_pid(self, program, rank):
        """The process of `program` that is that rank of a run in the test's
        directory, by the rank the launcher put in its environment."""
        wanted = f"{launch.rank_variable()}={rank}".encode()
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{entry}/cwd") != os.path.realpath(self.dir):
                    continue
                with open(f"/proc/{entry}/comm") as comm, open(f"/proc/{entry}/environ", "rb") as environ:
                    if comm.read().strip() == program and wanted in environ.read().split(b"\0"):
                        return int(entry)
            except OSError:
                continue
        raise AssertionError(f"no process of {program} is rank {rank}")

    def assertGoneSoon(self, name, seconds=5):
        """The file is gone, or goes within a few seconds: a run's scratch
        file may be taken away by a process of its own a moment after the
        one that made it has died."""
        deadline = time.monotonic() + seconds
        while os.path.lexists(self.path(name)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.lexists(self.path(name)), f"{name} is left")

    @staticmethod
    def fill_up(directory, room=0):
        """Leaves no room at all on the directory's filesystem, or `room`
        bytes."""
        filler_path = os.path.join(directory, "filler")
        with open(filler_path, "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\xee" * 4096)
            except OSError:
                pass
        if room:
            os.truncate(filler_path, max(0, os.path.getsize(filler_path) - room))

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_program(self, program, *args, stdin=b"", timeout=60, env=None):
        return run_command([program_path(program), *args], self.dir, stdin, timeout, env)

    def run_mpi(self, processes, program, *args, timeout=60):
        return run_command(mpirun_command(processes, program, *args), self.dir, b"", timeout)

    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def read_bytes(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def write_matrix(self, name, matrix):
        self.write_bytes(name, np.asarray(matrix, dtype="<i4").tobytes())

    def read_matrix(self, name, n):
        values = np.frombuffer(self.read_bytes(name), dtype="<i4")
        self.assertEqual(values.size, n * n, f"{name} holds {values.size} ints, not {n * n}")
        return values.reshape(n, n)

    def fresh_directory(self):
        """A clean directory of its own for the next row of a table."""
        self.tearDown()
        self.setUp()

    def files(self):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.dir, "*")))

    def tree(self, directory=None):
        """Every entry below the directory, to show what a run changed: a
        directory, a FIFO, a link with its target and the bytes the target
        holds (wherever it lies), a file with its mode and bytes (None when it
        may not be read)."""
        top = directory or self.dir
        entries = {}
        for root, subdirectories, names in os.walk(top):
            for name in subdirectories + names:
                path = os.path.join(root, name)
                info = os.lstat(path)
                if stat.S_ISLNK(info.st_mode):
                    target = os.readlink(path)
                    entry = ("link", target, file_bytes(os.path.join(root, target)))
                elif stat.S_ISDIR(info.st_mode):
                    entry = DIRECTORY
                elif stat.S_ISFIFO(info.st_mode):
                    entry = "fifo"
                else:
                    entry = (info.st_mode, file_bytes(path))
                entries[os.path.relpath(path, top)] = entry
        return entries

    @staticmethod
    def own_lines(result, program):
        """The lines of stderr that the program printed itself, not its launcher."""
        return [line for line in result.stderr.decode().splitlines() if line.startswith(f"{program}:")]

    def assertLineMultiset(self, result, expected_lines):
        self.assertEqual(Counter(result.lines()), Counter(expected_lines), result.text)

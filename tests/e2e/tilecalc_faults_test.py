"""tilecalc when things go wrong: C is either exactly its old content or
exactly the product, every failure is one line on stderr from tilecalc with
status 1, and no shared-memory segment of the run outlives it.

The faults: a full filesystem, a file-size limit, A shortened while it is
read, /dev/shm filled up after the run looked at it, a read-only /dev/shm,
a memory cgroup too small for the tiles, and SIGINT or SIGKILL at several
moments of a run. Runs that look at /dev/shm do so in a /dev/shm of their own
(a tmpfs in a mount namespace), so that other runs on the machine do not
disturb the listing."""

import os
import shlex
import signal
import stat
import subprocess
import sys
import time
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

OLD_C = b"old C\n"
# Two processes: no run here oversubscribes even a machine of two cores.
PROCESSES = 2


# A sanitizer build's ranks that preload the fault library find their
# runtime after it, which they are told to allow.
if "ASAN_OPTIONS" in os.environ:
    os.environ["ASAN_OPTIONS"] += ":verify_asan_link_order=0"


def preload_environment(**settings):
    """The environment of a run whose ranks preload the fault library."""
    return dict(os.environ, LD_PRELOAD=launch.test_program_path("libfault_injection.so"), **settings)


def tilecalc_command(n):
    return launch.mpirun_command(PROCESSES, "tilecalc", str(n))


def descendants(pid):
    """Every process below `pid`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, waiting = [], [pid]
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


class FaultCase(kh.KitTestCase):
    def make_inputs(self, n, directory=None, identity_b=False, rng=None):
        """A and B of order n in the directory (the test's own by default);
        returns the product."""
        directory = directory or self.dir
        rng = rng or np.random.default_rng(n)
        a = kh.random_matrix(n, rng, -(2**31), 2**31 - 1)
        b = np.eye(n, dtype=np.int32) if identity_b else kh.random_matrix(n, rng, -(2**31), 2**31 - 1)
        for letter, matrix in (("A", a), ("B", b)):
            np.asarray(matrix, dtype="<i4").tofile(os.path.join(directory, f"{letter}{n}.bin"))
        return a if identity_b else kh.reference_multiply(a, b)

    def assertFailed(self, result, message):
        """One line of tilecalc's own on stderr, and status 1."""
        self.assertEqual(result.status, 1, result.stderr.decode())
        self.assertEqual(self.own_lines(result, "tilecalc"), [f"tilecalc: {message}"], result.stderr.decode())

    def assertOldCOnly(self, directory, n, others):
        """C holds its old bytes, and nothing but C and `others` is there."""
        with open(os.path.join(directory, f"C{n}.bin"), "rb") as c:
            self.assertEqual(c.read(), OLD_C)
        self.assertEqual(sorted(os.listdir(directory)), sorted([f"C{n}.bin", *others]))


class Filesystem(FaultCase):
    def test_a_full_filesystem_keeps_the_old_c(self):
        n = 300
        full = self.small_filesystem("full", size="1m")
        if full is None:
            self.skipTest("needs root to mount a small filesystem")
        self.make_inputs(n)
        for letter in "AB":
            os.symlink(self.path(f"{letter}{n}.bin"), os.path.join(full, f"{letter}{n}.bin"))
        with open(os.path.join(full, f"C{n}.bin"), "wb") as c:
            c.write(OLD_C)
        self.fill_up(full)
        result = launch.run_command(tilecalc_command(n), full, timeout=60)
        # Seen at the start, before the tiles are read.
        self.assertFailed(result, f"C{n}.bin: No space left on device (the product needs {4 * n * n} bytes beside "
                                  "it, and its filesystem has 0 free)")
        self.assertNotIn(b"grid of", result.stdout)
        self.assertOldCOnly(full, n, [f"A{n}.bin", f"B{n}.bin", "filler"])

    def test_a_file_size_limit_keeps_the_old_c(self):
        # The limit is the ranks' alone, and above what MPI's own shared
        # memory files take, but below C's 17.64 MB.
        n = 2100
        self.make_inputs(n, identity_b=True)
        self.write_bytes(f"C{n}.bin", OLD_C)
        limited = [launch.MPIEXEC, "-np", str(PROCESSES), *launch.mpirun_flags(PROCESSES), "sh", "-c",
                   'ulimit -f 16384 && exec "$@"', "sh", launch.program_path("tilecalc"), str(n)]
        listing = self.path("shm-after")
        result = launch.run_command(kh.in_own_shm(limited, listing=listing), self.dir, timeout=60)
        self.assertFailed(result, f"C{n}.bin: File too large")
        self.assertOldCOnly(self.dir, n, [f"A{n}.bin", f"B{n}.bin", "shm-after"])
        self.assertEqual(kh.segments_left(listing), [])

    def test_a_shortened_while_it_is_read(self):
        n = 64
        self.make_inputs(n)
        self.write_bytes(f"C{n}.bin", OLD_C)
        env = preload_environment(KIT_SHORTEN=f"A{n}.bin", KIT_SHORTEN_TO=str(4 * n * n // 2))
        result = launch.run_command(tilecalc_command(n), self.dir, timeout=60, env=env)
        self.assertFailed(result, f"A{n}.bin changed while it was read")
        self.assertEqual(self.read_bytes(f"C{n}.bin"), OLD_C)
        self.assertEqual(self.files(), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin"])

    def test_a_c_that_is_a_fifo_with_a_reader_or_a_device_is_refused(self):
        n = 7
        self.make_inputs(n)
        os.mkfifo(self.path(f"C{n}.bin"))
        reader = os.open(self.path(f"C{n}.bin"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            result = self.run_mpi(PROCESSES, "tilecalc", str(n), timeout=30)
        finally:
            os.close(reader)
        self.assertFailed(result, f"C{n}.bin: not a regular file")
        os.remove(self.path(f"C{n}.bin"))
        os.symlink("/dev/null", self.path(f"C{n}.bin"))
        result = self.run_mpi(PROCESSES, "tilecalc", str(n), timeout=30)
        self.assertFailed(result, f"C{n}.bin: not a regular file")
        self.assertEqual(result.stdout, b"")


    def test_a_directory_where_no_file_can_be_made_is_refused_up_front(self):
        """As a user who may read A and B but not add a file beside C."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run as another user")
        n = 7
        self.make_inputs(n)
        self.write_bytes(f"C{n}.bin", OLD_C)
        os.chmod(self.dir, 0o755)
        for name in self.files():
            os.chmod(self.path(name), 0o666)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *tilecalc_command(n)]
        result = launch.run_command(as_nobody, self.dir, timeout=30, env=dict(os.environ, TMPDIR="/tmp"))
        self.assertFailed(result, f"C{n}.bin: cannot create a new file in .: Permission denied")
        self.assertEqual(result.stdout, b"")
        self.assertOldCOnly(self.dir, n, [f"A{n}.bin", f"B{n}.bin"])


class SharedMemory(FaultCase):
    NOT_SHARED = ("tiles not shared on 1 of 1 hosts: {}; each process there multiplies only its own tile")

    def run_in_own_shm(self, n, mount_options="size=1g", env=None):
        """A run of order n whose /dev/shm is a tmpfs of its own; returns the
        result and what /dev/shm held after it."""
        listing = self.path("shm-after")
        command = kh.in_own_shm(tilecalc_command(n), mount_options, listing)
        result = launch.run_command(command, self.dir, timeout=60, env=env)
        return result, kh.segments_left(listing)

    def test_dev_shm_that_cannot_be_had_gives_unshared_tiles(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace")
        n = 2000
        product = self.make_inputs(n, identity_b=True)
        cases = [
            # name, mount options, environment, the plan's note. The first
            # /dev/shm holds MPI's own segments but not the tiles (34 MB),
            # and looks as if it had room: as when another run fills it
            # after the check.
            ("filled after the check", "size=24m", preload_environment(KIT_SHM_ROOM=str(1 << 40)),
             "too little free space in /dev/shm"),
        ]
        if launch.mpi_family() == launch.OPEN_MPI:
            # MPICH's own start-up (UCX) needs to write /dev/shm.
            cases.append(("read-only", "ro", None, "/dev/shm cannot be written there (Read-only file system)"))
        for name, options, env, note in cases:
            with self.subTest(name):
                result, segments = self.run_in_own_shm(n, options, env)
                self.assertEqual(result.status, 0, result.stderr.decode())
                self.assertIn(self.NOT_SHARED.format(note) + "\n", result.text)
                np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), product)
                self.assertEqual(segments, [])

    def test_no_segment_is_left_by_a_run(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace")
        n = 100
        product = self.make_inputs(n)
        result, segments = self.run_in_own_shm(n)
        self.assertEqual(result.status, 0, result.stderr.decode())
        np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), product)
        self.assertEqual(segments, [])


class Interruptions(FaultCase):
    # A run of a second or two: the moments fall in its start, its multiply
    # and near or after its end.
    N = 2500
    MOMENTS = [0.3, 0.9, 2.0]

    def test_sigint_and_sigkill_leave_the_old_c_or_the_product(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace")
        n = self.N
        expected = self.make_inputs(n, identity_b=True).astype("<i4").tobytes()
        ways = [("SIGINT to the launcher", self.interrupt_launcher), ("SIGKILL to a rank", self.kill_a_rank)]
        for name, stop in ways:
            for moment in self.MOMENTS:
                with self.subTest(name, moment=moment):
                    self.write_bytes(f"C{n}.bin", OLD_C)
                    listing = self.path("shm-after")
                    command = kh.in_own_shm(tilecalc_command(n), listing=listing)
                    process = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                               start_new_session=True, env=kh.launcher_default_environment())
                    time.sleep(moment)
                    stop(process.pid)
                    result = launch.finish(process, command, b"", 60)
                    c = self.read_bytes(f"C{n}.bin")
                    self.assertIn(c, (OLD_C, expected), f"C is neither the old file nor the product: {result.status}")
                    if name.startswith("SIGINT") and result.status != 0:
                        self.assertEqual(self.files(), [f"A{n}.bin", f"B{n}.bin", f"C{n}.bin", "shm-after"])
                    self.assertEqual(kh.segments_left(listing), [])
                    self.remove_scratch_files(n)

    def remove_scratch_files(self, n):
        """A rank killed by SIGKILL cannot take its scratch file back; the
        next run starts without it."""
        for name in self.files():
            if name.startswith(f".C{n}.bin."):
                os.remove(self.path(name))

    @staticmethod
    def interrupt_launcher(shell_pid):
        launcher = [pid for pid in descendants(shell_pid) if process_name(pid).startswith(("mpirun", "mpiexec"))]
        for pid in launcher[:1]:
            os.kill(pid, signal.SIGINT)

    @staticmethod
    def kill_a_rank(shell_pid):
        ranks = [pid for pid in descendants(shell_pid) if process_name(pid) == "tilecalc"]
        for pid in ranks[-1:]:
            os.kill(pid, signal.SIGKILL)


class Leftovers(FaultCase):
    """Nothing is left of a run but what SIGKILL must leave, and the next run
    removes that; a live run's scratch file is never taken."""

    N = 2500

    def scratch_files(self, n):
        return [name for name in self.files_with_hidden() if name.startswith(f".C{n}.bin.")]

    def files_with_hidden(self):
        return sorted(os.listdir(self.dir))

    def start(self, processes, n, command=None):
        command = command or launch.mpirun_command(processes, "tilecalc", str(n))
        return subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)

    def wait_for_scratch(self, n, process, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.scratch_files(n) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)

    def test_signals_to_the_ranks_leave_the_old_c_or_the_product_and_no_scratch_file(self):
        # As a closed terminal, a quit from the keyboard or srun forwarding a
        # signal does: every rank gets it, mid-run.
        n = self.N
        expected = self.make_inputs(n, identity_b=True).astype("<i4").tobytes()
        for processes in (1, 4):
            for signal_number in (signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM, signal.SIGALRM):
                with self.subTest(processes=processes, signal=signal_number.name):
                    self.write_bytes(f"C{n}.bin", OLD_C)
                    process = self.start(processes, n)
                    time.sleep(0.8)
                    for pid in descendants(process.pid):
                        if process_name(pid) == "tilecalc":
                            os.kill(pid, signal_number)
                    launch.finish(process, ["tilecalc"], b"", 60)
                    self.assertIn(self.read_bytes(f"C{n}.bin"), (OLD_C, expected))
                    self.assertEqual(self.scratch_files(n), [])

    def test_a_reader_that_goes_away_leaves_no_scratch_file(self):
        n = self.N
        expected = self.make_inputs(n, identity_b=True).astype("<i4").tobytes()
        for processes in (1, 4):
            with self.subTest(processes=processes):
                self.write_bytes(f"C{n}.bin", OLD_C)
                command = " ".join(shlex.quote(word) for word in launch.mpirun_command(processes, "tilecalc", str(n)))
                result = launch.run_command(["sh", "-c", f"{command} | head -n 1"], self.dir, timeout=60)
                self.assertEqual(result.text, f"C{n}.bin = A{n}.bin x B{n}.bin, order {n}\n")
                self.assertIn(self.read_bytes(f"C{n}.bin"), (OLD_C, expected))
                self.assertEqual(self.scratch_files(n), [])

    def test_sigkill_leaves_a_scratch_file_only_where_several_write_and_the_next_run_removes_it(self):
        # One process writes a file without a name, which goes with it; four
        # that cannot share their tiles (a /dev/shm too small for them) write
        # one by its name, from the moment it is there.
        n = 4000
        expected = self.make_inputs(n, identity_b=True).astype("<i4").tobytes()
        for processes, left in ((1, 0), (4, 1)):
            with self.subTest(processes=processes):
                self.write_bytes(f"C{n}.bin", OLD_C)
                command = launch.mpirun_command(processes, "tilecalc", str(n))
                process = self.start(processes, n, kh.in_own_shm(command, mount_options="size=64m"))
                if left:
                    self.wait_for_scratch(n, process)
                else:
                    time.sleep(1.0)
                for pid in descendants(process.pid):
                    if process_name(pid) == "tilecalc":
                        os.kill(pid, signal.SIGKILL)
                launch.finish(process, ["tilecalc"], b"", 60)
                self.assertEqual(self.read_bytes(f"C{n}.bin"), OLD_C)
                self.assertEqual(len(self.scratch_files(n)), left, self.files_with_hidden())
                result = self.run_mpi(2, "tilecalc", str(n), timeout=120)
                self.assertEqual(result.status, 0, result.stderr.decode())
                self.assertEqual(self.read_bytes(f"C{n}.bin"), expected)
                self.assertEqual(self.scratch_files(n), [])

    def test_a_live_run_s_scratch_file_is_kept_by_a_run_that_starts_beside_it(self):
        # The first run writes its named scratch file (two processes of a
        # host that cannot share their tiles write it by its name); the second
        # starts while it is there and must leave it.
        n = 4000
        self.make_inputs(n, identity_b=True)
        self.write_bytes(f"C{n}.bin", OLD_C)
        first = self.start(2, n, kh.in_own_shm(launch.mpirun_command(2, "tilecalc", str(n)), mount_options="size=64m"))
        try:
            self.wait_for_scratch(n, first)
            live = self.scratch_files(n)
            self.assertEqual(len(live), 1, "the first run made no named scratch file")
            second = launch.run_command(launch.mpirun_command(1, "tilecalc", str(n)), self.dir, timeout=120)
            self.assertEqual(second.status, 0, second.stderr.decode())
            if first.poll() is None:
                self.assertIn(live[0], self.files_with_hidden())
        finally:
            result = launch.finish(first, ["tilecalc"], b"", 120)
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertEqual(self.scratch_files(n), [])


class Owners(FaultCase):
    """A C that belongs to another user: replaced with its owner, group and
    mode where this process may give them; refused up front where it may
    not, or where the replacement would shut the owner out."""

    USER = f"matkit-test-{os.getpid()}"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to make a user and give files away")
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", cls.USER],
                       check=True, capture_output=True)
        cls.uid, cls.gid = int(run_text("id", "-u", cls.USER)), int(run_text("id", "-g", cls.USER))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["userdel", cls.USER], capture_output=True)

    def as_user(self, command):
        """The command run as the test's user, in an environment of its own."""
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "env", "HOME=/tmp",
                *command]

    def shared_directory(self, mode):
        """A directory of the test's that the test's user may write into."""
        os.chmod(self.dir, 0o755)
        directory = self.path("shared")
        os.mkdir(directory)
        os.chmod(directory, mode)
        return directory

    def test_root_replaces_a_c_of_another_user_keeping_its_owner_group_and_mode(self):
        n = 60
        product = self.make_inputs(n).astype("<i4").tobytes()
        self.write_bytes(f"C{n}.bin", OLD_C)
        os.chown(self.path(f"C{n}.bin"), self.uid, self.gid)
        os.chmod(self.path(f"C{n}.bin"), 0o600)
        result = self.run_mpi(4, "tilecalc", str(n))
        self.assertEqual(result.status, 0, result.stderr.decode())
        info = os.stat(self.path(f"C{n}.bin"))
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (self.uid, self.gid, 0o600))
        self.assertEqual(self.read_bytes(f"C{n}.bin"), product)

    def test_a_c_that_this_user_may_not_replace_is_refused_before_the_read(self):
        n = 30
        for name, mode, c_mode, message in [
            ("in a sticky directory", 0o1777, 0o644,
             "belongs to root in the sticky directory {directory}, where only its owner may replace it"),
            ("that others may not read", 0o777, 0o640,
             "belongs to root, and a replacement would be yours, which they could not read; replace it as them"),
        ]:
            with self.subTest(name):
                self.fresh_directory()
                directory = self.shared_directory(mode)
                self.make_inputs(n, directory=directory)
                for letter in "AB":
                    os.chmod(os.path.join(directory, f"{letter}{n}.bin"), 0o644)
                with open(os.path.join(directory, f"C{n}.bin"), "wb") as c:
                    c.write(OLD_C)
                os.chmod(os.path.join(directory, f"C{n}.bin"), c_mode)
                before = self.tree(directory)
                command = self.as_user(launch.mpirun_command(2, "tilecalc", str(n)))
                result = launch.run_command(command, directory, timeout=60)
                self.assertFailed(result, f"C{n}.bin: " + message.format(directory="."))
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.tree(directory), before)


def run_text(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


class MemoryLimit(FaultCase):
    LIMIT = 300 << 20

    N = 6000

    def test_a_memory_cgroup_too_small_for_the_tiles_is_refused(self):
        self.write_sparse_inputs()
        run = [*self.into_cgroup(self.memory_cgroup(self.LIMIT)), *launch.mpirun_command(4, "tilecalc", str(self.N))]
        self.assertRefusedForMemory(launch.run_command(run, self.dir, timeout=60), 4)

    def test_a_limit_on_a_later_process_names_that_process_once(self):
        # Rank 0 has the machine's memory, rank 1 a small cgroup: rank 1 is
        # the lowest that fails, and the line says so once.
        self.write_sparse_inputs()
        tilecalc = launch.program_path("tilecalc")
        run = [launch.MPIEXEC, "-np", "1", *launch.mpirun_flags(2), tilecalc, str(self.N), ":", "-np", "1",
               *launch.sanitizer_flags(), *self.into_cgroup(self.memory_cgroup(self.LIMIT)), tilecalc, str(self.N)]
        self.assertRefusedForMemory(launch.run_command(run, self.dir, timeout=60), 2, r" \(on process 1, host \S+\)")

    def write_sparse_inputs(self):
        for letter in "AB":
            with open(self.path(f"{letter}{self.N}.bin"), "wb") as file:
                file.truncate(4 * self.N * self.N)

    @staticmethod
    def into_cgroup(cgroup):
        """A command prefix that runs the rest of the command in `cgroup`."""
        return ["sh", "-c", f'echo $$ > {shlex.quote(cgroup)}/cgroup.procs && exec "$@"', "sh"]

    def assertRefusedForMemory(self, result, processes, suffix=""):
        self.assertEqual(result.status, 1, result.stderr.decode())
        own = self.own_lines(result, "tilecalc")
        self.assertEqual(len(own), 1, result.stderr.decode())
        self.assertRegex(own[0], rf"^tilecalc: not enough memory for the tiles: {processes} processes on \S+ need "
                                 rf"\d+\.\d\d GB, it has 0\.[0-3]\d GB available{suffix}$")
        self.assertEqual(self.files(), [f"A{self.N}.bin", f"B{self.N}.bin"])

    def memory_cgroup(self, limit):
        """A memory cgroup below this process's own, limited to `limit`
        bytes, removed after the test; the test is skipped where none can
        be made (cgroup v1's memory controller, or v2's)."""
        if os.geteuid() != 0:
            self.skipTest("needs root to make a cgroup")
        for place, limit_file in (self.v1_memory_cgroup(), self.v2_memory_cgroup()):
            if place is None:
                continue
            path = os.path.join(place, f"kit-test-{os.getpid()}")
            try:
                os.mkdir(path)
                with open(os.path.join(path, limit_file), "w") as limit_text:
                    limit_text.write(str(limit))
            except OSError:
                if os.path.isdir(path):
                    os.rmdir(path)
                continue
            self.addCleanup(self.remove_cgroup, path)
            return path
        self.skipTest("no memory cgroup can be made here")

    @staticmethod
    def own_cgroup(controller_matches):
        with open("/proc/self/cgroup") as cgroups:
            for line in cgroups:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                if controller_matches(controllers.split(",")):
                    return path
        return None

    def v1_memory_cgroup(self):
        path = self.own_cgroup(lambda controllers: "memory" in controllers)
        if path is None or not os.path.isdir("/sys/fs/cgroup/memory"):
            return None, None
        return "/sys/fs/cgroup/memory" + path.rstrip("/"), "memory.limit_in_bytes"

    def v2_memory_cgroup(self):
        path = self.own_cgroup(lambda controllers: controllers == [""])
        if path is None:
            return None, None
        place = "/sys/fs/cgroup" + path.rstrip("/")
        try:
            with open(os.path.join(place, "cgroup.subtree_control")) as control:
                if "memory" not in control.read().split():
                    return None, None
        except OSError:
            return None, None
        return place, "memory.max"

    @staticmethod
    def remove_cgroup(path):
        for _ in range(50):
            try:
                os.rmdir(path)
                return
            except OSError:
                time.sleep(0.1)


if __name__ == "__main__":
    kh.main_unless(None, "tilecalc's fault tests")

"""tilecalc under the real mpirun: exact products with full-range values for
every order of a table on every process count of a table (and one count
beyond the cores), the report it prints, and the refusals, which change no
file.

The runs of the product table are independent, so they go side by side in a
pool of threads, each in its own directory with links to inputs that are
made once per order."""

import functools
import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

ORDERS = [1, 2, 3, 7, 64, 100, 257, 1000]
PROCESS_COUNTS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 12]
# Beyond the cores and the table: mpirun then needs --oversubscribe, which
# the harness adds. (On a machine of few cores, much of the table is
# oversubscribed as well.)
OVERSUBSCRIBED = max(launch.mpi_slots(), max(PROCESS_COUNTS)) + 1
# Two processes of this order need more memory than a host of 24 GB has.
LARGEST_ORDER = 46340
USAGE = "mpirun -np N tilecalc [--report=text|json] [--repeat=R] SIZE | [--shape=MxKxN] A B C"
HELP_USAGE = ("usage: mpirun -np N tilecalc [--report=text|json] [--repeat=R] SIZE\n"
              "       mpirun -np N tilecalc [--report=text|json] [--repeat=R] [--shape=MxKxN] A B C\n"
              "       tilecalc --help | --version\n\n")
# The status of a command line that cannot be run, and of a run that could not make C.
USAGE_STATUS = 2
FAILED_STATUS = 1


def grid_of(processes):
    """MPI_Dims_create's two-dimensional grid: the most nearly square
    factoring, the larger factor first."""
    columns = max(d for d in range(1, int(processes ** 0.5) + 1) if processes % d == 0)
    return processes // columns, columns


def extent(n, parts):
    """The tile sizes of n split into near-equal parts, as the report gives them."""
    small, large = n // parts, -(-n // parts)
    return str(small) if small == large else f"{small} to {large}"


def report_pattern(n, processes):
    """The four lines of a run: the product, the grid and tiles, then the times
    and the rate, whose figures vary."""
    rows, columns = grid_of(processes)
    return [
        re.escape(f"C{n}.bin = A{n}.bin x B{n}.bin, order {n}"),
        re.escape(f"grid of {rows} x {columns} processes on 1 host, tiles of {extent(n, rows)} rows by "
                  f"{extent(n, columns)} columns"),
        r"read \d+\.\d{3} s, multiply with communication \d+\.\d{3} s, write \d+\.\d{3} s",
        r"\d+\.\d\d Gop/s in the multiply, \d+\.\d\d per process \(" + ROUTE_NAME + r"\)",
    ]


# What the report calls each route of the kernel.
ROUTE_NAME = (r"(portable|AVX2|AVX-512|AVX-512BW|AVX-VNNI|AVX-512 VNNI) kernel(, (8|16)-bit entries)?"
              r"(; the fastest route that every process runs)?")
REPORT_NAMES = {
    "portable": "portable kernel", "avx2": "AVX2 kernel", "avx2-16": "AVX2 kernel, 16-bit entries",
    "avx2-8": "AVX2 kernel, 8-bit entries", "avx512": "AVX-512 kernel",
    "avx512bw-8": "AVX-512BW kernel, 8-bit entries", "avx-vnni16": "AVX-VNNI kernel, 16-bit entries",
    "avx-vnni8": "AVX-VNNI kernel, 8-bit entries", "vnni16": "AVX-512 VNNI kernel, 16-bit entries",
    "vnni8": "AVX-512 VNNI kernel, 8-bit entries",
}
# Each route's entries, and the fastest first, as tilecalc chooses.
ROUTE_BITS = {"portable": 32, "avx2": 32, "avx2-16": 16, "avx2-8": 8, "avx512": 32, "avx512bw-8": 8,
              "avx-vnni16": 16, "avx-vnni8": 8, "vnni16": 16, "vnni8": 8}
FASTEST_FIRST = ["vnni8", "avx512bw-8", "vnni16", "avx-vnni8", "avx2-8", "avx-vnni16", "avx2-16", "avx512", "avx2",
                 "portable"]
# The routes that sum pairs of byte products in 16 bits: they take 8-bit
# entries only where A less its lowest entry by B keeps every such pair
# within -32768..32767, and tilecalc chooses them only where, besides, their
# sums run 4 groups of the depth or more between widenings, as the kit's
# -10..10 do (81).
BYTE_PAIR_ROUTES = {"avx2-8", "avx512bw-8"}


@functools.cache
def runnable_routes():
    """The routes that this machine's processor runs, by the flags that Linux
    shows for it (which it clears where it does not save the registers); read
    once."""
    with open("/proc/cpuinfo") as cpuinfo:
        line = next((line for line in cpuinfo if line.startswith("flags")), "")
    flags = set(line.split(":", 1)[-1].split())
    routes = {"portable"}
    if "avx2" in flags:
        routes |= {"avx2", "avx2-16", "avx2-8"}
    if "avx512f" in flags:
        routes.add("avx512")
    if {"avx512f", "avx512bw"} <= flags:
        routes.add("avx512bw-8")
    if "avx2" in flags and "avx_vnni" in flags:
        routes |= {"avx-vnni16", "avx-vnni8"}
    if {"avx512f", "avx512bw", "avx512vl", "avx512_vnni"} <= flags:
        routes |= {"vnni16", "vnni8"}
    return frozenset(routes)


def fastest_route_for(bits, byte_pairs=True):
    """The route that tilecalc takes here for entries of that many bits, for
    which it chooses a byte-pair route or not (byte_pairs)."""
    runnable = runnable_routes()
    return next(route for route in FASTEST_FIRST if route in runnable and ROUTE_BITS[route] >= bits and
                (byte_pairs or route not in BYTE_PAIR_ROUTES))


class TilecalcCase(kh.KitTestCase):
    def assertReport(self, result, n, processes, notes=()):
        """A run's report, with `notes` (exact lines) after its plan."""
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertEqual(result.stderr, b"")
        lines = result.text.splitlines()
        patterns = report_pattern(n, processes)
        patterns[2:2] = [re.escape(note) for note in notes]
        self.assertEqual(len(lines), len(patterns), result.text)
        for line, pattern in zip(lines, patterns):
            self.assertRegex(line, f"^{pattern}$")


class Products(TilecalcCase):
    def test_every_order_on_every_process_count(self):
        rng = np.random.default_rng(13)
        counts = PROCESS_COUNTS + [OVERSUBSCRIBED]
        runs = []
        for n in ORDERS:
            a = kh.random_matrix(n, rng, -(2**31), 2**31 - 1)
            b = kh.random_matrix(n, rng, -(2**31), 2**31 - 1)
            inputs = self.path(f"inputs{n}")
            os.mkdir(inputs)
            for name, matrix in (("A", a), ("B", b)):
                np.asarray(matrix, dtype="<i4").tofile(os.path.join(inputs, f"{name}{n}.bin"))
            product = kh.reference_multiply(a, b)
            for processes in counts:
                directory = self.path(f"run{n}-{processes}")
                os.mkdir(directory)
                for name in "AB":
                    os.symlink(os.path.join(inputs, f"{name}{n}.bin"), os.path.join(directory, f"{name}{n}.bin"))
                runs.append((n, processes, directory, product))

        cores = kh.CoreBudget(launch.mpi_slots())

        def run(case):
            n, processes, directory, _ = case
            with cores.taken(processes):
                return launch.run_command(launch.mpirun_command(processes, "tilecalc", str(n)), directory, timeout=120)

        # Each run waits on its own mpirun, so threads are enough.
        with ThreadPoolExecutor(max_workers=launch.mpi_slots()) as pool:
            results = list(pool.map(run, runs))
        for (n, processes, directory, product), result in zip(runs, results):
            with self.subTest(n=n, processes=processes):
                self.assertReport(result, n, processes)
                c = np.fromfile(os.path.join(directory, f"C{n}.bin"), dtype="<i4")
                self.assertEqual(c.size, n * n)
                np.testing.assert_array_equal(c.reshape(n, n), product)

    def test_an_old_c_is_replaced_by_exactly_the_product(self):
        rng = np.random.default_rng(14)
        n = 37
        a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
        for name, old in [("longer", b"\xff" * (4 * n * n + 999)), ("shorter", b"\x01" * 5), ("empty", b"")]:
            with self.subTest(name):
                self.write_matrix(f"A{n}.bin", a)
                self.write_matrix(f"B{n}.bin", b)
                self.write_bytes(f"C{n}.bin", old)
                result = self.run_mpi(4, "tilecalc", str(n))
                self.assertReport(result, n, 4)
                np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))

    def test_a_and_b_longer_than_the_order_give_the_product_of_their_first_n_n_ints(self):
        # As the farms read them, and as matcheck checks them.
        rng = np.random.default_rng(18)
        n = 9
        a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
        self.write_bytes(f"A{n}.bin", np.asarray(a, dtype="<i4").tobytes() + b"\x07" * 40)
        self.write_bytes(f"B{n}.bin", np.asarray(b, dtype="<i4").tobytes() + b"\x09" * 3)
        result = self.run_mpi(3, "tilecalc", str(n))
        self.assertReport(result, n, 3)
        np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))

    def test_the_size_text_names_the_files_as_typed(self):
        rng = np.random.default_rng(15)
        a, b = kh.random_matrix(5, rng), kh.random_matrix(5, rng)
        self.write_matrix("A005.bin", a)
        self.write_matrix("B005.bin", b)
        result = self.run_mpi(2, "tilecalc", "005")
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertTrue(result.text.startswith("C005.bin = A005.bin x B005.bin, order 5\n"), result.text)
        np.testing.assert_array_equal(self.read_matrix("C005.bin", 5), kh.reference_multiply(a, b))


    def test_without_room_in_dev_shm_each_process_multiplies_its_own_tile(self):
        """The processes of a host share their tiles through files in
        /dev/shm; where it has too little room, the run says so and goes on
        without sharing. Here /dev/shm is a small tmpfs of this run's own
        mount namespace."""
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace")
        rng = np.random.default_rng(17)
        n = 100
        a, b = kh.random_matrix(n, rng, -(2**31), 2**31 - 1), kh.random_matrix(n, rng, -(2**31), 2**31 - 1)
        self.write_matrix(f"A{n}.bin", a)
        self.write_matrix(f"B{n}.bin", b)
        in_small_shm = kh.in_own_shm(launch.mpirun_command(4, "tilecalc", str(n)), mount_options="size=64m")
        result = launch.run_command(in_small_shm, self.dir, timeout=60)
        self.assertReport(result, n, 4, ["tiles not shared on 1 of 1 hosts: too little free space in /dev/shm; each "
                                         "process there multiplies only its own tile"])
        np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))


class Options(TilecalcCase):
    def test_help_and_version_are_answered_once_by_rank_0(self):
        version = kh.project_version()
        for args, check in [
            (["--help"], lambda text: text.startswith(HELP_USAGE)),
            (["-h"], lambda text: text.startswith(HELP_USAGE)),
            (["--vers"], lambda text: text == f"tilecalc (matkit) {version}\n"),
            (["--version"], lambda text: text == f"tilecalc (matkit) {version}\n"),
            (["7", "--help"], lambda text: text.count("usage: ") == 1),
        ]:
            with self.subTest(args=args):
                result = self.run_mpi(3, "tilecalc", *args)
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertTrue(check(result.text), result.text)
                self.assertEqual(self.files(), [])

    def test_the_json_report_is_one_record_of_the_run(self):
        rng = np.random.default_rng(19)
        n = 50
        a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
        self.write_matrix(f"A{n}.bin", a)
        self.write_matrix(f"B{n}.bin", b)
        result = self.run_mpi(6, "tilecalc", "--report", "json", "--repeat=3", "--", str(n))
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(len(result.lines()), 1, result.text)
        record = json.loads(result.text)
        matrix = {"rows": n, "columns": n, "dtype": "int32"}
        self.assertEqual({key: record[key] for key in ("format", "format_version", "program", "version", "status",
                                                        "order", "a", "b", "c", "processes", "grid",
                                                        "hosts_not_sharing")},
                         {"format": "matkit-run", "format_version": 2, "program": "tilecalc",
                          "version": kh.project_version(), "status": "ok", "order": n,
                          "a": {"path": f"A{n}.bin", **matrix}, "b": {"path": f"B{n}.bin", **matrix},
                          "c": {"path": f"C{n}.bin", **matrix}, "processes": 6, "grid": {"rows": 3, "columns": 2},
                          "hosts_not_sharing": 0})
        self.assertEqual(len(record["hosts"]), 1)
        self.assertEqual(record["mpi"]["family"], {launch.OPEN_MPI: "Open MPI"}.get(launch.mpi_family(), "MPICH"))
        self.assertTrue(record["processors"] and record["mpi"]["library"], record)
        self.assertRegex(record["time_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(record["kernel"]["route"], fastest_route_for(8))
        self.assertEqual(record["kernel"]["name"], REPORT_NAMES[record["kernel"]["route"]])
        self.assertIs(record["kernel"]["held_back"], False)
        seconds = record["seconds"]
        self.assertEqual(sorted(seconds), ["multiply", "read", "setup", "start", "total", "write"])
        self.assertTrue(all(value >= 0 for value in seconds.values()), record)
        self.assertGreaterEqual(seconds["total"], seconds["start"] + seconds["read"] + seconds["write"])
        runs = record["multiply_seconds"]
        self.assertEqual(len(runs["runs"]), 3)
        self.assertEqual((runs["median"], runs["min"], runs["max"]),
                         (sorted(runs["runs"])[1], min(runs["runs"]), max(runs["runs"])))
        self.assertEqual(seconds["multiply"], runs["median"])
        self.assertAlmostEqual(record["gop_per_second_per_process"] * 6, record["gop_per_second"], delta=0.01)
        np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))

    def test_a_refusal_in_the_json_form_is_a_record_too(self):
        # A name whose bytes are no UTF-8 is escaped as Python's os.fsdecode
        # does, so that the record stays JSON and gives the name back.
        size = os.fsdecode(b"7\xff")
        result = self.run_mpi(2, "tilecalc", "--report=json", "A.npy", "B.npy", size)
        self.assertEqual(result.status, FAILED_STATUS, result.stderr.decode())
        self.assertEqual(self.own_lines(result, "tilecalc"), ["tilecalc: A.npy: No such file or directory"])
        record = json.loads(result.text)
        self.assertEqual({key: record[key] for key in ("format_version", "status", "error", "exit_status")},
                         {"format_version": 2, "status": "refused", "error": "A.npy: No such file or directory",
                          "exit_status": FAILED_STATUS})
        self.assertEqual(os.fsencode(record["c"]["path"]), b"7\xff")


class Routes(TilecalcCase):
    """The route of the kernel that the entries allow, or that MATKIT_KERNEL
    forces, gives the exact product at the edges of its range."""

    # Entries at the edges of each width, and one just outside it.
    EDGES = {8: (-128, 127), 16: (-32768, 32767), 32: (-(2**31), 2**31 - 1)}
    # A's edges for the byte-pair routes, by B of 8 bits: less its lowest
    # entry A is 0 to 128, and a pair of products reaches -32768 itself
    # (exact, one group deep); and the widest A that tilecalc chooses them
    # for, 4 groups deep (2 x 32 x -128 = -8192).
    BYTE_PAIR_A_EDGES = (-128, 0)
    CHOSEN_BYTE_PAIR_A_EDGES = (-32, 0)

    def run_with_route(self, processes, n, forced=None):
        env = dict(os.environ, MATKIT_KERNEL=forced or "")
        command = launch.mpirun_command(processes, "tilecalc", str(n))
        if launch.mpi_family() == launch.OPEN_MPI:
            command[1:1] = ["-x", "MATKIT_KERNEL"]
        return launch.run_command(command, self.dir, timeout=60, env=env)

    def write_edges(self, n, bits, rng, outside=0, a_edges=None):
        """A and B of entries at the edges of a width (and every value between),
        or A at a_edges, with `outside` one entry of B just beyond it; returns
        their product."""
        low, high = self.EDGES[bits]
        a_low, a_high = a_edges or (low, high)
        a = rng.integers(a_low, a_high + 1, size=(n, n), dtype=np.int64)
        b = rng.integers(low, high + 1, size=(n, n), dtype=np.int64)
        a[0, :3], b[-1, -3:] = [a_low, a_high, a_low], [high, low, high]
        if outside:
            b[n // 2, n // 3] = outside
        a, b = a.astype(np.int32), b.astype(np.int32)
        self.write_matrix(f"A{n}.bin", a)
        self.write_matrix(f"B{n}.bin", b)
        return kh.reference_multiply(a, b)

    def assertRoute(self, result, route):
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.assertTrue(result.text.rstrip("\n").endswith(f"({REPORT_NAMES[route]})"), result.text)

    def test_the_entries_choose_the_route(self):
        rng = np.random.default_rng(20)
        n = 131
        cases = [
            # entries of a width, one entry beyond it or none, the width the route needs
            (8, 0, 8), (8, 128, 16), (8, -129, 16), (16, 0, 16), (16, 32768, 32), (16, -32769, 32), (32, 0, 32),
        ]
        for bits, outside, needed in cases:
            with self.subTest(bits=bits, outside=outside):
                product = self.write_edges(n, bits, rng, outside)
                result = self.run_with_route(3, n)
                self.assertRoute(result, fastest_route_for(needed, byte_pairs=False))
                np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), product)

    def test_each_route_this_processor_runs_can_be_forced(self):
        rng = np.random.default_rng(21)
        n = 97
        for route in sorted(runnable_routes()):
            for processes in (1, 4):
                with self.subTest(route=route, processes=processes):
                    a_edges = self.BYTE_PAIR_A_EDGES if route in BYTE_PAIR_ROUTES else None
                    product = self.write_edges(n, ROUTE_BITS[route], rng, a_edges=a_edges)
                    result = self.run_with_route(processes, n, route)
                    self.assertRoute(result, route)
                    np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), product)

    def test_entries_of_8_bits_whose_pairs_overflow_16_take_the_next_route(self):
        # A one past the byte-pair routes' edge: a pair of products may reach
        # 2 x 129 x -128 < -32768, so they take it no further than a forced
        # run's refusal. A at the edge of their choice takes them, and one
        # past it (3 groups deep) the next route.
        rng = np.random.default_rng(24)
        n = 150
        for a_edges, byte_pairs in [(self.CHOSEN_BYTE_PAIR_A_EDGES, True), ((-33, 0), False), ((-128, 1), False)]:
            with self.subTest(a_edges=a_edges):
                product = self.write_edges(n, 8, rng, a_edges=a_edges)
                result = self.run_with_route(2, n)
                self.assertRoute(result, fastest_route_for(8, byte_pairs=byte_pairs))
                np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), product)
        byte_pair_routes = sorted(BYTE_PAIR_ROUTES & runnable_routes())
        if byte_pair_routes:
            forced = byte_pair_routes[0]
            before = self.tree()
            result = self.run_with_route(2, n, forced)
            self.assertRefusedOnce(result, f"MATKIT_KERNEL={forced} sums pairs of products in 16 bits, which A in "
                                           "-128 to 1 by B in -128 to 127 can overflow")
            self.assertEqual(self.tree(), before)

    def test_a_route_that_cannot_be_followed_is_refused(self):
        rng = np.random.default_rng(22)
        n = 20
        self.write_edges(n, 16, rng)
        cases = [("avx9", "MATKIT_KERNEL=avx9 names no kernel; the kernels are " + ", ".join(REPORT_NAMES))]
        narrow = sorted(route for route in runnable_routes() if ROUTE_BITS[route] == 8)
        if narrow:
            cases.append((narrow[0], f"MATKIT_KERNEL={narrow[0]} takes entries in -128 to 127, and A and B hold "
                                     "entries in -32768 to 32767"))
        elif "avx2-16" in runnable_routes():
            self.write_edges(n, 32, rng)
            cases.append(("avx2-16", "MATKIT_KERNEL=avx2-16 takes entries in -32768 to 32767, and A and B hold "
                                     "entries in -2147483648 to 2147483647"))
        missing = [route for route in FASTEST_FIRST if route not in runnable_routes()]
        if missing:
            cases.append((missing[0], f"MATKIT_KERNEL={missing[0]}: this processor does not run "))
        for forced, message in cases:
            with self.subTest(forced=forced):
                before = self.tree()
                result = self.run_with_route(3, n, forced)
                self.assertRefusedOnce(result, message)
                self.assertEqual(self.tree(), before)

    def test_a_route_forced_on_some_processes_only_is_refused(self):
        # Every process must take the same route: a process that read no
        # MATKIT_KERNEL would otherwise take another one.
        self.write_edges(20, 16, np.random.default_rng(23))
        one = ["env", "MATKIT_KERNEL=portable", launch.program_path("tilecalc"), "20"]
        others = ["env", "MATKIT_KERNEL=", launch.program_path("tilecalc"), "20"]
        command = [launch.MPIEXEC, "-np", "1", *launch.mpirun_flags(3), *one, ":", "-np", "2",
                   *launch.sanitizer_flags(), *others]
        result = launch.run_command(command, self.dir, timeout=60)
        self.assertRefusedOnce(result, "MATKIT_KERNEL is not the same on every process: give it to all of them "
                                       "(under Open MPI, mpirun -x MATKIT_KERNEL)")
        self.assertEqual(self.files(), ["A20.bin", "B20.bin"])

    def assertRefusedOnce(self, result, message):
        self.assertEqual(result.status, 1, result.stderr.decode())
        own = self.own_lines(result, "tilecalc")
        self.assertEqual(len(own), 1, result.stderr.decode())
        self.assertTrue(own[0].startswith(f"tilecalc: {message}"), own[0])


class Progress(TilecalcCase):
    # A run of several seconds on one process, past the 2 s after which the
    # panels done are shown, in a route forced for its even speed from one
    # processor to the next: the AVX2 one, about 2.5 * 10^11 operations, or
    # where there is none the portable one, a fifth of that. Both take
    # panels 256 deep.
    ROUTE = "avx2" if "avx2" in runnable_routes() else "portable"
    N = 5000 if ROUTE == "avx2" else 3000
    PANELS = -(-N // 256)
    LINE = re.compile(r"panels done: (\d+) of (\d+) \((\d+)%\)")

    def test_panels_done_off_a_terminal_and_on_one(self):
        os.environ["MATKIT_KERNEL"] = self.ROUTE
        self.addCleanup(os.environ.pop, "MATKIT_KERNEL")
        rng = np.random.default_rng(16)
        for name in "AB":
            self.write_matrix(f"{name}{self.N}.bin", kh.random_matrix(self.N, rng))
        os.mkdir(self.path("tty"))
        for name in "AB":
            os.symlink(self.path(f"{name}{self.N}.bin"), self.path(f"tty/{name}{self.N}.bin"))
        with ThreadPoolExecutor(max_workers=2) as pool:
            piped = pool.submit(self.run_mpi, 1, "tilecalc", str(self.N), timeout=300)
            on_terminal = pool.submit(run_on_a_terminal, launch.mpirun_command(1, "tilecalc", str(self.N)),
                                      self.path("tty"), 300)
            piped, (status, screen) = piped.result(), on_terminal.result()

        # Off a terminal: whole lines, one a tenth at most, the last at 100%.
        self.assertEqual(piped.status, 0, piped.stderr.decode())
        lines = piped.text.splitlines()
        progress = [line for line in lines if line.startswith("panels done")]
        self.assertGreater(len(progress), 0, piped.text)
        self.assertEqual(lines[2:2 + len(progress)], progress, piped.text)
        done = [int(self.LINE.fullmatch(line).group(1)) for line in progress]
        self.assertEqual({int(self.LINE.fullmatch(line).group(2)) for line in progress}, {self.PANELS})
        self.assertEqual(done, sorted(set(done)))
        tenths = [10 * d // self.PANELS for d in done]
        self.assertEqual(tenths, sorted(set(tenths)))
        self.assertEqual(progress[-1], f"panels done: {self.PANELS} of {self.PANELS} (100%)")
        self.assertNotIn("\r", piped.text)
        self.assertEqual(self.run_program("matcheck", str(self.N), timeout=120).status, 0)

        # On a terminal: one line rewritten in place, then a line break.
        self.assertEqual(status, 0, screen)
        self.assertIn(f"\rpanels done: {self.PANELS} of {self.PANELS} (100%)\r\n", screen)
        rewrites = re.findall(rf"\rpanels done: \d+ of {self.PANELS}", screen)
        self.assertGreater(len(rewrites), 1, screen)


def run_on_a_terminal(command, cwd, timeout):
    """Runs a command with its stdout and stderr on a pseudo-terminal (whose
    line discipline turns each \\n into \\r\\n); returns the status and all
    it printed."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal,
                               start_new_session=True)
    os.close(terminal)
    screen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([controller], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal is gone: every writer has ended
            break
        if not chunk:
            break
        screen += chunk
    else:
        os.killpg(process.pid, signal.SIGKILL)
    os.close(controller)
    return process.wait(timeout=10), screen.decode()


def available_memory():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


class Refusals(TilecalcCase):
    def test_runs_that_cannot_go_ahead(self):
        """One line on stderr from one process, nothing on stdout, status 1
        from mpirun, and every file as it was."""
        n = 7
        full = np.arange(n * n, dtype="<i4").tobytes()
        inputs = {"A7.bin": full, "B7.bin": full}
        cases = [
            # name, size argument(s), files, message
            ("no size", [], inputs, f"no size given; usage: {USAGE}"),
            ("two sizes", ["7", "4"], inputs, f"one size or three paths, not 2 arguments; usage: {USAGE}"),
            ("an unknown option", ["-q", "7"], inputs, f"unknown option -q; usage: {USAGE}"),
            ("an unknown report form", ["--report=xml", "7"], inputs,
             f"unknown report form xml (text or json); usage: {USAGE}"),
            ("size 0", ["0"], {"A0.bin": b"", "B0.bin": b""}, "size 0 is outside 1 to 2147483647"),
            ("not a number", ["x7"], {}, "size x7 is not a number"),
            ("trailing text", ["7x"], inputs, "size 7x is not a number"),
            ("negative", ["-7"], {}, "size -7 is outside 1 to 2147483647"),
            ("past an int", ["2147483648"], {}, "size 2147483648 is outside 1 to 2147483647"),
            ("past 64 bits", ["99999999999999999999"], {}, "size 99999999999999999999 is outside 1 to 2147483647"),
            ("a shape with a size", ["--shape=7x7x7", "7"], inputs,
             f"--shape goes with three paths, not with a SIZE; usage: {USAGE}"),
            ("an ambiguous option", ["--rep=3", "7"], inputs,
             f"ambiguous option --rep=3 (--report, --repeat); usage: {USAGE}"),
            ("a repeat of none", ["--repeat=0", "7"], inputs, "repeat 0 is outside 1 to 1000"),
            ("A missing", ["7"], {"B7.bin": full}, "A7.bin: No such file or directory"),
            ("B missing", ["7"], {"A7.bin": full, "C7.bin": b"old"}, "B7.bin: No such file or directory"),
            ("A short", ["7"], {"A7.bin": full[:-1], "B7.bin": full},
             "A7.bin: holds 195 bytes, fewer than the 196 of a matrix of order 7"),
            ("B empty", ["7"], {"A7.bin": full, "B7.bin": b""},
             "B7.bin: holds 0 bytes, fewer than the 196 of a matrix of order 7"),
            ("A a directory", ["7"], {"A7.bin": "directory", "B7.bin": full}, "A7.bin: not a regular file"),
            ("C a directory", ["7"], {**inputs, "C7.bin": "directory"}, "C7.bin: Is a directory"),
            ("C a link to nothing", ["7"], {**inputs, "C7.bin": ("link", "gone/C7.bin")},
             "C7.bin: is a symbolic link to a file that does not exist"),
            ("C a hard link to A", ["7"], {**inputs, "C7.bin": ("hard", "A7.bin")},
             "C7.bin: is the same file as A7.bin, which the run reads"),
            ("C a symbolic link to B", ["7"], {**inputs, "C7.bin": ("link", "B7.bin")},
             "C7.bin: is the same file as B7.bin, which the run reads"),
        ]
        if os.geteuid() != 0:
            cases += [
                ("A unreadable", ["7"], {"A7.bin": ("mode", full, 0o200), "B7.bin": full},
                 "A7.bin: Permission denied"),
                ("C not writable", ["7"], {**inputs, "C7.bin": ("mode", b"old", 0o400)},
                 "C7.bin: Permission denied"),
            ]
        for name, args, files, message in cases:
            with self.subTest(name):
                self.make_files(files)
                before = self.entries()
                result = self.run_mpi(3, "tilecalc", *args, timeout=30)
                # A command line that cannot be run, with the usage or a value named as typed.
                usage = "usage" in message or message.startswith(("size", "repeat"))
                self.assertRefused(result, message, USAGE_STATUS if usage else FAILED_STATUS)
                self.assertEqual(self.entries(), before)

    def test_tiles_larger_than_the_memory_of_the_host(self):
        # Two processes of order 46340 need about 26 GB together on one host,
        # more than either would alone on a host of 24 GB. The inputs are
        # sparse files, which take no room.
        n = LARGEST_ORDER
        if available_memory() >= 3 * 4 * n * n:
            self.skipTest("this host has the memory for the tiles")
        for name in "AB":
            with open(self.path(f"{name}{n}.bin"), "wb") as file:
                file.truncate(4 * n * n)
        result = self.run_mpi(2, "tilecalc", str(n), timeout=30)
        self.assertRefused(result, re.compile(r"not enough memory for the tiles: 2 processes on \S+ need "
                                              r"\d+\.\d\d GB, it has \d+\.\d\d GB available"))
        self.assertEqual(self.files(), [f"A{n}.bin", f"B{n}.bin"])

    def assertRefused(self, result, message, status=FAILED_STATUS):
        self.assertEqual(result.status, status, result.stderr.decode())
        self.assertEqual(result.stdout, b"")
        own = [line for line in result.stderr.decode().splitlines() if line.startswith("tilecalc")]
        self.assertEqual(len(own), 1, result.stderr.decode())
        if isinstance(message, re.Pattern):
            self.assertRegex(own[0], "^tilecalc: " + message.pattern + "$")
        else:
            self.assertEqual(own[0], f"tilecalc: {message}")

    def make_files(self, files):
        for old in self.files():
            path = self.path(old)
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            else:
                os.remove(path)
        for name, data in files.items():
            path = self.path(name)
            if data == "directory":
                os.mkdir(path)
            elif isinstance(data, tuple) and data[0] == "link":
                os.symlink(data[1], path)
            elif isinstance(data, tuple) and data[0] == "hard":
                os.link(self.path(data[1]), path)
            elif isinstance(data, tuple) and data[0] == "mode":
                self.write_bytes(name, data[1])
                os.chmod(path, data[2])
            else:
                self.write_bytes(name, data)

    def entries(self):
        """Every name in the directory with what it is: the bytes of a regular
        file, the target of a link, or a mark for a directory."""
        found = {}
        for name in self.files():
            path = self.path(name)
            if os.path.islink(path):
                found[name] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[name] = "directory"
            elif os.access(path, os.R_OK):
                found[name] = (os.stat(path).st_ino, self.read_bytes(name))
            else:
                found[name] = (os.stat(path).st_ino, os.stat(path).st_size)
        return found


if __name__ == "__main__":
    unittest.main()

"""What the benchmark scripts share: the build they measure, wall times,
medians, inputs of full-range entries and of the kit's rawfill, peak
memory per process, under either MPI family, and figures as CSV.

The build is build/ unless KIT_BUILD names another build directory (such as
build-mpich/); its programs and its launcher are the ones measured. Each
script imports this module first: it puts tools/ on the module path, so
that the scripts import the package kit (the launcher, the namespace hosts)
as the tests do."""

import csv
import datetime
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

KIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.path.join(KIT, os.environ.get("KIT_BUILD", "build")))
BIN = os.path.join(BUILD, "bin")
TEST_BIN = os.path.join(BUILD, "tests")
BENCH_BIN = os.path.join(BUILD, "bench")


def build_launcher():
    """The launcher the build was configured with, from its CMake cache."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            found = re.search(r"^MPIEXEC_EXECUTABLE:FILEPATH=(.*)$", cache.read(), re.MULTILINE)
    except OSError:
        sys.exit(f"bench: {BUILD} is not a build directory: build first (scripts/setup bench)")
    return found.group(1) if found else "mpirun"


# kit.launch runs the build's programs under the build's launcher.
os.environ["KIT_BIN_DIR"] = BIN
os.environ["KIT_MPIEXEC"] = build_launcher()
sys.path.insert(0, os.path.join(KIT, "tools"))
from kit import launch  # noqa: E402

GNU_TIME = "/usr/bin/time"


def say(text):
    """A line seen as it comes, also through a pipe (bench/kit reads one)."""
    print(text, flush=True)


def fail(command, result):
    sys.exit(f"bench: {' '.join(command)} failed with status {result.status}:\n"
             f"{result.stderr.decode(errors='replace')}")


def wall_time(command, cwd, timeout=3600):
    """Seconds of one run of a command; a failed or hung run ends the benchmark."""
    start = time.perf_counter()
    result = launch.run_command(command, cwd, timeout=timeout)
    seconds = time.perf_counter() - start
    if result.status != 0:
        fail(command, result)
    return seconds


def run_checked(command, cwd=None, timeout=3600, env=None):
    """The stdout of a command that must succeed, run in `cwd` (by default
    where the benchmark runs); a failed or hung one ends the benchmark."""
    result = launch.run_command(command, cwd, timeout=timeout, env=env)
    if result.status != 0:
        fail(command, result)
    return result.text


def gops_of(text):
    """The rate in Gop/s that a bench program such as tile_kernel_rate prints."""
    return float(re.search(r"([\d.]+) Gop/s", text).group(1))


def tilecalc_record(processes, n, cwd, timeout=3600):
    """The one JSON record of a tilecalc run (--report=json)."""
    return json.loads(run_checked(launch.mpirun_command(processes, "tilecalc", "--report=json", str(n)), cwd,
                                  timeout))


def write_full_range_inputs(directory, n):
    """A and B of entries anywhere in the 32-bit range, which take an int32
    route of tilecalc's kernel."""
    rng = np.random.default_rng(8)
    for name in "AB":
        rng.integers(-(2**31), 2**31, size=(n, n), dtype=np.int64).astype("<i4").tofile(
            os.path.join(directory, f"{name}{n}.bin"))


def write_rawfill_inputs(directory, n, letters="AB"):
    """The kit's rawfill files of order n named by `letters` that the
    directory does not hold yet; returns the paths of those it wrote. The
    generators seed from the clock, so a second passes between two of them:
    B differs from A."""
    written = []
    for letter in letters:
        path = os.path.join(directory, f"{letter}{n}.bin")
        if os.path.exists(path):
            continue
        if written:
            time.sleep(1)
        run_checked([launch.program_path("rawfill"), letter, str(n)], directory)
        written.append(path)
    return written


def processor_text():
    """The processor as it names itself, its family and model numbers, and
    whether it has AVX-512 or AVX2 (a virtual machine's name may say little
    more than the maker)."""
    facts = {}
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            key, _, value = line.partition(":")
            facts.setdefault(key.strip(), value.strip())
            if not line.strip():
                break
    flags = facts.get("flags", "").split()
    vectors = "AVX-512" if "avx512f" in flags else ("AVX2, no AVX-512" if "avx2" in flags else "no AVX2")
    return (f"{facts.get('model name', 'unknown processor')} (family {facts.get('cpu family', '?')}, model"
            f" {facts.get('model', '?')}; {vectors})")


def plot_stamp():
    """What every plot says it was made on: the processor, the cores and the day."""
    return f"{processor_text()}, {launch.mpi_slots()} cores, {datetime.date.today().isoformat()}"


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def write_csv(path, rows, float_format=".4f"):
    """Rows of like dicts as CSV under their keys, floats written with
    `float_format`."""
    with open(path, "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=list(rows[0]))
        writer.writeheader()
        for row in rows:
            writer.writerow({key: f"{value:{float_format}}" if isinstance(value, float) else value
                             for key, value in row.items()})


def median(values):
    return statistics.median(values)


def runs_text(values, digits=3):
    return " ".join(f"{value:.{digits}f}" for value in values)


def peak_memory_kib(command, cwd, timeout=3600):
    """Peak resident memory of one process, in KiB, as GNU time reports it
    (a program started straight from Python would report Python's own
    peak, which a forked child carries until it execs)."""
    report = os.path.join(cwd, f"peak-memory.{os.getpid()}")
    measured = [GNU_TIME, "-o", report, "-f", "%M", *command]
    result = launch.run_command(measured, cwd, timeout=timeout)
    if result.status != 0:
        fail(measured, result)
    return read_report(report)


def peak_memory_by_rank(processes, program, args, cwd, timeout=3600):
    """Peak resident memory of every rank of an MPI run, {rank: KiB}, each
    measured as peak_memory_kib does. Each rank's report goes to a file
    named by its rank: lines on stderr after MPI_Finalize may not reach the
    launcher before it ends."""
    reports = os.path.join(cwd, f"peak-memory.{os.getpid()}")
    wrapper = f'exec {GNU_TIME} -o "$0.${launch.rank_variable()}" -f %M "$@"'
    command = launch.mpirun_command(processes, "/bin/sh", "-c", wrapper, reports, program, *args)
    result = launch.run_command(command, cwd, timeout=timeout)
    if result.status != 0:
        fail(command, result)
    return {rank: read_report(f"{reports}.{rank}") for rank in range(processes)}


def peak_proportional_memory(processes, program, args, cwd, timeout=3600, interval=0.02):
    """Peak proportional set size (Pss: private pages, and shared pages
    divided among the processes that map them) of each process of an MPI
    run of `program`, and the peak of their sum, in KiB, sampled from
    /proc every `interval` seconds. Unlike the resident size, it counts
    memory that the processes share once in all."""
    program = os.path.realpath(program)
    peaks, total_peak = {}, 0
    # stderr into a file, which never fills as an unread pipe would.
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(launch.mpirun_command(processes, program, *args), cwd=cwd,
                                   stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            total = 0
            for pid, kib in proportional_sizes(program).items():
                peaks[pid] = max(peaks.get(pid, 0), kib)
                total += kib
            total_peak = max(total_peak, total)
            time.sleep(interval)
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        if process.wait() != 0 or len(peaks) != processes:
            errors.seek(0)
            sys.exit(f"{program} {' '.join(args)} on {processes} processes: status {process.returncode}, "
                     f"{len(peaks)} processes seen\n{errors.read().decode()}")
    return sorted(peaks.values()), total_peak


def proportional_sizes(program):
    """{pid: Pss in KiB} of the running processes of `program`."""
    sizes = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != program:
                continue
            with open(f"/proc/{entry}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        sizes[int(entry)] = int(line.split()[1])
        except OSError:  # it ended meanwhile
            continue
    return sizes


def read_report(path):
    with open(path) as report:
        kib = int(report.read().split()[-1])
    os.remove(path)
    return kib

"""The kit's programs run under the build's real launcher, Open MPI's or
MPICH's: the family of the launcher, the flags a run of so many processes
needs on this machine, the programs' paths, and commands run with a
timeout.

KIT_BIN_DIR names the folder of the kit's programs (build/bin unless set),
KIT_TEST_BIN_DIR the builds for the tests only, KIT_MPIEXEC the launcher."""

import functools
import os
import signal
import subprocess

BIN_DIR = os.environ.get("KIT_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
# Builds for the tests only (spancalc of small orders), kept out of build/bin.
TEST_BIN_DIR = os.environ.get("KIT_TEST_BIN_DIR", os.path.join(BIN_DIR, "..", "tests"))
MPIEXEC = os.environ.get("KIT_MPIEXEC", "mpirun")
OPEN_MPI, MPICH = "Open MPI", "MPICH"


@functools.cache
def mpi_family():
    """OPEN_MPI or MPICH: the family of the launcher, from what it says of itself."""
    version = subprocess.run([MPIEXEC, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=30)
    text = version.stdout + version.stderr
    if "Open MPI" in text or "OpenRTE" in text:
        return OPEN_MPI
    if "HYDRA" in text or "MPICH" in text:
        return MPICH
    raise RuntimeError(f"{MPIEXEC} is a launcher of no MPI family known here:\n{text}")


def rank_variable():
    """The environment variable that holds a rank's number in MPI_COMM_WORLD."""
    return "OMPI_COMM_WORLD_RANK" if mpi_family() == OPEN_MPI else "PMI_RANK"


def mpi_slots():
    """The number of slots mpirun gives this machine: its physical cores."""
    cores = set()
    for cpu in os.sched_getaffinity(0):
        topology = f"/sys/devices/system/cpu/cpu{cpu}/topology"
        try:
            with open(f"{topology}/physical_package_id") as package, open(f"{topology}/core_id") as core:
                cores.add((package.read().strip(), core.read().strip()))
        except OSError:
            cores.add(("cpu", str(cpu)))
    return max(1, len(cores))


def yield_when_idle_library():
    """Built beside the test programs in an MPICH build (tests/yield_when_idle.cpp)."""
    return os.path.join(os.path.abspath(BIN_DIR), "..", "tests", "libyield_when_idle.so")


def mpirun_flags(processes):
    """Exactly the flags this machine's launcher needs for a run of that many
    processes. Hydra (MPICH) runs as root and beyond the cores without any."""
    flags = []
    oversubscribed = processes > mpi_slots()
    if mpi_family() == OPEN_MPI:
        if os.geteuid() == 0:
            flags.append("--allow-run-as-root")
        if oversubscribed:
            # Idle ranks that busy-poll would starve the ones with work to do.
            flags += ["--oversubscribe", "--mca", "mpi_yield_when_idle", "1"]
    elif oversubscribed:
        # MPICH has no such setting: the ranks get a progress call that yields.
        flags += ["-genv", "LD_PRELOAD", yield_when_idle_library()]
    return flags + sanitizer_flags()


def sanitizer_flags():
    """In the suite of a sanitizer build, the ranks look for leaks no more:
    the MPI library never frees some of its own memory. These flags hold for
    one program of a launch: a launch of several (a : b) repeats them for each."""
    options = os.environ.get("ASAN_OPTIONS")
    if options is None:
        return []
    options += ":detect_leaks=0"
    return ["-x", f"ASAN_OPTIONS={options}"] if mpi_family() == OPEN_MPI else ["-env", "ASAN_OPTIONS", options]


def library_user_environment():
    """The environment of a program that is not the build's own but loads the
    build's libmatkit (the interpreter, an example built against it). In the
    suite of a sanitizer build the library is instrumented and the program
    is not: the sanitizers' runtimes are loaded first, and leaks are not
    looked for (such a program need not free all its memory)."""
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        runtimes = [subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True, text=True,
                                   check=True).stdout.strip() for name in ("libasan.so", "libubsan.so")]
        env["LD_PRELOAD"] = " ".join(runtimes)
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def exported_to_ranks(env):
    """The flags that give the ranks of a launch what library_user_environment
    set; Hydra passes the whole environment on by itself."""
    if mpi_family() != OPEN_MPI:
        return []
    return [flag for name in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS") if name in env for flag in ("-x", name)]


def python_environment():
    """library_user_environment, in which /usr/bin/python3 also imports the
    build's module matkit (KIT_PYTHON_DIR)."""
    env = library_user_environment()
    module = os.environ.get("KIT_PYTHON_DIR", os.path.join(BIN_DIR, "..", "python"))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module, env.get("PYTHONPATH")]))
    return env


def mpirun_command(processes, program, *args):
    return [MPIEXEC, "-np", str(processes), *mpirun_flags(processes), program_path(program), *args]


def program_path(program):
    return os.path.join(os.path.abspath(BIN_DIR), program)


def test_program_path(program):
    return os.path.join(os.path.abspath(TEST_BIN_DIR), program)


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    @property
    def text(self):
        return self.stdout.decode()

    def lines(self):
        return self.text.splitlines(keepends=True)


def finish(process, command, stdin, timeout):
    """Waits for a process started in its own process group; one that runs
    past the timeout is killed with everything it started and reported as a
    failure."""
    try:
        stdout, stderr = process.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise AssertionError(f"timed out after {timeout} s: {' '.join(command)}")
    return Result(process.returncode, stdout, stderr)


def run_command(command, cwd, stdin=b"", timeout=60, env=None):
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True, env=env)
    return finish(process, command, stdin, timeout)

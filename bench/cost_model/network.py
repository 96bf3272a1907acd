"""Where bench/model's runs go and what they run: this machine's own mpirun
or the namespace hosts of tools/kit/cluster.py, the multipliers' commands,
their input files (the kit's rawfill files, and for tilecalc also files of
full-range entries in a folder of their own), and the check of every
product."""

import os
import subprocess
import sys
import time

import kit_bench as kb
from kit import launch

PROBE = os.path.join(kb.BENCH_BIN, "model_probe")
HOSTS, SLOTS = 3, 2


def spancalc_build(order):
    for directory in (kb.BENCH_BIN, kb.TEST_BIN):
        path = os.path.join(directory, f"spancalc_order{order}")
        if os.access(path, os.X_OK):
            return path
    sys.exit(f"bench/model: no spancalc build of order {order} in {kb.BUILD}: build first")


def program(multiplier, n):
    """The command of one run: spancalc's order is built in; tilecalc reports
    its phases and route in JSON."""
    if multiplier == "spancalc":
        return [spancalc_build(n)]
    if multiplier == "tilecalc":
        return [os.path.join(kb.BIN, multiplier), "--report=json", str(n)]
    return [os.path.join(kb.BIN, multiplier), str(n)]


class Network:
    """Where runs go: this machine's own mpirun, or the namespace hosts."""

    def __init__(self, name, cluster=None):
        self.name = name
        self.cluster = cluster
        self.loads = []

    def run(self, processes, command, cwd, timeout=600, spread=False):
        """Status, stdout and wall time of one mpirun. spread puts one rank
        on each host in turn instead of filling each host's slots."""
        self.loads.append(os.getloadavg()[0])
        start = time.perf_counter()
        if self.cluster is None:
            result = launch.run_command(launch.mpirun_command(processes, command[0], *command[1:]), cwd,
                                    timeout=timeout)
        else:
            options = ["--map-by", "node"] if spread else []
            result = self.cluster.run(processes, [*options, *command], cwd, timeout=timeout)
        seconds = time.perf_counter() - start
        if result.status != 0:
            sys.exit(f"bench/model: {' '.join(command)} on {processes} processes ({self.name}) failed "
                     f"with status {result.status}:\n{result.stderr.decode(errors='replace')[-2000:]}")
        return result.text, seconds

    def probe(self, processes, *args, spread=False, cwd):
        """The name-value lines of one model_probe run."""
        text, _ = self.run(processes, [PROBE, *args], cwd, spread=spread)
        return {name: float(value) for name, value, _ in (line.split() for line in text.splitlines())}


def input_folder(directory, entries):
    """Where the files of a case's entries are: the same names for both kinds."""
    return directory if entries == "rawfill" else os.path.join(directory, "full-range")


def make_inputs(directory, n, entries="rawfill"):
    """The files of order n that are not there yet: A, B and C from rawfill
    (the probes read and write some of them), or A and B of full-range
    entries."""
    folder = input_folder(directory, entries)
    os.makedirs(folder, exist_ok=True)
    missing = [letter for letter in ("ABC" if entries == "rawfill" else "AB")
               if not os.path.exists(os.path.join(folder, f"{letter}{n}.bin"))]
    if missing and entries != "rawfill":
        kb.write_full_range_inputs(folder, n)
        return
    for letter in missing:
        subprocess.run([os.path.join(kb.BIN, "rawfill"), letter, str(n)], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)


def check_product(directory, n):
    result = subprocess.run([os.path.join(kb.BIN, "matcheck"), str(n)], cwd=directory, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"bench/model: the product is wrong: {result.stdout}")

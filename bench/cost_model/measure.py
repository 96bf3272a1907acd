"""The machine's costs as bench/model measures them, one round at a time:
start-up, messages, a farm master's answers and collective I/O on every
network; reads, the farms' dot product and tilecalc's kernel on this
machine alone. Each round's raw figures become a cost_model.Machine."""

import os
import re
import statistics
import subprocess

import kit_bench as kb
from cost_model import cost_model as cm
from cost_model.network import HOSTS, SLOTS

KERNEL_RATE = os.path.join(kb.BENCH_BIN, "tile_kernel_rate")
STARTUP_PROGRAM = os.path.join(kb.TEST_BIN, "spancalc_order2")
# The files the probes read: a row of PROBE_ORDER ints is what the farms'
# masters read per entry, and its columns what spancalc walks.
PROBE_ORDER = 4000
COLLECTIVE_ORDER = 3000
KERNEL_ORDER = 2000


def link_of(values):
    """A Link from the probe's pingpong_<bytes> lines (microseconds)."""
    table = sorted((int(name.split("_")[1]), value * 1e-6) for name, value in values.items()
                   if name.startswith("pingpong_"))
    return cm.Link(table)


def kernel_rates(network, counts, directory):
    """tilecalc's local kernel rate: what tilecalc on one process reports for
    its multiply at order KERNEL_ORDER (its panels as in every run), times
    how much the kernel alone (tile_kernel_rate) slows down when as many
    copies as the count run at once, each its own process."""
    text, _ = network.run(1, [os.path.join(kb.BIN, "tilecalc"), str(KERNEL_ORDER)], directory)
    alone = float(re.search(r"([\d.]+) Gop/s in the multiply", text).group(1)) * 1e9
    per_copy = {}
    for count in counts:
        copies = [subprocess.Popen([KERNEL_RATE, "1000", "5"], cwd=directory, stdout=subprocess.PIPE, text=True)
                  for _ in range(count)]
        outputs = [copy.communicate(timeout=300)[0] for copy in copies]
        per_copy[count] = statistics.median(float(re.search(r"([\d.]+) Gop/s", out).group(1)) for out in outputs)
    return {count: alone * rate / per_copy[1] for count, rate in per_copy.items()}


def serve_requests(network):
    """Requests per serve probe: a fraction of a second of them on each network."""
    return 500 if "ms" in network.name else (5000 if network.cluster else 20000)


def measure_common(network, counts, farm_counts, directory, spread_pingpong):
    """What every network has of its own: start-up by process count (spancalc's
    build of order 2, which starts, opens its files and stops), the links,
    a farm master's bare service by worker count, collective I/O."""
    raw = {"startup": {p: statistics.median(network.run(p, [STARTUP_PROGRAM], directory)[1] for _ in range(3))
                       for p in counts}}
    raw["near"] = network.probe(2, "pingpong", cwd=directory)
    raw["far"] = (network.probe(HOSTS, "pingpong", spread=True, cwd=directory) if spread_pingpong
                  else raw["near"])
    raw["serve"] = {p - 2: network.probe(p, "serve", str(serve_requests(network)), cwd=directory)["serve"]
                    for p in farm_counts}
    collective = {p: network.probe(p, "collective", f"A{COLLECTIVE_ORDER}.bin", cwd=directory)
                  for p in counts if p in (1, 4, max(counts))}
    raw["collective_read"] = {p: c["collective_read"] for p, c in collective.items()}
    raw["collective_write"] = {p: c["collective_write"] for p, c in collective.items()}
    return raw


def steady_probe(network, processes, *args, cwd):
    """The median of three probe runs: a cost measured on one or two
    processes lands on whatever core the scheduler gives it, which another
    job may share for the whole of one run."""
    runs = [network.probe(processes, *args, cwd=cwd) for _ in range(3)]
    return {name: statistics.median(run[name] for run in runs) for name in runs[0]}


def measure_here(network, cores, directory, quick):
    """One round of this machine's costs, as raw probe figures."""
    counts = [1, 2, 3, 4] if quick else [1, 2, 3, 4, 8]
    raw = measure_common(network, counts, [3, 4] if quick else [3, 4, 8], directory, False)
    probe_file = f"A{PROBE_ORDER}.bin"
    reads = {p: steady_probe(network, p, "readat", probe_file, cwd=directory) for p in counts}
    raw["read_at_1"] = {p: r["readat_1"] for p, r in reads.items()}
    raw.update(steady_probe(network, 1, "seekread", probe_file, cwd=directory))
    raw.update(steady_probe(network, 1, "dot", probe_file, cwd=directory))
    raw["read_at_row"] = reads[1]["readat_n"]
    raw["kernel"] = kernel_rates(network, sorted({1, max(counts)}), directory)
    return raw


def measure_hosts(network, directory):
    """One round of the namespace hosts' own costs; the rest is this
    machine's, which the hosts share."""
    return measure_common(network, [3, HOSTS * SLOTS], [3, HOSTS * SLOTS], directory, True)


def machine_from(name, raw, here, slots):
    """A Machine from one network's raw figures and this machine's."""
    return cm.Machine(
        name=name, startup_times=raw["startup"], near=link_of(raw["near"]),
        far=link_of(raw["far"]), slots=slots,
        serve={w: t * 1e-6 for w, t in raw["serve"].items()},
        read_at_1={p: t * 1e-6 for p, t in here["read_at_1"].items()}, read_at_row=here["read_at_row"] * 1e-6,
        seek_read_1=here["seekread_1"] * 1e-6, seek_read_row=here["seekread_n"] * 1e-6, row_ints=PROBE_ORDER,
        dot_rate=here["dot_rate"] * 1e9, kernel_rate=here["kernel"],
        collective_read={p: r * 1e6 for p, r in raw["collective_read"].items()},
        collective_write={p: r * 1e6 for p, r in raw["collective_write"].items()},
        notes={"raw": raw})

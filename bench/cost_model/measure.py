"""The machine's costs as bench/model measures them, one round at a time:
start-up, messages and a farm master's answers on every network, tilecalc's
own I/O across the namespace hosts; reads, the farms' dot product, each route of
tilecalc's kernel and tilecalc's own I/O and memory on this machine alone.
Each round's raw figures become a cost_model.Machine."""

import functools
import json
import os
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
KERNEL_ORDER, KERNEL_RUNS = 2000, 3
# tilecalc's own run on one host times its taking of memory, its reads and
# its write; at an order that no validation case has, so that the cases
# predict other orders from it.
LOCAL_IO_ORDER = PROBE_ORDER


def link_of(values):
    """A Link from the probe's pingpong_<bytes> lines (microseconds)."""
    table = sorted((int(name.split("_")[1]), value * 1e-6) for name, value in values.items()
                   if name.startswith("pingpong_"))
    return cm.Link(table)


@functools.cache
def runnable_routes():
    """The routes of tilecalc's kernel that this processor runs, as the
    kernel's own probe tells."""
    def runs(route):
        return "not run here" not in subprocess.run([KERNEL_RATE, "16", "1", route], check=True,
                                                    stdout=subprocess.PIPE, text=True).stdout
    return [route for route, _ in cm.ROUTES_FASTEST_FIRST if runs(route)]


def kernel_rates_at_once(copies, n, runs, route=None, cwd=None):
    """The rate in Gop/s of each of `copies` copies of tile_kernel_rate at
    order n (`runs` runs each; the route that tilecalc takes unless one is
    named), each its own process, all started together: what the cores'
    shared caches, memory and clock leave to each."""
    command = [KERNEL_RATE, str(n), str(runs)] + ([route] if route else [])
    processes = [subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, text=True) for _ in range(copies)]
    return [kb.gops_of(process.communicate(timeout=300)[0]) for process in processes]


def kernel_rates(counts, directory):
    """Each runnable route's rate per process (ops/s), {route: {count: rate}}:
    the median over as many copies of tile_kernel_rate as the count, all
    running at once."""
    rates = {}
    for route in runnable_routes():
        rates[route] = {}
        for count in counts:
            rates[route][count] = statistics.median(
                rate * 1e9 for rate in kernel_rates_at_once(count, KERNEL_ORDER, KERNEL_RUNS, route, directory))
    return rates


def tilecalc_phases(network, p, directory):
    """The seconds of each phase of one tilecalc run of order LOCAL_IO_ORDER
    on p processes of the network."""
    text, _ = network.run(p, [os.path.join(kb.BIN, "tilecalc"), "--report=json", str(LOCAL_IO_ORDER)], directory)
    return json.loads(text)["seconds"]


def local_io(network, counts, directory):
    """tilecalc's own phases on one host, as rates by process count: taking
    its memory and reading its tiles (bytes/s per process, of the largest
    tile) and writing C (bytes/s)."""
    n = LOCAL_IO_ORDER
    raw = {"taking_memory": {}, "local_read": {}, "local_write": {}}
    for p in counts:
        seconds = tilecalc_phases(network, p, directory)
        raw["taking_memory"][p] = cm.taken_memory(n, p) / seconds["setup"]
        raw["local_read"][p] = cm.tiles_read(n, p) / seconds["read"]
        raw["local_write"][p] = 4 * n * n / seconds["write"]
    return raw


def hosts_io(network, p, directory):
    """tilecalc's read of its tiles (bytes/s per process, of the largest
    tile) and its write of C (bytes/s) across the hosts: the median of
    three runs, as the hosts share this machine's disk with whatever else
    runs on it."""
    n = LOCAL_IO_ORDER
    runs = [tilecalc_phases(network, p, directory) for _ in range(3)]
    return {"hosts_read": {p: cm.tiles_read(n, p) / statistics.median(r["read"] for r in runs)},
            "hosts_write": {p: 4 * n * n / statistics.median(r["write"] for r in runs)}}


def serve_requests(network):
    """Requests per serve probe: a fraction of a second of them on each network."""
    return 500 if "ms" in network.name else (5000 if network.cluster else 20000)


def measure_common(network, counts, farm_counts, directory, spread_pingpong):
    """What every network has of its own: start-up by process count (spancalc's
    build of order 2, which starts, opens its files and stops), the links,
    a farm master's bare service by worker count."""
    raw = {"startup": {p: statistics.median(network.run(p, [STARTUP_PROGRAM], directory)[1] for _ in range(3))
                       for p in counts}}
    raw["near"] = network.probe(2, "pingpong", cwd=directory)
    raw["far"] = (network.probe(HOSTS, "pingpong", spread=True, cwd=directory) if spread_pingpong
                  else raw["near"])
    raw["serve"] = {p - 2: network.probe(p, "serve", str(serve_requests(network)), cwd=directory)["serve"]
                    for p in farm_counts}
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
    raw["kernel"] = kernel_rates(sorted({1, max(counts)}), directory)
    raw.update(local_io(network, sorted({1, 4, max(counts)}), directory))
    return raw


def measure_hosts(network, directory):
    """One round of the namespace hosts' own costs, with tilecalc's reads and
    writes across them; the rest is this machine's, which the hosts share."""
    everyone = HOSTS * SLOTS
    raw = measure_common(network, [3, everyone], [3, everyone], directory, True)
    raw.update(hosts_io(network, everyone, directory))
    return raw


def machine_from(name, raw, here, slots):
    """A Machine from one network's raw figures and this machine's."""
    return cm.Machine(
        name=name, startup_times=raw["startup"], near=link_of(raw["near"]),
        far=link_of(raw["far"]), slots=slots,
        serve={w: t * 1e-6 for w, t in raw["serve"].items()},
        read_at_1={p: t * 1e-6 for p, t in here["read_at_1"].items()}, read_at_row=here["read_at_row"] * 1e-6,
        seek_read_1=here["seekread_1"] * 1e-6, seek_read_row=here["seekread_n"] * 1e-6, row_ints=PROBE_ORDER,
        dot_rate=here["dot_rate"] * 1e9, kernel_rate=here["kernel"], taking_memory=here["taking_memory"],
        local_read=here["local_read"], local_write=here["local_write"],
        hosts_read=raw.get("hosts_read", {}), hosts_write=raw.get("hosts_write", {}),
        notes={"raw": raw})

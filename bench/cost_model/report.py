"""bench/model's report: the parameters, the predictions against the runs
and the predicted times on larger clusters as tables, the CSVs of them,
and the gnuplot figure model.png."""

import os
import subprocess
import tempfile

from cost_model import cost_model as cm
from cost_model.validation import TILECALC_PHASES
import kit_bench as kb
from kit_bench import say

# Runs above this are held to the tolerance.
HELD_ABOVE_S, TOLERANCE = 1.0, 0.25


def parameter_rows(machine):
    """The parameters as (name, value, unit) rows."""
    rows = [(f"start-up, {p} processes", t, "s") for p, t in sorted(machine.startup_times.items())]
    rows += [(f"master's answer to a request, {w} workers asking", t * 1e6, "us")
             for w, t in sorted(machine.serve.items())]
    rows += [("latency, near ranks", machine.near.latency * 1e6, "us"),
            ("bandwidth, near ranks", machine.near.bandwidth / 1e6, "MB/s")]
    rows += [(f"one-way message of {b} B, near", t * 1e6, "us") for b, t in machine.near.table]
    if machine.far is not machine.near:
        rows += [("latency, other host", machine.far.latency * 1e6, "us"),
                 ("bandwidth, other host", machine.far.bandwidth / 1e6, "MB/s")]
        rows += [(f"one-way message of {b} B, other host", t * 1e6, "us") for b, t in machine.far.table]
    rows += [(f"MPI_File_read_at of 1 int, {p} processes reading", t * 1e6, "us")
             for p, t in sorted(machine.read_at_1.items())]
    rows += [(f"MPI_File_read_at of {machine.row_ints} ints", machine.read_at_row * 1e6, "us"),
             ("fseek + 4-byte fread", machine.seek_read_1 * 1e6, "us"),
             (f"fseek + fread of {machine.row_ints} ints", machine.seek_read_row * 1e6, "us"),
             ("farms' dot product", machine.dot_rate / 1e9, "Gop/s")]
    rows += [(f"tilecalc kernel {route}, {p} processes at once, each", r / 1e9, "Gop/s")
             for route, rates in machine.kernel_rate.items() for p, r in sorted(rates.items())]
    rows += [(f"tilecalc taking its memory, {p} processes, each", r / 1e6, "MB/s")
             for p, r in sorted(machine.taking_memory.items())]
    rows += [(f"tilecalc pread of its tiles, {p} processes, each", r / 1e6, "MB/s")
             for p, r in sorted(machine.local_read.items())]
    rows += [(f"tilecalc gathered write of C, {p} processes", r / 1e6, "MB/s")
             for p, r in sorted(machine.local_write.items())]
    rows += [(f"tilecalc pread of its tiles across hosts, {p} processes, each", r / 1e6, "MB/s")
             for p, r in sorted(machine.hosts_read.items())]
    rows += [(f"tilecalc write of C across hosts, {p} processes", r / 1e6, "MB/s")
             for p, r in sorted(machine.hosts_write.items())]
    return rows


def print_parameters(machine):
    say(f"\n== Parameters: {machine.name}")
    for name, value, unit in parameter_rows(machine):
        say(f"  {name:52} {value:12.4g} {unit}")


def print_validation(rows):
    say(f"\n== Predicted against measured (medians); runs above {HELD_ABOVE_S:g} s held to "
        f"+-{TOLERANCE:.0%}")
    say(f"  {'network':22} {'multiplier':9} {'n':>5} {'N':>3} {'entries':10} {'measured':>9} {'predicted':>9}"
        f" {'error':>7}")
    misses = 0
    for r in rows:
        held = r["measured_s"] > HELD_ABOVE_S
        miss = held and abs(r["error"]) > TOLERANCE
        misses += miss
        mark = "  MISS" if miss else ("" if held else "  (under 1 s)")
        say(f"  {r['network']:22} {r['multiplier']:9} {r['n']:5} {r['processes']:3} {r['entries']:10}"
            f" {r['measured_s']:9.3f} {r['predicted_s']:9.3f} {r['error']:+7.1%}{mark}")
        if r["multiplier"] == "tilecalc":
            say(f"  {'':24}{r['route']}; phases, measured (predicted): " + ", ".join(
                f"{phase} {r[phase + '_s']:.3f} ({r['predicted_' + phase + '_s']:.3f})"
                for phase in TILECALC_PHASES))
    held = sum(r["measured_s"] > HELD_ABOVE_S for r in rows)
    say(f"  {held - misses} of {held} runs above {HELD_ABOVE_S:g} s within +-{TOLERANCE:.0%}")


# Networks of larger clusters: latency, bandwidth: assumptions, not measurements.
ASSUMED_NETWORKS = [
    ("1 GbE", 50e-6, 117e6),
    ("10 GbE", 15e-6, 1.17e9),
    ("low-latency", 1.5e-6, 12e9),
]
ASSUMED_IO_PER_NODE = 1e9      # a parallel filesystem's share per node, bytes/s
ASSUMED_START, ASSUMED_START_PER_PROCESS = 1.0, 2e-3


# The columns of the larger clusters' table: each multiplier on the kit's
# own files, and tilecalc also on full-range entries.
CLUSTER_COLUMNS = [(m, m, "rawfill") for m in cm.MODELS] + [("tilecalc, full range", "tilecalc", "full range")]


def larger_clusters(here):
    rows = []
    for nodes in (16, 64):
        for network, latency, bandwidth in ASSUMED_NETWORKS:
            machine = cm.cluster_machine(network, here, nodes, 16, latency, bandwidth, ASSUMED_IO_PER_NODE,
                                         ASSUMED_START, ASSUMED_START_PER_PROCESS)
            for n in (8000, 32000):
                row = {"nodes": nodes, "cores": nodes * 16, "network": network, "n": n}
                for name, multiplier, entries in CLUSTER_COLUMNS:
                    row[name] = cm.predict(machine, multiplier, n, nodes * 16, entries)
                rows.append(row)
    return rows


def readable(seconds):
    for unit, size in (("d", 86400), ("h", 3600), ("min", 60)):
        if seconds >= 2 * size:
            return f"{seconds / size:.1f} {unit}"
    return f"{seconds:.1f} s"


def print_larger_clusters(rows):
    say("\n== Predicted times on larger clusters (16 cores a node, all cores used; assumed networks:")
    for network, latency, bandwidth in ASSUMED_NETWORKS:
        say(f"   {network}: latency {latency * 1e6:g} us, bandwidth {bandwidth / 1e9:g} GB/s;")
    say(f"   the shared filesystem {ASSUMED_IO_PER_NODE / 1e9:g} GB/s a node at most, start-up {ASSUMED_START:g} s"
        f" + {ASSUMED_START_PER_PROCESS * 1e3:g} ms a process; within a node this machine's costs)")
    names = [name for name, _, _ in CLUSTER_COLUMNS]
    say(f"  {'nodes':>5} {'network':12} {'n':>6} " + " ".join(f"{name:>10}" for name in names))
    for r in rows:
        say(f"  {r['nodes']:5} {r['network']:12} {r['n']:6} " + " ".join(f"{readable(r[name]):>10}" for name in names))


def write_csv(path, rows):
    """The model's figures, to six significant digits."""
    kb.write_csv(path, rows, ".6g")


KEY = "set key outside right top font ',8'"


def plot(machines, rows, out):
    """model.png in out; gnuplot's data files go to a folder of their own, so
    that out holds only the CSVs and the plot."""
    with tempfile.TemporaryDirectory(prefix="model-plot-") as data_folder:
        draw_plot(machines, rows, out, data_folder)


def draw_plot(machines, rows, out, data_folder):
    """One panel per multiplier and network: predicted time against N as a
    line per n, the measured medians as points."""
    networks = [m.name for m in machines if any(r["network"] == m.name for r in rows)]
    by_name = {m.name: m for m in machines}
    # The keys stand beside the panels, off the lines and points.
    lines = ["set terminal png size 2000,%d font ',9'" % (330 * len(networks) + 40),
             f"set output '{os.path.join(out, 'model.png')}'",
             f"set multiplot layout {len(networks)},4 title \"The cost model's predictions (lines) and the measured"
             f" medians (points; bars: fastest and slowest run); {kb.plot_stamp()}\"",
             "set grid", "set logscale y", KEY,
             "set xlabel 'MPI processes N'", "set ylabel 'wall time, s'"]
    for network in networks:
        for multiplier in cm.MODELS:
            cases = [r for r in rows if r["network"] == network and r["multiplier"] == multiplier]
            lines.append(f"set title '{multiplier}: {network}'")
            if not cases:
                lines += ["unset key", "plot [1:2] 1/0 notitle", KEY]
                continue
            sizes = sorted({(r["n"], r["entries"]) for r in cases}, key=lambda size: (size[1] != "rawfill", size[0]))
            counts = sorted({r["processes"] for r in cases})
            low = 3 if multiplier in ("cellfarm", "rowfarm") else 1
            top = max(counts)
            span = list(range(low, top + 1))
            plots = []
            for i, (n, entries) in enumerate(sizes):
                data = os.path.join(data_folder, f"model-{network.replace(' ', '_')}-{multiplier}-{n}-{i}")
                with open(data + ".line", "w") as file:
                    for p in span:
                        file.write(f"{p} {cm.predict(by_name[network], multiplier, n, p, entries):.6g}\n")
                with open(data + ".points", "w") as file:
                    for r in cases:
                        if (r["n"], r["entries"]) == (n, entries):
                            file.write(f"{r['processes']} {r['measured_s']:.6g} {r['min_s']:.6g} {r['max_s']:.6g}\n")
                title = f"n = {n}" + ("" if entries == "rawfill" else f", {entries}")
                plots.append(f"'{data}.line' using 1:2 with lines lc {i + 1} title '{title} predicted'")
                plots.append(f"'{data}.points' using 1:2:3:4 with yerrorbars pt 7 lc {i + 1} title '{title} measured'")
            lines.append(f"set xrange [{low - 0.5}:{top + 0.5}]")
            lines.append(f"set xtics {1 if top <= 8 else 2}")
            lines.append("plot " + ", ".join(plots))
    lines.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(lines).encode(), check=True)

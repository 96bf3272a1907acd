"""tilecalc's strong scaling (bench/tilecalc's second part): the multiply
phase at fixed orders on 1 process and on more up to one per core, for
full-range entries (an int32 route) and the kit's rawfill files (the
narrowest route), rounds alternating over the process counts.

Beside each count stands what the cores give at once: as many copies of
the route's one-core kernel (tile_kernel_rate), each its own process, all
started together; their rates summed, against one copy alone times the
count, bound any parallel efficiency on this machine at that moment.

The medians go into tilecalc-scaling.csv, drawn into tilecalc-scaling.png
(gnuplot): the speed-up T(1) / T(P) and the efficiency T(1) / (P T(P))
against P, with the bound."""

import os
import shutil
import statistics
import subprocess
import tempfile

import kit_bench as kb
from cost_model import measure

ENTRIES = ["full range", "rawfill"]


def process_counts(cores):
    return sorted({p for p in (1, 2, 4, 6, 8, 10, 12) if p <= cores} | {cores})


def place_inputs(directory, n, entries):
    """A folder holding the order-n inputs of that kind: the directory itself
    for the rawfill files it already holds, else a new one, which the caller
    removes."""
    if entries == "rawfill" and os.path.exists(os.path.join(directory, f"A{n}.bin")):
        return directory, False
    place = os.path.join(directory, f"scaling-{entries.replace(' ', '-')}-{n}")
    os.mkdir(place)
    if entries == "rawfill":
        kb.write_rawfill_inputs(place, n)
    else:
        kb.write_full_range_inputs(place, n)
    return place, True


def multiply_times(place, n, counts, runs):
    """{count: [multiply seconds]} and the route, rounds alternating."""
    times = {p: [] for p in counts}
    route = None
    for _ in range(runs):
        for processes in counts:
            record = kb.tilecalc_record(processes, n, place)
            times[processes].append(record["seconds"]["multiply"])
            route = record["kernel"]["route"]
    return times, route


def bound_efficiencies(counts, route, kernel_n):
    """{count: the cores' rate together / (count x one copy alone)}."""
    alone = sum(measure.kernel_rates_at_once(1, kernel_n, 3, route))
    return {p: sum(measure.kernel_rates_at_once(p, kernel_n, 3, route)) / (p * alone) for p in counts}


def figures(directory, cores, orders, runs, kernel_n, out):
    counts = process_counts(cores)
    kb.say(f"2. the multiply's strong scaling at n = {', '.join(map(str, orders))} (medians of {runs};"
           f" bound: copies of the route's kernel at order {kernel_n}, one per process, at once)")
    kb.say(f"   {'entries':11} {'n':>5} {'route':>9} {'P':>3} {'multiply':>8} {'Gop/s':>7} {'speed-up':>8}"
           f" {'efficiency':>10} {'bound':>6}   runs")
    rows, bounds = [], {}
    for entries in ENTRIES:
        for n in orders:
            place, made = place_inputs(directory, n, entries)
            times, route = multiply_times(place, n, counts, runs)
            if route not in bounds:
                bounds[route] = bound_efficiencies(counts, route, kernel_n)
            alone = statistics.median(times[1])
            for processes in counts:
                multiply = statistics.median(times[processes])
                row = {"entries": entries, "n": n, "route": route, "processes": processes, "multiply": multiply,
                       "gops": 2 * n ** 3 / multiply / 1e9, "speedup": alone / multiply,
                       "efficiency": alone / (processes * multiply), "bound": bounds[route][processes]}
                rows.append(row)
                kb.say(f"   {entries:11} {n:>5} {route:>9} {processes:>3} {multiply:>8.3f} {row['gops']:>7.1f}"
                       f" {row['speedup']:>8.2f} {row['efficiency']:>10.2f} {row['bound']:>6.2f}"
                       f"   {kb.runs_text(times[processes])}")
            os.remove(os.path.join(place, f"C{n}.bin"))
            if made:
                shutil.rmtree(place)
    kb.say("   speed-up T(1) / T(P); efficiency T(1) / (P T(P)); bound: P copies of the kernel at once against"
           " P times one alone")
    path = os.path.join(out, "tilecalc-scaling.csv")
    kb.write_csv(path, rows)
    plot(rows, out)
    kb.say(f"   figures in {path}, chart in {os.path.join(out, 'tilecalc-scaling.png')}")
    return rows


def plot(rows, out):
    with tempfile.TemporaryDirectory(prefix="tilecalc-scaling-plot-") as folder:
        draw_plot(rows, out, folder)


def draw_plot(rows, out, folder):
    """Speed-up and efficiency against P, a line per kind of entries and
    order, the bound of each route dashed; the keys beside the panels."""
    series = list(dict.fromkeys((row["entries"], row["n"], row["route"]) for row in rows))
    top = max(row["processes"] for row in rows)
    curves, bounds = [], {}
    for index, (entries, n, route) in enumerate(series):
        data = os.path.join(folder, f"scaling-{index}.dat")
        with open(data, "w") as file:
            for row in rows:
                if (row["entries"], row["n"]) == (entries, n):
                    file.write(f"{row['processes']} {row['speedup']:.4f} {row['efficiency']:.4f}"
                               f" {row['bound']:.4f}\n")
        curves.append((data, f"{entries}, n = {n} ({route})", index + 1))
        bounds.setdefault(route, (data, index + 1))
    bound_plots = [f"'{data}' using 1:4 with lines dashtype 2 lw 2 lc {colour}"
                   f" title 'bound of {route}: kernels at once'" for route, (data, colour) in bounds.items()]
    script = [
        "set terminal png size 1500,560 font ',10'", "set termoption noenhanced",
        f"set output '{os.path.join(out, 'tilecalc-scaling.png')}'",
        f"set multiplot layout 1,2 title \"tilecalc's multiply: strong scaling (medians); {kb.plot_stamp()}\"",
        "set grid", f"set xrange [0.5:{top + 0.5}]", "set xlabel 'MPI processes P'",
        "set key outside right top font ',9'",
        "set title 'speed-up T(1) / T(P)'", "set ylabel 'speed-up'", "set yrange [0:*]",
        "plot " + ", ".join([f"'{d}' using 1:2 with linespoints lw 2 pt 7 lc {c} title '{t}'" for d, t, c in curves]
                            + ["x with lines lc rgb 'gray40' title 'P: every process fully used'"]),
        "set title 'efficiency T(1) / (P T(P))'", "set ylabel 'efficiency'", "set yrange [0:*]",
        "plot " + ", ".join([f"'{d}' using 1:3 with linespoints lw 2 pt 7 lc {c} title '{t}'" for d, t, c in curves]
                            + bound_plots),
        "unset multiplot"]
    subprocess.run(["gnuplot"], input="\n".join(script).encode(), check=True)

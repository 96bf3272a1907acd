"""tilecalc's whole run beside the floors of its parts (bench/tilecalc's
third part).

For each order and process count, runs alternate with the floors, measured
in the same moments so that they see the same load:
- tilecalc --report=json, its wall time around mpirun and the phases that it
  reports (start: main to MPI started, the slowest process; setup: checks,
  memory, shared memory and its pages, until the read; read; multiply;
  write: C's scratch file written, closed and renamed), and the rest of the
  wall time (end: the launcher, MPI_Finalize, unmapping, exit);
- a bare MPI program's start and end under the same launcher and process
  count; cat of A and B; dd of C's bytes into a fresh file and over an
  existing one; the multiply at the kernel's one-core rate times the
  processes.
The whole run less its multiply is set against the sum of the floors of
those parts (bare start and end, cat, dd into a fresh file), which is what
any program that reads A and B and writes C under MPI pays.

The medians go into tilecalc-phases.csv, drawn as stacked bars beside the
floors into tilecalc-phases.png (gnuplot)."""

import os
import statistics
import subprocess
import tempfile
import time

import kit_bench as kb
from kit import launch

PHASES = ["start", "setup", "read", "multiply", "write", "end"]
FLOORS = ["bare_start", "cat", "multiply_floor", "dd_fresh", "dd_existing"]


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def tilecalc_phases(directory, processes, n, fresh):
    """One run's phases; `fresh` removes C before it, so that the old C that
    the product replaces is none."""
    if fresh and os.path.exists(os.path.join(directory, f"C{n}.bin")):
        os.remove(os.path.join(directory, f"C{n}.bin"))
    start = time.perf_counter()
    record = kb.tilecalc_record(processes, n, directory)
    wall = time.perf_counter() - start
    phases = dict(record["seconds"])
    phases["end"] = max(0.0, wall - sum(phases.values()))
    phases["wall"] = wall
    return phases, record


def floor_seconds(directory, processes, n, one_core_rate):
    """The floors of one moment; `one_core_rate` is the run's route's, in
    Gop/s."""
    c_bytes = 4 * n * n
    count = -(-c_bytes // (4 << 20))
    dd = ["dd", "if=/dev/zero", "of=dd.bin", "bs=4M", f"count={count}", "status=none"]
    bare = launch.mpirun_command(processes, os.path.join(kb.BENCH_BIN, "bare_start"))
    floors = {"bare_start": timed(bare, directory)}
    floors["cat"] = timed(["cat", f"A{n}.bin", f"B{n}.bin"], directory)
    floors["dd_fresh"] = timed(dd, directory)
    floors["dd_existing"] = timed(dd + ["conv=notrunc"], directory)
    os.remove(os.path.join(directory, "dd.bin"))
    floors["multiply_floor"] = 2 * n ** 3 / (one_core_rate * 1e9 * processes)
    return floors


def measure(directory, processes, n, runs, route_rates):
    """Medians of `runs` rounds, each a run onto a fresh C, a run over an
    existing C and the floors."""
    fresh, existing, floors, route = [], [], [], None
    for _ in range(runs):
        phases, record = tilecalc_phases(directory, processes, n, fresh=True)
        fresh.append(phases)
        existing.append(tilecalc_phases(directory, processes, n, fresh=False)[0])
        route = record["kernel"]["route"]
        floors.append(floor_seconds(directory, processes, n, route_rates[route]))
    median = lambda rows, key: statistics.median(row[key] for row in rows)  # noqa: E731
    row = {"n": n, "processes": processes, "route": route}
    row.update({phase: median(fresh, phase) for phase in PHASES + ["wall"]})
    row["write_existing"] = median(existing, "write")
    row.update({floor: median(floors, floor) for floor in FLOORS})
    return row


def ratio(value, floor):
    return value / floor if floor > 0 else float("inf")


def print_row(row):
    rest = row["wall"] - row["multiply"]
    floors = row["bare_start"] + row["cat"] + row["dd_fresh"]
    kb.say(f"   {row['n']:>5} {row['processes']:>3} {row['route']:>9}"
           f" {row['start'] + row['end']:>6.2f}/{row['bare_start']:<5.2f}"
           f" {row['setup']:>6.2f}"
           f" {row['read']:>6.3f}/{row['cat']:<6.3f}"
           f" {row['multiply']:>6.2f}/{row['multiply_floor']:<6.2f}"
           f" {row['write']:>6.3f}/{row['dd_fresh']:<6.3f}"
           f" {row['write_existing']:>6.3f}/{row['dd_existing']:<6.3f}"
           f" {row['wall']:>6.2f} {rest:>6.2f}/{floors:<5.2f} = {ratio(rest, floors):4.2f}")


def figures(directory, counts, orders, runs, route_rates, out):
    """`route_rates`: each route's one-core rate in Gop/s. The runs of each
    order take the rawfill files that the directory holds, or ones made for
    them and removed after them, as C is."""
    kb.say(f"3. tilecalc's whole run beside its floors (s, medians of {runs}; phase/floor)")
    kb.say(f"   {'n':>5} {'P':>3} {'route':>9} {'start+end':>12} {'setup':>6} {'read/cat':>13}"
           f" {'multiply/floor':>13} {'write/dd':>13} {'over C/dd':>13} {'whole':>6}"
           f" {'whole - multiply / floors':>24}")
    rows = []
    for n in orders:
        made = kb.write_rawfill_inputs(directory, n)
        for processes in counts:
            rows.append(measure(directory, processes, n, runs, route_rates))
            print_row(rows[-1])
        for path in [*made, os.path.join(directory, f"C{n}.bin")]:
            if os.path.exists(path):
                os.remove(path)
    kb.say("   floors: start+end a bare MPI program under the same launcher, read cat of A and B, multiply the"
           " kernel's one-core rate times P, write dd of C's bytes (into a fresh file; over an existing one)")
    kb.say("   wanted: whole - multiply <= 1.3 x (bare start + cat + dd fresh); each phase <= 1.5 x its floor")
    path = os.path.join(out, "tilecalc-phases.csv")
    columns = ["n", "processes", "route", *PHASES, "wall", "write_existing", *FLOORS]
    kb.write_csv(path, [{key: row[key] for key in columns} for row in rows])
    kb.say(f"   figures in {path}")
    plot(rows, out)
    return rows


def plot(rows, out):
    """Each run's phases stacked, beside its floors stacked, one pair of bars
    per order and process count. gnuplot's data file goes to a folder of its
    own, so that out holds only the CSV and the plot."""
    with tempfile.TemporaryDirectory(prefix="tilecalc-phases-plot-") as data_folder:
        draw_plot(rows, out, os.path.join(data_folder, "tilecalc-phases.dat"))


def draw_plot(rows, out, data):
    with open(data, "w") as file:
        for row in rows:
            label = f"{row['n']}/{row['processes']}"
            file.write(f"\"{label} run\" {row['start'] + row['end']:.4f} {row['setup']:.4f} {row['read']:.4f}"
                       f" {row['multiply']:.4f} {row['write']:.4f}\n")
            file.write(f"\"{label} floors\" {row['bare_start']:.4f} 0 {row['cat']:.4f}"
                       f" {row['multiply_floor']:.4f} {row['dd_fresh']:.4f}\n")
    image = os.path.join(out, "tilecalc-phases.png")
    script = (
        "set terminal png size 1300,560\n"
        f"set output '{image}'\n"
        "set title \"tilecalc's whole run (left of each pair) beside the floors of its parts (right); n / processes"
        f"\\n{kb.plot_stamp()}\"\n"
        "set ylabel 'seconds'\n"
        "set style data histograms\n"
        "set style histogram rowstacked\n"
        "set style fill solid 0.8 border -1\n"
        "set boxwidth 0.7\n"
        "set xtics rotate by -40\n"
        "set key outside right top\n"
        f"plot '{data}' using 2:xtic(1) title 'start and end', '' using 3 title 'setup',"
        " '' using 4 title 'read', '' using 5 title 'multiply', '' using 6 title 'write'\n"
    )
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    kb.say(f"   chart in {image}")

"""bench/peers' plots (gnuplot): peers.png, every contender's rate as bars,
a cluster for each kind of entries, core count and order, only the
products that came out exact; tilecalc-orders.png, tilecalc's rate
against the order on one core and on every core, the peers' exact products
as points where they were measured. gnuplot's data files go to a folder of
their own, so that the output folder holds only the CSVs and the plots."""

import os
import subprocess
import tempfile

import kit_bench as kb

ENTRY_TITLES = {"kit": "kit entries", "full range": "full-range int32"}


def exact(row):
    return row["gops"] != "" and row["check"] in ("the reference", "same bytes as tilecalc's C", "")


def contenders_of(rows):
    return list(dict.fromkeys(row["contender"] for row in rows))


def gnuplot(lines):
    subprocess.run(["gnuplot"], input="\n".join(lines).encode(), check=True)


def quoted(text):
    return '"' + text.replace('"', "'") + '"'


def cluster_title(entries, cores, n):
    return f"{ENTRY_TITLES[entries]}\\n{cores} {'core' if cores == 1 else 'cores'}, n = {n}"


def write_bars(path, rows, names):
    """One line per kind of entries, core count and order, a column per
    contender ("?" where it did not run or was not exact)."""
    clusters = list(dict.fromkeys((row["entries"], row["cores"], row["n"]) for row in rows))
    with open(path, "w") as file:
        file.write(" ".join(quoted(name) for name in ["setting", *names]) + "\n")
        for entries, cores, n in clusters:
            by_name = {row["contender"]: row for row in rows
                       if (row["entries"], row["cores"], row["n"]) == (entries, cores, n)}
            values = [f"{by_name[name]['gops']:.3f}" if name in by_name and exact(by_name[name]) else "?"
                      for name in names]
            file.write(" ".join([quoted(cluster_title(entries, cores, n)), *values]) + "\n")


# tilecalc's own colour first, then the peers', and the bound's grey last.
COLOURS = ["#c0392b", "#2e86c1", "#85c1e9", "#27ae60", "#82e0aa", "#af7ac5", "#d2b4de", "#f39c12", "#8d6e63",
           "#17a589", "#7f8c8d"]


def draw_peers(rows, out, folder):
    """A cluster of bars for each kind of entries, core count and order."""
    names = contenders_of(rows)
    data = os.path.join(folder, "peers.dat")
    write_bars(data, rows, names)
    lines = ["set terminal png size 1500,640 font ',10'", "set termoption noenhanced", "set bmargin 4",
             f"set output '{os.path.join(out, 'peers.png')}'",
             "set title \"tilecalc's multiply beside the libraries' products on the same matrices, Gop/s (medians;"
             " only the products that came out exact: the floats are not on full-range entries, oneDNN takes 8"
             f" bits)\\n{kb.plot_stamp()}\"",
             "set style data histograms", "set style histogram clustered gap 1",
             "set style fill solid 0.9 border -1", "set boxwidth 0.9", "set datafile missing '?'",
             "set logscale y", "set yrange [0.2:*]", "set grid ytics",
             "set ylabel 'Gop/s (2 n^3 operations, log scale)'", "set key autotitle columnhead outside right top vertical"]
    plot = [f"'{data}' using {i + 2}:xtic(1) lc rgb '{COLOURS[i % len(COLOURS)]}'" for i in range(len(names))]
    lines.append("plot " + ", ".join(plot))
    gnuplot(lines)


def draw_orders(rows, sweep, cores, out, folder):
    """Two panels, one core and every core: tilecalc's lines for both kinds
    of entries, and the peers' exact products on the kit's entries as points."""
    lines = ["set terminal png size 1600,600 font ',10'", "set termoption noenhanced",
             f"set output '{os.path.join(out, 'tilecalc-orders.png')}'",
             f"set multiplot layout 1,2 title \"tilecalc's multiply against the order (medians); {kb.plot_stamp()}\"",
             "set grid", "set logscale xy", "set xlabel 'order n'", "set ylabel 'Gop/s (2 n^3 operations)'",
             "set xtics (250, 500, 1000, 2000, 4000, 8000)", "set xrange [*:10000]"]
    peers = [name for name in contenders_of(rows) if name != "tilecalc"]
    for panel, workers in enumerate(sorted({1, cores})):
        plots = []
        for entries, style in (("kit", "lc rgb '#c0392b'"), ("full range", "lc rgb '#1f618d' dashtype 2")):
            data = os.path.join(folder, f"orders-{workers}-{entries.replace(' ', '-')}.dat")
            with open(data, "w") as file:
                for row in sweep:
                    if row["cores"] == workers and row["entries"] == entries:
                        file.write(f"{row['n']} {row['gops']:.3f}\n")
            plots.append(f"'{data}' using 1:2 with linespoints lw 2 pt 7 {style}"
                         f" title 'tilecalc, {entries} entries'")
        for index, name in enumerate(peers):
            measured = [row for row in rows if row["contender"] == name and row["cores"] == workers
                        and row["entries"] == "kit" and exact(row)]
            if not measured:
                continue
            data = os.path.join(folder, f"orders-{workers}-peer-{index}.dat")
            with open(data, "w") as file:
                for row in measured:
                    file.write(f"{row['n']} {row['gops']:.3f}\n")
            plots.append(f"'{data}' using 1:2 with points pt {index % 12 + 1} ps 1.6 lw 2 title '{name}'")
        lines.append(f"set title \"{'one core' if workers == 1 else f'{workers} cores'}; points: the peers'"
                     " exact products on the kit entries\"")
        lines.append("set key outside right top font ',9'")
        lines.append("plot " + ", ".join(plots))
    lines.append("unset multiplot")
    gnuplot(lines)


def draw(rows, sweep, cores, out):
    with tempfile.TemporaryDirectory(prefix="peers-plot-") as folder:
        draw_peers(rows, out, folder)
        draw_orders(rows, sweep, cores, out, folder)

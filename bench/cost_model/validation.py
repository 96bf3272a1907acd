"""The cases bench/model runs on each network, and its rounds: the costs
measured, every case run once (its product checked in the first round) and
predicted from that round's costs; then one row per case, the median of its
runs against the median of its predictions."""

import math
import os
import re
import statistics

from cost_model import cost_model as cm
from cost_model.network import HOSTS, SLOTS, check_product, make_inputs, program
from kit_bench import say


def median_raw(raws):
    """The median of each figure over the rounds."""
    first = raws[0]
    if isinstance(first, dict):
        return {key: median_raw([raw[key] for raw in raws]) for key in first}
    return statistics.median(raws)


TILECALC_PHASES = re.compile(r"read ([\d.]+) s, multiply with communication ([\d.]+) s, write ([\d.]+) s")


def run_round(network, cases, directory, times, phases, round_, repeats):
    for case in cases:
        multiplier, n, processes = case
        load = os.getloadavg()[0]
        text, seconds = network.run(processes, program(multiplier, n), directory)
        times[case].append((seconds, load))
        reported = TILECALC_PHASES.search(text)
        if reported:
            phases[case].append([float(x) for x in reported.groups()])
        if round_ == 0:
            check_product(directory, n)
        say(f"  [{network.name}] round {round_ + 1}/{repeats} {multiplier} n={n} N={processes}: {seconds:.3f} s"
            f" (load {load:.1f})")


def measure_and_validate(network, cases, repeats, directory, measure, to_machine):
    """Rounds of: the network's costs measured, then one run of every case,
    so that the costs and the runs of a round see the same load. Each run is
    predicted from its own round's costs. Returns the Machine of the median
    costs and one row per case: the median of its runs against the median
    of its predictions."""
    for _, n, _ in cases:
        make_inputs(directory, n)
    times = {case: [] for case in cases}
    phases = {case: [] for case in cases}
    raws, predictions = [], {case: [] for case in cases}
    for round_ in range(repeats):
        say(f"  [{network.name}] round {round_ + 1}/{repeats}: measuring the costs")
        raws.append(measure())
        machine = to_machine(raws[-1])
        run_round(network, cases, directory, times, phases, round_, repeats)
        for case in cases:
            predictions[case].append(cm.MODELS[case[0]](machine, case[1], case[2]))
    median_machine = to_machine(median_raw(raws))
    rows = []
    for case in cases:
        multiplier, n, processes = case
        seconds = [t for t, _ in times[case]]
        measured, predicted = statistics.median(seconds), statistics.median(predictions[case])
        row = {"network": network.name, "multiplier": multiplier, "n": n, "processes": processes,
               "runs": repeats, "measured_s": measured, "min_s": min(seconds), "max_s": max(seconds),
               "predicted_s": predicted, "error": predicted / measured - 1,
               "load": statistics.median(load for _, load in times[case])}
        # tilecalc times its own phases: they show which term of its model misses.
        read, compute, broadcasts, write = cm.tilecalc_parts(median_machine, n, processes)
        reported = [statistics.median(run[i] for run in phases[case]) if phases[case] else math.nan
                    for i in range(3)]
        row.update({"read_s": reported[0], "predicted_read_s": read,
                    "multiply_s": reported[1], "predicted_multiply_s": compute + broadcasts,
                    "write_s": reported[2], "predicted_write_s": write})
        rows.append(row)
    return median_machine, rows


def local_cases(quick):
    """Process counts up to 8: the machine is shared, and a run on every
    core is at the mercy of whatever else runs."""
    if quick:
        return [("cellfarm", 200, 4), ("rowfarm", 200, 4), ("spancalc", 100, 4), ("tilecalc", 3000, 4)]
    cases = [(m, n, p) for m in ("cellfarm", "rowfarm") for n in (200, 400) for p in (3, 4, 8)]
    cases += [("cellfarm", 600, 4), ("rowfarm", 600, 4)]
    cases += [("spancalc", 100, p) for p in (2, 4, 8)]
    cases += [("spancalc", 200, p) for p in (4, 8)]
    cases += [("tilecalc", n, p) for n in (3000, 6000) for p in (1, 4, 8)]
    return cases


def host_cases(delayed, quick):
    everyone = HOSTS * SLOTS
    farm_sizes = ((30,) if quick else (30, 50)) if delayed else ((200,) if quick else (200, 300))
    cases = [(m, n, p) for m in ("cellfarm", "rowfarm") for n in farm_sizes
             for p in ((everyone,) if quick else (3, everyone))]
    cases += [("spancalc", 100 if quick else 200, everyone)]
    cases += [("tilecalc", n, everyone) for n in ((2000,) if quick else (2000, 4000))]
    return cases

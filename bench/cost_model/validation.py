"""The cases bench/model runs on each network, and its rounds: the costs
measured, every case run once (its product checked in the first round) and
predicted from that round's costs; then one row per case, the median of its
runs against the median of its predictions."""

import json
import math
import os
import statistics
import sys
from typing import NamedTuple

from cost_model import cost_model as cm
from cost_model.network import HOSTS, SLOTS, check_product, input_folder, make_inputs, program
from kit_bench import say

# tilecalc's phases that its report times and the model predicts.
TILECALC_PHASES = ("setup", "read", "multiply", "write")


class Case(NamedTuple):
    multiplier: str
    n: int
    processes: int
    entries: str = "rawfill"  # a key of cost_model.ENTRIES; only tilecalc's cases have others


def median_raw(raws):
    """The median of each figure over the rounds."""
    first = raws[0]
    if isinstance(first, dict):
        return {key: median_raw([raw[key] for raw in raws]) for key in first}
    return statistics.median(raws)


def tilecalc_record(text, case, machine):
    """The JSON record of a tilecalc run, whose route must be the one the
    model takes for the case's entries."""
    record = json.loads(text)
    expected = cm.route_taken(machine, case.entries)
    if record["kernel"]["route"] != expected:
        sys.exit(f"bench/model: tilecalc took the route {record['kernel']['route']} for {case.entries} entries, "
                 f"the model {expected}")
    return record


def run_round(network, cases, directory, machine, times, phases, round_, repeats):
    for case in cases:
        folder = input_folder(directory, case.entries)
        load = os.getloadavg()[0]
        text, seconds = network.run(case.processes, program(case.multiplier, case.n), folder)
        times[case].append((seconds, load))
        if case.multiplier == "tilecalc":
            phases[case].append(tilecalc_record(text, case, machine)["seconds"])
        if round_ == 0:
            check_product(folder, case.n)
        say(f"  [{network.name}] round {round_ + 1}/{repeats} {case.multiplier} n={case.n} N={case.processes}"
            f"{'' if case.entries == 'rawfill' else ', ' + case.entries}: {seconds:.3f} s (load {load:.1f})")


def tilecalc_columns(machine, case, reported):
    """tilecalc times its own phases: they show which term of its model
    misses. The other multipliers' rows leave these columns empty."""
    if case.multiplier != "tilecalc":
        return {"route": "", **{column + phase + "_s": math.nan for phase in TILECALC_PHASES
                                for column in ("", "predicted_")}}
    parts = cm.tilecalc_parts(machine, case.n, case.processes, case.entries)
    predicted = {"setup": parts.setup, "read": parts.read, "multiply": parts.compute + parts.broadcasts,
                 "write": parts.write}
    row = {"route": parts.route}
    for phase in TILECALC_PHASES:
        row[phase + "_s"] = statistics.median(run[phase] for run in reported)
        row["predicted_" + phase + "_s"] = predicted[phase]
    return row


def measure_and_validate(network, cases, repeats, directory, measure, to_machine):
    """Rounds of: the network's costs measured, then one run of every case,
    so that the costs and the runs of a round see the same load. Each run is
    predicted from its own round's costs. Returns the Machine of the median
    costs and one row per case: the median of its runs against the median
    of its predictions."""
    for case in cases:
        make_inputs(directory, case.n, case.entries)
    times = {case: [] for case in cases}
    phases = {case: [] for case in cases}
    raws, predictions = [], {case: [] for case in cases}
    for round_ in range(repeats):
        say(f"  [{network.name}] round {round_ + 1}/{repeats}: measuring the costs")
        raws.append(measure())
        machine = to_machine(raws[-1])
        run_round(network, cases, directory, machine, times, phases, round_, repeats)
        for case in cases:
            predictions[case].append(cm.predict(machine, *case))
    median_machine = to_machine(median_raw(raws))
    rows = []
    for case in cases:
        seconds = [t for t, _ in times[case]]
        measured, predicted = statistics.median(seconds), statistics.median(predictions[case])
        row = {"network": network.name, "multiplier": case.multiplier, "n": case.n, "processes": case.processes,
               "entries": case.entries, "runs": repeats, "measured_s": measured, "min_s": min(seconds),
               "max_s": max(seconds), "predicted_s": predicted, "error": predicted / measured - 1,
               "load": statistics.median(load for _, load in times[case])}
        row.update(tilecalc_columns(median_machine, case, phases[case]))
        rows.append(row)
    return median_machine, rows


def local_cases(quick):
    """Process counts up to 8: the machine is shared, and a run on every
    core is at the mercy of whatever else runs. tilecalc runs on the kit's
    own files (its narrowest route here) and on full-range entries (int32)."""
    if quick:
        return [Case("cellfarm", 200, 4), Case("rowfarm", 200, 4), Case("spancalc", 100, 4),
                Case("tilecalc", 3000, 4), Case("tilecalc", 3000, 4, "full range")]
    cases = [Case(m, n, p) for m in ("cellfarm", "rowfarm") for n in (200, 400) for p in (3, 4, 8)]
    cases += [Case("cellfarm", 600, 4), Case("rowfarm", 600, 4)]
    cases += [Case("spancalc", 100, p) for p in (2, 4, 8)]
    cases += [Case("spancalc", 200, p) for p in (4, 8)]
    cases += [Case("tilecalc", n, p, entries) for entries in cm.ENTRIES for n in (3000, 6000) for p in (1, 4, 8)
              if entries == "rawfill" or n == 6000]
    return cases


def host_cases(delayed, quick):
    everyone = HOSTS * SLOTS
    farm_sizes = ((30,) if quick else (30, 50)) if delayed else ((200,) if quick else (200, 300))
    cases = [Case(m, n, p) for m in ("cellfarm", "rowfarm") for n in farm_sizes
             for p in ((everyone,) if quick else (3, everyone))]
    cases += [Case("spancalc", 100 if quick else 200, everyone)]
    cases += [Case("tilecalc", n, everyone) for n in ((2000,) if quick else (2000, 4000))]
    cases += [Case("tilecalc", 2000 if quick else 4000, everyone, "full range")]
    return cases

#!/usr/bin/env python3
"""Prints the benchmarks' ratios of one or more builds side by side, as Markdown.

  bench-ratios.py RESULTS [RESULTS ...]

Each RESULTS folder is one build's (scripts/bench.sh writes build/bench/results
and build/bench-m32/results), holding run1, run2, ... folders of Google
Benchmark JSON files, one per benchmark program; a folder of JSON files is one
run. For every program, operation and arguments, and every peer, a row gives
zvstream's throughput divided by the peer's (above 1: zvstream faster) in each
build: the one value of a single run, else the lowest and highest over the runs.
Throughput is the rule of bench/support/ratio_reporter.h. Rows of the threads
benchmark also give x_one_thread: the throughput with N threads over the same
implementation's with one.
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_results import read_results, throughput  # noqa: E402

LABELS = {"bench": "64-bit", "bench-m32": "-m32"}


def runs_of(folder):
    """The run folders of one build: run1, run2, ... or the folder itself."""
    subfolders = sorted(
        (os.path.join(folder, name) for name in os.listdir(folder) if name.startswith("run")),
        key=lambda path: int(os.path.basename(path)[3:] or 0))
    return subfolders or [folder]


def ratios_of_run(folder):
    """{program: {(key, peer): ratio}} and the programs' row order."""
    result, order = {}, {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        program = name[:-5]
        keys, peers, table = read_results(os.path.join(folder, name))
        rows, row_order = {}, []
        for key in keys:
            reference = table[key].get("zvstream")
            if reference is None or throughput(reference) <= 0:
                continue
            for peer in peers:
                run = table[key].get(peer)
                if run is None:
                    continue
                if peer == "zvstream":
                    if "x_one_thread" in run:
                        rows[(key, "x_one_thread")] = run["x_one_thread"]
                        row_order.append((key, "x_one_thread"))
                    continue
                if throughput(run) > 0:
                    rows[(key, peer)] = throughput(reference) / throughput(run)
                    row_order.append((key, peer))
                    if "x_one_thread" in run:
                        rows[(key, peer + " x_one_thread")] = run["x_one_thread"]
                        row_order.append((key, peer + " x_one_thread"))
        result[program] = rows
        order[program] = row_order
    return result, order


def show(values):
    if not values:
        return "-"
    low, high = min(values), max(values)
    if len(values) == 1 or "%.2f" % low == "%.2f" % high:
        return "%.2f" % low
    return "%.2f-%.2f" % (low, high)


def main():
    folders = sys.argv[1:]
    if not folders:
        sys.exit(__doc__)
    builds = []  # per build: {program: {row: [ratios over runs]}}
    programs, row_orders = [], {}
    counts = []
    for folder in folders:
        collected = {}
        runs = runs_of(folder)
        counts.append(len(runs))
        for run in runs:
            ratios, order = ratios_of_run(run)
            for program, rows in ratios.items():
                if program not in row_orders:
                    programs.append(program)
                    row_orders[program] = []
                for row in order[program]:
                    if row not in row_orders[program]:
                        row_orders[program].append(row)
                    collected.setdefault(program, {}).setdefault(row, []).append(rows[row])
        builds.append(collected)
    names = [LABELS.get(os.path.basename(os.path.dirname(os.path.abspath(f))), f) for f in folders]
    for program in programs:
        print("\n### %s\n" % program)
        print("| benchmark | vs | " + " | ".join(
            "%s (%d run%s)" % (name, count, "" if count == 1 else "s") for name, count in zip(names, counts)) + " |")
        print("|---|---|" + "---|" * len(folders))
        for key, peer in row_orders[program]:
            cells = [show(build.get(program, {}).get((key, peer), [])) for build in builds]
            print("| %s | %s | %s |" % (key, peer, " | ".join(cells)))


if __name__ == "__main__":
    main()

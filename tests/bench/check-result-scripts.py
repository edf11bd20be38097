#!/usr/bin/env python3
"""The scripts that turn benchmark results into ratios, on results made up here:
a repeated benchmark counts with the median aggregate Google Benchmark reports
for it (the median rule of scripts/bench_results.py), a benchmark run once with
its run, and ratios divide zvstream's throughput by the peer's."""
import json
import os
import subprocess
import sys
import tempfile

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.dont_write_bytecode = True
sys.path.insert(0, SCRIPTS)
from bench_results import read_results, throughput  # noqa: E402

failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


def run(name, items_per_second, repetition=0, repetitions=1):
    return {"name": name, "run_name": name, "run_type": "iteration", "repetition_index": repetition,
            "repetitions": repetitions, "items_per_second": items_per_second, "real_time": 1.0,
            "time_unit": "ns"}


def aggregate(name, statistic, items_per_second, repetitions=3):
    return {"name": name + "_" + statistic, "run_name": name, "run_type": "aggregate",
            "aggregate_name": statistic, "repetitions": repetitions, "items_per_second": items_per_second,
            "real_time": 1.0, "time_unit": "ns"}


def write(path, runs):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        json.dump({"benchmarks": runs}, handle)


def script(name, *arguments):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *arguments], check=True,
                          capture_output=True, text=True).stdout


with tempfile.TemporaryDirectory() as folder:
    # Repetitions, shuffled as random interleaving leaves them, then the
    # aggregates Google Benchmark adds: only the median aggregate counts (here
    # deliberately not the middle repetition, so that a script that took the
    # repetitions itself would be seen), and an errored run is ignored.
    shuffled = [run("Op/zvstream/8", 30.0, 0, 3), run("Op/peer/8", 10.0, 0, 3), run("Op/zvstream/8", 90.0, 1, 3),
                run("Op/peer/8", 40.0, 1, 3), run("Op/zvstream/8", 60.0, 2, 3), run("Op/peer/8", 20.0, 2, 3),
                aggregate("Op/zvstream/8", "mean", 1.0), aggregate("Op/zvstream/8", "median", 66.0),
                aggregate("Op/zvstream/8", "stddev", 2.0), aggregate("Op/peer/8", "median", 22.0),
                dict(run("Op/peer/8", 1000.0, 3, 3), error_occurred=True)]
    write(os.path.join(folder, "one", "run1", "prog.json"), shuffled)
    keys, implementations, table = read_results(os.path.join(folder, "one", "run1", "prog.json"))
    expect("keys", keys, ["Op/8"])
    expect("implementations", implementations, ["zvstream", "peer"])
    expect("median aggregate", throughput(table["Op/8"]["zvstream"]), 66.0)
    expect("median aggregate, errored run left out", throughput(table["Op/8"]["peer"]), 22.0)
    write(os.path.join(folder, "single", "prog.json"), [run("Op/zvstream", 4.0), run("Op/peer", 2.0)])
    _, _, table = read_results(os.path.join(folder, "single", "prog.json"))
    expect("a single run", throughput(table["Op"]["zvstream"]), 4.0)

    # Keys and implementations in the order of registration, whatever order the
    # shuffled repetitions came in.
    def registered(name, family, instance):
        return dict(run(name, 1.0), family_index=family, per_family_instance_index=instance)
    write(os.path.join(folder, "order", "prog.json"),
          [registered("B/peer/2", 3, 1), registered("A/zvstream", 0, 0), registered("B/zvstream/2", 2, 1),
           registered("B/zvstream/1", 2, 0), registered("A/peer", 1, 0)])
    keys, implementations, _ = read_results(os.path.join(folder, "order", "prog.json"))
    expect("keys in registration order", keys, ["A", "B/1", "B/2"])
    expect("implementations in registration order", implementations, ["zvstream", "peer"])

    # bench-ratios.py: zvstream's median over the peer's.
    expect("ratio row", [line for line in script("bench-ratios.py", os.path.join(folder, "one")).splitlines()
                         if line.startswith("| Op/8 |")], ["| Op/8 | peer | 3.00 |"])

for failure in failures:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)

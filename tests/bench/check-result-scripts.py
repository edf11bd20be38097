#!/usr/bin/env python3
"""The scripts that turn benchmark results into ratios, on results made up here:
a repeated benchmark counts with its median repetition, ratios divide
zvstream's throughput by the peer's, and the before/after table of
bench-ab.py gives the median of the rounds and the fastest runs' ratio."""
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


def run(name, items_per_second, repetition=0):
    return {"name": name, "run_type": "iteration", "repetition_index": repetition,
            "items_per_second": items_per_second, "real_time": 1.0, "time_unit": "ns"}


def write(path, runs):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        json.dump({"benchmarks": runs}, handle)


def script(name, *arguments):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *arguments], check=True,
                          capture_output=True, text=True).stdout


with tempfile.TemporaryDirectory() as folder:
    # Repetitions, shuffled as random interleaving leaves them, with an aggregate
    # row and an errored run that must both be ignored.
    shuffled = [run("Op/zvstream/8", 30.0, 0), run("Op/peer/8", 10.0, 0), run("Op/zvstream/8", 90.0, 1),
                run("Op/peer/8", 40.0, 1), run("Op/zvstream/8", 60.0, 2), run("Op/peer/8", 20.0, 2),
                {"name": "Op/zvstream/8_median", "run_type": "aggregate", "items_per_second": 1.0},
                dict(run("Op/peer/8", 1000.0, 3), error_occurred=True)]
    write(os.path.join(folder, "one", "run1", "prog.json"), shuffled)
    keys, implementations, table = read_results(os.path.join(folder, "one", "run1", "prog.json"))
    expect("keys", keys, ["Op/8"])
    expect("implementations", implementations, ["zvstream", "peer"])
    expect("median of three", throughput(table["Op/8"]["zvstream"]), 60.0)
    expect("median of three, errored run left out", throughput(table["Op/8"]["peer"]), 20.0)
    write(os.path.join(folder, "even", "prog.json"), [run("Op/zvstream", v, i) for i, v in enumerate([4.0, 1.0, 3.0, 2.0])])
    _, _, table = read_results(os.path.join(folder, "even", "prog.json"))
    expect("median of four: the lower middle", throughput(table["Op"]["zvstream"]), 2.0)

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

    # bench-ab.py: three rounds; zvstream twice as fast after in the median round,
    # the peer unchanged but for one slow round.
    rounds = [((10.0, 100.0), (20.0, 100.0)), ((10.0, 50.0), (30.0, 100.0)), ((12.0, 100.0), (18.0, 100.0))]
    for number, (before, after) in enumerate(rounds, start=1):
        for side, (zv, peer) in (("before", before), ("after", after)):
            write(os.path.join(folder, "ab", "round%d" % number, side, "prog.json"),
                  [run("Op/zvstream", zv), run("Op/peer", peer)])
    table = script("bench-ab.py", os.path.join(folder, "ab"), "REV").splitlines()
    expect("after/before rows", [line for line in table if line.startswith("| Op |")],
           ["| Op | zvstream | 2.00 | 1.50-3.00 | 2.50 |", "| Op | peer | 1.00 | 1.00-2.00 | 1.00 |"])

for failure in failures:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)

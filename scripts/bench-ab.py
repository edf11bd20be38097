#!/usr/bin/env python3
"""Prints this library's throughput over an earlier library's, as Markdown.

  bench-ab.py RESULTS [LABEL]

RESULTS is the folder scripts/bench-ab.sh writes: round1, round2, ... each with
a "before" and an "after" folder of Google Benchmark JSON files, one per program,
from the same programs run with the earlier library and with this one. For every
benchmark a row gives after / before throughput: the median of the rounds'
ratios, their lowest and highest, and the ratio of the two sides' fastest runs
(the machine's disturbances only ever slow a run down, so on a noisy machine the
fastest runs say most about the code). Rows of zvstream are the library's change; every
other row is a peer, which ran the same code both times, so its spread is the
machine's noise.
"""
import os
import statistics
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_results import read_results, throughput  # noqa: E402


def rounds_of(folder):
    return sorted((os.path.join(folder, name) for name in os.listdir(folder) if name.startswith("round")),
                  key=lambda path: int(os.path.basename(path)[5:] or 0))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    label = sys.argv[2] if len(sys.argv) > 2 else "the earlier library"
    ratios, order = {}, []  # (program, key, implementation) -> [after / before]
    best = {}  # (program, key, implementation) -> [fastest after, fastest before]
    for round_folder in rounds_of(folder):
        after_folder = os.path.join(round_folder, "after")
        for name in sorted(os.listdir(after_folder)):
            before_path = os.path.join(round_folder, "before", name)
            if not name.endswith(".json") or not os.path.exists(before_path):
                continue
            program = name[:-5]
            keys, _, after = read_results(os.path.join(after_folder, name))
            _, _, before = read_results(before_path)
            for key in keys:
                for implementation, run in after[key].items():
                    old = before.get(key, {}).get(implementation)
                    if old is None or throughput(old) <= 0:
                        continue
                    row = (program, key, implementation)
                    if row not in ratios:
                        ratios[row] = []
                        order.append(row)
                    ratios[row].append(throughput(run) / throughput(old))
                    fastest = best.setdefault(row, [0.0, 0.0])
                    fastest[0] = max(fastest[0], throughput(run))
                    fastest[1] = max(fastest[1], throughput(old))
    print("Throughput with this library over %s: the median of the rounds, their range, "
          "and fastest run over fastest run" % label)
    current = None
    for program, key, implementation in order:
        if program != current:
            current = program
            print("\n### %s\n\n| benchmark | implementation | after / before | range | fastest |\n"
                  "|---|---|---|---|---|" % program)
        row = (program, key, implementation)
        values = ratios[row]
        print("| %s | %s | %.2f | %.2f-%.2f | %.2f |" % (key, implementation, statistics.median(values), min(values),
                                                      max(values), best[row][0] / best[row][1]))


if __name__ == "__main__":
    main()

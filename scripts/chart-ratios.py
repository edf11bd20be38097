#!/usr/bin/env python3
"""Turns Google Benchmark JSON results into ratio tables for gnuplot.

  chart-ratios.py RESULT.json DATA.tsv

Benchmarks are named "<operation>/<implementation>[/args]"; zvstream is the
reference of its operation and arguments. Each row of DATA.tsv is one
operation with its arguments, each column one peer, and each value is
zvstream's throughput divided by that peer's (above 1: zvstream faster), "-"
where the peer did not run. Throughput is items per second when the benchmark
set it, else bytes per second, else iterations per second: the rule of
bench/support/ratio_reporter.h. Prints the number of rows and of peers
written, and the powers of two just below the smallest ratio and just above the
largest (the chart's range).
"""
import math
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_results import read_results, throughput  # noqa: E402


def main():
    source, target = sys.argv[1], sys.argv[2]
    order, implementations, runs = read_results(source)
    peers = [name for name in implementations if name != "zvstream"]
    table = {key: {name: throughput(run) for name, run in runs[key].items()} for key in order}
    rows, ratios = [], []
    for key in order:
        reference = table[key].get("zvstream", 0)
        if reference <= 0:
            continue
        values = []
        for peer in peers:
            if table[key].get(peer, 0) > 0:
                ratios.append(reference / table[key][peer])
                values.append("%.4g" % ratios[-1])
            else:
                values.append("-")
        rows.append("\t".join([key] + values))
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\t".join(["benchmark"] + [peer for peer in peers]) + "\n")
        handle.write("\n".join(rows) + "\n")
    low = 2.0 ** min(-1, math.floor(math.log2(min(ratios)))) if ratios else 0.5
    high = 2.0 ** max(1, math.ceil(math.log2(max(ratios)))) if ratios else 2.0
    print(len(rows), len(peers), low, high)


if __name__ == "__main__":
    main()

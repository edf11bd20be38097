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
import json
import math
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def throughput(run):
    for counter in ("items_per_second", "bytes_per_second"):
        if run.get(counter, 0) > 0:
            return run[counter]
    seconds = run.get("real_time", 0) * UNIT_SECONDS.get(run.get("time_unit", "ns"), 1e-9)
    return 1.0 / seconds if seconds > 0 else 0.0


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as handle:
        runs = json.load(handle).get("benchmarks", [])
    order, table, peers = [], {}, []
    for run in runs:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        parts = run["name"].split("/")
        if len(parts) < 2:
            continue
        key = "/".join([parts[0]] + parts[2:])
        if key not in table:
            table[key] = {}
            order.append(key)
        table[key][parts[1]] = throughput(run)
        if parts[1] != "zvstream" and parts[1] not in peers:
            peers.append(parts[1])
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

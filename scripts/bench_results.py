"""Reads the Google Benchmark JSON that scripts/bench.sh writes (shared by the
scripts that turn it into ratio tables and charts).

Benchmarks are named "<operation>/<implementation>[/args]"; zvstream is the
reference of its operation and arguments. Throughput is items per second when
the benchmark set it, else bytes per second, else iterations per second: the
rule of bench/support/ratio_reporter.h.

The median rule, the same everywhere (these scripts, the programs' own ratio
tables, Google Benchmark's compare.py): a benchmark run with repetitions
(--benchmark_repetitions) counts with the median that Google Benchmark itself
reports for it (its "median" aggregate: the middle repetition, or the mean of
the two middle ones), and a benchmark run once with that one run.
"""
import json

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def throughput(run):
    for counter in ("items_per_second", "bytes_per_second"):
        if run.get(counter, 0) > 0:
            return run[counter]
    seconds = run.get("real_time", 0) * UNIT_SECONDS.get(run.get("time_unit", "ns"), 1e-9)
    return 1.0 / seconds if seconds > 0 else 0.0


def read_results(path):
    """(keys, implementations, table): the operation-and-arguments keys and the
    implementations in the order the program registered them, and
    table[key][implementation] = that benchmark's run by the median rule above
    (errors left out)."""
    with open(path, encoding="utf-8") as handle:
        runs = json.load(handle).get("benchmarks", [])
    keys, implementations, table = [], [], {}
    rank = {}  # key or implementation -> where it was registered (the first of its runs)
    for number, run in enumerate(runs):
        if run.get("error_occurred"):
            continue
        if run.get("run_type", "iteration") == "aggregate":
            if run.get("aggregate_name") != "median":
                continue
        elif run.get("repetitions", 1) > 1:
            continue  # one repetition: its benchmark counts with its median aggregate
        parts = run.get("run_name", run["name"]).split("/")
        if len(parts) < 2:
            continue
        key = "/".join([parts[0]] + parts[2:])
        if key not in table:
            table[key] = {}
            keys.append(key)
        table[key][parts[1]] = run
        if parts[1] not in implementations:
            implementations.append(parts[1])
        # Shuffled repetitions come in any order: the order of registration (the
        # family, then the arguments) puts them back as a plain run lists them.
        registered = (run.get("family_index", number), run.get("per_family_instance_index", 0))
        for name, place in ((("key", key), registered), (("implementation", parts[1]), registered[0])):
            rank[name] = min(rank.get(name, place), place)
    keys.sort(key=lambda key: rank[("key", key)])
    implementations.sort(key=lambda implementation: rank[("implementation", implementation)])
    return keys, implementations, table

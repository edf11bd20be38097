"""Reads the Google Benchmark JSON that scripts/bench.sh writes (shared by the
scripts that turn it into ratio tables and charts).

Benchmarks are named "<operation>/<implementation>[/args]"; zvstream is the
reference of its operation and arguments. Throughput is items per second when
the benchmark set it, else bytes per second, else iterations per second: the
rule of bench/support/ratio_reporter.h.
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
    table[key][implementation] = that benchmark's run (errors left out). A
    benchmark repeated (--benchmark_repetitions) is represented by its median
    repetition by throughput (for an even count, the lower of the middle two)."""
    with open(path, encoding="utf-8") as handle:
        runs = json.load(handle).get("benchmarks", [])
    keys, implementations, repeats = [], [], {}
    rank = {}  # key or implementation -> where it was registered (the first of its runs)
    for number, run in enumerate(runs):
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        parts = run["name"].split("/")
        if len(parts) < 2:
            continue
        key = "/".join([parts[0]] + parts[2:])
        if key not in repeats:
            repeats[key] = {}
            keys.append(key)
        repeats[key].setdefault(parts[1], []).append(run)
        if parts[1] not in implementations:
            implementations.append(parts[1])
        # Shuffled repetitions come in any order: the order of registration (the
        # family, then the arguments) puts them back as a plain run lists them.
        registered = (run.get("family_index", number), run.get("per_family_instance_index", 0))
        for name, place in ((("key", key), registered), (("implementation", parts[1]), registered[0])):
            rank[name] = min(rank.get(name, place), place)
    keys.sort(key=lambda key: rank[("key", key)])
    implementations.sort(key=lambda implementation: rank[("implementation", implementation)])
    table = {}
    for key, by_implementation in repeats.items():
        table[key] = {}
        for implementation, all_runs in by_implementation.items():
            ranked = sorted(all_runs, key=throughput)
            table[key][implementation] = ranked[(len(ranked) - 1) // 2]
    return keys, implementations, table

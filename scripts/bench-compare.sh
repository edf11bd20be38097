#!/usr/bin/env bash
# Measures this tree's library against the library of an earlier revision with
# Google Benchmark's compare tool (compare.py, Debian's libbenchmark-tools): the
# same benchmark programs, built from this tree, run once with the earlier
# library loaded and once with this one, so that the peers, the harness and the
# machine are the same for both and only the library differs. The repetitions of
# each run are shuffled together (random interleaving), and compare.py prints
# per benchmark the relative change of its time and, over the repetitions, of
# its median, with the Mann-Whitney U test of the difference. The peers' rows
# are the control: they run the same code both times.
# Usage: scripts/bench-compare.sh REV [--m32] [--reps N] [--cpus LIST] [benchmark name ...]
#                                 [-- google-benchmark flags]
#   REV          a commit, tag or branch whose library keeps this one's interface
#                (the benchmarks are compiled against this tree's headers and
#                only load the other library)
#   --m32        the 32-bit target (as scripts/bench.sh --m32)
#   --reps N     repetitions of every benchmark on each side (default 10; the
#                U test needs at least 9 to report a p-value)
#   --cpus LIST  runs the programs under taskset -c LIST
# Results: <build>/compare/<rev>/{before,after}/<name>.json.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { sed -n '2,20p' "$0"; exit 2; }
rev=$1
shift
build=64
reps=10
cpus=""
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
    --m32) build=m32 ;;
    --reps) reps=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    *) names+=("$1") ;;
    esac
    shift
done
[ "${1:-}" = "--" ] && shift

commit=$(git rev-parse --verify "$rev^{commit}")
short=$(git rev-parse --short "$commit")
if [ "$build" = m32 ]; then
    dir=build/bench-m32
    flags=(-DCMAKE_CXX_FLAGS=-m32)
    bash scripts/bench.sh --m32 --runs 0  # this tree's programs and library
else
    dir=build/bench
    flags=()
    bash scripts/bench.sh --runs 0
fi

# The earlier library: its sources from git, built in Release alone.
old=$dir/compare/$short/lib
if [ ! -e "$old/libzvstream.so.1" ]; then
    rm -rf "$dir/compare/$short/src"
    mkdir -p "$dir/compare/$short/src"
    git archive "$commit" | tar -x -C "$dir/compare/$short/src"
    cmake -S "$dir/compare/$short/src" -B "$old" -G Ninja -DCMAKE_BUILD_TYPE=Release "${flags[@]}" \
        -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=OFF -DZV_BUILD_BENCH=OFF >/dev/null
    cmake --build "$old" --target zvstream >/dev/null
fi
[ -e "$old/libzvstream.so.1" ] || { echo "no libzvstream.so.1 built at $rev" >&2; exit 1; }

selected=("${names[@]}")
if [ ${#selected[@]} -eq 0 ]; then
    for exe in "$dir"/bench/*_bench; do selected+=("$(basename "$exe")"); done
fi
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
repeat=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true)
# compare.py needs numpy and scipy: Debian's python3 has them (python3-scipy).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

results=$dir/compare/$short
for name in "${selected[@]}"; do
    mkdir -p "$results/before" "$results/after"
    echo "=== $name with the library of $rev"
    # The programs find this tree's library through their run path; the library
    # path, searched first, puts the earlier one in its place. (The earlier
    # library may have no symbol versions: the loader's note on that is left out.)
    LD_LIBRARY_PATH="$PWD/$old" "${pin[@]}" "$dir/bench/$name" "${repeat[@]}" \
        --benchmark_out="$results/before/$name.json" --benchmark_out_format=json "$@" \
        2> >(grep -v 'no version information available' >&2) >/dev/null
    echo "=== $name with this library"
    "${pin[@]}" "$dir/bench/$name" "${repeat[@]}" --benchmark_out="$results/after/$name.json" \
        --benchmark_out_format=json "$@" >/dev/null
    echo "=== $name: $rev -> this tree (time: below 0 is faster now)"
    "$python" /usr/share/benchmark/compare.py benchmarks "$results/before/$name.json" "$results/after/$name.json"
done

#!/usr/bin/env bash
# Measures this tree's library against the library of an earlier revision: the
# same benchmark programs (built from this tree) run alternately with either
# library loaded, so that the peers, the harness and the machine's state are the
# same for both, and only the library differs.
# Usage: scripts/bench-ab.sh REV [--m32] [--rounds N] [--cpus LIST] [benchmark name ...]
#                            [-- google-benchmark flags]
#   REV            a commit, tag or branch whose library keeps this one's
#                  interface (the benchmarks are compiled against this tree's
#                  headers and only load the other library)
#   --m32          the 32-bit target (as scripts/bench.sh --m32)
#   --rounds N     N rounds, each running every program with the earlier library
#                  and then with this one, the order swapped every other round
#   --cpus LIST    runs the programs under taskset -c LIST
# Prints, per benchmark, this library's throughput over the earlier one's (the
# median over the rounds, the lowest and highest, and the fastest run over the
# fastest run): above 1, faster now. The peers' rows are the control: they run
# the same code both times, so their spread is the machine's.
# Results: <build>/ab/<rev>/round<K>/{before,after}/<name>.json.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

[ $# -ge 1 ] || { sed -n '2,20p' "$0"; exit 2; }
rev=$1
shift
build=64
rounds=3
cpus=""
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
    --m32) build=m32 ;;
    --rounds) rounds=$2; shift ;;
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
else
    dir=build/bench
    flags=()
fi

# This tree's programs and library: scripts/bench.sh builds them (and installs
# what is missing) when asked to run no program.
if [ "$build" = m32 ]; then
    bash scripts/bench.sh --m32 --runs 0
else
    bash scripts/bench.sh --runs 0
fi

# The earlier library: its sources from git, built in Release alone.
old=$dir/ab/$short
if [ ! -e "$old/lib/libzvstream.so.1" ]; then
    rm -rf "$old/src"
    mkdir -p "$old/src"
    git archive "$commit" | tar -x -C "$old/src"
    cmake -S "$old/src" -B "$old/lib" -G Ninja -DCMAKE_BUILD_TYPE=Release "${flags[@]}" \
        -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=OFF -DZV_BUILD_BENCH=OFF >/dev/null
    cmake --build "$old/lib" --target zvstream >/dev/null
fi
[ -e "$old/lib/libzvstream.so.1" ] || { echo "no libzvstream.so.1 built at $rev" >&2; exit 1; }

selected=("${names[@]}")
if [ ${#selected[@]} -eq 0 ]; then
    for exe in "$dir"/bench/*_bench; do selected+=("$(basename "$exe")"); done
fi
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

# The programs find this tree's library through their run path; the library
# path, searched first, puts the earlier one in its place.
run_with() {
    local side=$1 out=$2 name=$3
    shift 3
    mkdir -p "$out/$side"
    if [ "$side" = before ]; then
        # (The earlier library may have no symbol versions: the loader's note on
        # that is left out.)
        LD_LIBRARY_PATH="$PWD/$old/lib" "${pin[@]}" "$dir/bench/$name" \
            --benchmark_out="$out/$side/$name.json" --benchmark_out_format=json "$@" \
            2> >(grep -v 'no version information available' >&2) >/dev/null
    else
        "${pin[@]}" "$dir/bench/$name" --benchmark_out="$out/$side/$name.json" \
            --benchmark_out_format=json "$@" >/dev/null
    fi
}

results=$dir/ab/$short
rm -rf "$results"/round*
for round in $(seq 1 "$rounds"); do
    out=$results/round$round
    for name in "${selected[@]}"; do
        echo "=== round $round: $name"
        if [ $((round % 2)) -eq 1 ]; then
            run_with before "$out" "$name" "$@"
            run_with after "$out" "$name" "$@"
        else
            run_with after "$out" "$name" "$@"
            run_with before "$out" "$name" "$@"
        fi
    done
done
python3 scripts/bench-ab.py "$results" "$rev"

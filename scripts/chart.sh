#!/usr/bin/env bash
# Draws, for each benchmark result that scripts/bench.sh wrote, a bar chart of
# zvstream's throughput against each peer as a ratio (above 1: zvstream faster;
# the line marks 1), one PNG per benchmark program, with gnuplot.
# Usage: scripts/chart.sh [results folder] [output folder]
#        (default: build/bench/results/run1 -> docs/performance)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh chart

results=${1:-build/bench/results/run1}
output=${2:-docs/performance}
mkdir -p "$output"
shopt -s nullglob
files=("$results"/*.json)
if [ ${#files[@]} -eq 0 ]; then
    echo "no results in $results: run scripts/bench.sh first"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for result in "${files[@]}"; do
    name=$(basename "$result" .json)
    data=$work/$name.tsv
    read -r rows peers low high < <(python3 scripts/chart-ratios.py "$result" "$data")
    if [ "$rows" -eq 0 ] || [ "$peers" -eq 0 ]; then
        echo "$name: no zvstream/peer pairs, no chart"
        continue
    fi
    width=$((400 + rows * (30 + 12 * peers)))
    [ "$width" -gt 4000 ] && width=4000
    gnuplot <<GNUPLOT
set terminal pngcairo noenhanced size $width,600 font "sans,11"
set output "$output/$name.png"
set title "$name: zvstream throughput / peer throughput (log scale; above 1: zvstream faster)"
set datafile separator "\t"
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 2
set yrange [$low:$high]
set ytics 2
set format y "%.3g"
set grid ytics
set xtics rotate by -40 scale 0 font "sans,9"
set key outside right top vertical
set bmargin 9
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb "black" front
colors = "#1f77b4 #ff7f0e #2ca02c #d62728 #9467bd #8c564b #e377c2 #7f7f7f #bcbd22 #17becf #393b79 #e7ba52 #637939 #843c39"
plot for [i=2:$((peers + 1))] "$data" using i:xtic(1) title columnheader(i) lc rgb word(colors, (i - 2) % 14 + 1)
GNUPLOT
    echo "$output/$name.png: $rows benchmarks, $peers peers"
done

#!/usr/bin/env bash
# Compares builds of the benchmark binary: every named benchmark is run on its own, with its
# baseline, once per build in a random order, for ROUNDS rounds, and the medians over the
# rounds are printed (ns per spike, and × the baseline of the same run). Alternating builds
# benchmark by benchmark lets both see the same spells of a busy machine.
# Usage: bench/compare.sh ROUNDS "run_TM/sparse/1000000 tiling_arr/64 ..." BINARY...
# CPU (default 1) is the core the runs are pinned to; MIN_TIME (default 0.2) the seconds a
# run lasts at least.
set -euo pipefail
rounds=$1
names=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$rounds"); do
  for name in $names; do
    size=${name##*/}
    case $name in
      */64 | */256 | */1024) base=baseline/cells/$size ;;
      *) base=baseline/pair/$size ;;
    esac
    for binary in $(printf '%s\n' "$@" | shuf); do
      taskset -c "${CPU:-1}" "$binary" --benchmark_filter="^($name|$base)\$" \
        --benchmark_min_time="${MIN_TIME:-0.2}" 2>/dev/null |
        awk -F'|' -v build="$binary" '/^\| [a-z]/ && !/benchmark \|/ {
          gsub(/ /, "", $2); print build, $2, $5 }' >>"$out"
    done
  done
done
python3 - "$out" "$@" <<'EOF'
import collections, statistics, sys
runs = collections.defaultdict(lambda: collections.defaultdict(list))
names = []
for line in open(sys.argv[1]):
    build, name, ns = line.split()
    runs[name][build].append(float(ns))
    if name not in names and not name.startswith("baseline/"):
        names.append(name)
builds = sys.argv[2:]
def baseline(name):
    size = name.split("/")[-1]
    return ("baseline/cells/" if size in ("64", "256", "1024") else "baseline/pair/") + size
print("| benchmark | " + " | ".join(f"{b}: ns per spike | {b}: × baseline" for b in builds) + " |")
print("|---|" + "--:|--:|" * len(builds))
for name in names:
    cells = []
    for b in builds:
        ns = statistics.median(runs[name][b])
        cells += [f"{ns:.3f}", f"{ns / statistics.median(runs[baseline(name)][b]):.2f}"]
    print(f"| {name} | " + " | ".join(cells) + " |")
EOF

#!/usr/bin/env bash
# Writes BENCHMARKS.md from this code: the text of bench/benchmarks-head.md, the machine,
# and then every benchmark's tables as its command prints them, each under the command
# that printed it, with the time and the load average at its start. Nothing in the document
# is written by hand but the head. What the commands print on their error stream goes to a
# log beside the document. The sections that use every core come first.
#
# Usage: tools/bench-report.sh LIBRARY [OUT]
#   LIBRARY  where the package is installed (as `make install` leaves it)
#   OUT      the document to write (default BENCHMARKS.md); it is replaced only at the end
# SECTIONS (a space-separated list of section numbers, default all) runs only some, to try
# the script out.
set -euo pipefail
lib=$1
out=${2:-BENCHMARKS.md}
log=${out%.md}.log
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
: >"$log"
cores=$(nproc)

cat bench/benchmarks-head.md >"$tmp"
{
  echo
  echo "## The machine and the run"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| processor | $(grep -m1 '^model name' /proc/cpuinfo | sed 's/^.*: //'), $cores cores (\`nproc\`) |"
  echo "| memory | $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) |"
  echo "| system | $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r) |"
  echo "| compiler, R | $(g++ --version | head -1), $(R --version | head -1) |"
  echo "| code | commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ', with changes not committed') |"
  echo "| started | $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg) |"
  echo
  echo "The machine is shared with other work: the load average at the start of each section"
  echo "says how busy it was. Times move from run to run by 10% or more; every section that"
  echo "compares takes its rounds in turns, so that a busy spell spoils a round, not a side."
} >>"$tmp"

number=0
section() {
  local title=$1
  shift
  number=$((number + 1))
  if [ -n "${SECTIONS:-}" ] && ! grep -qw "$number" <<<"$SECTIONS"; then return; fi
  echo "$(date -u '+%H:%M:%S') $number. $title: $*" >&2
  {
    echo
    echo "## $title"
    echo
    echo "\`$*\`, started $(date -u '+%Y-%m-%d %H:%M UTC') at a load average of $(cut -d' ' -f1 /proc/loadavg):"
    echo
  } >>"$tmp"
  echo "== $title: $*" >>"$log"
  if ! "$@" 2>>"$log" | sed -e 's/[[:space:]]*$//' >>"$tmp"; then
    echo "The command failed; see $log." >>"$tmp"
    echo "$title failed; see $log" >&2
  fi
}

harness=bench/build/brivane-bench
kernels="run_TM/sparse/1000000 run_TM/dense/1000000 run_TM/sparse/10000000 run_TM/dense/10000000
coincident/sparse/1000000 coincident/dense/1000000 coincident/sparse/10000000
coincident/dense/10000000 count_overlap/sparse/1000000 count_overlap/dense/1000000
count_overlap/sparse/10000000 count_overlap/dense/10000000
ns_count_activity/1000000 ns_count_activity/10000000"

section "One all-pairs call alone and on every core at once" \
  Rscript bench/concurrency-bench.R "$lib"
section "All pairs over the workers of a plan" \
  Rscript bench/parallel-bench.R "$lib" --cells=256,512,1024,2048 --repeats=3
section "A 4096-channel hour over the workers of a plan" \
  Rscript bench/parallel-bench.R "$lib" --cells=none --hour \
  --plans=multicore:all,multisession:all --repeats=1
section "All pairs on two cores" \
  taskset -c 0,1 Rscript bench/parallel-bench.R "$lib" --cells=256,1024 \
  --plans=sequential,multicore:2,multisession:2 --repeats=3
section "The functions of one pair beside their routines" \
  Rscript bench/wrappers-bench.R "$lib"
section "The linear kernels at 10^6 and 10^7 spikes, ten rounds" \
  bench/compare.sh 10 "$(echo $kernels)" "$harness"
section "Every routine against a plain read" \
  "$harness" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
section "The all-pairs routines called from R" \
  Rscript bench/r-bench.R "$lib"
section "Significance of every pair against surrogates" \
  Rscript bench/significance-bench.R "$lib"
section "Spike counts beside numpy" \
  Rscript bench/counts-bench.R "$lib"
section "The pooled autocorrelation" \
  Rscript bench/autocorrelation-bench.R "$lib"
section "Burst detection from R" \
  Rscript bench/bursts-bench.R "$lib"
section "Burst quality on planted bursts" \
  Rscript bench/burst-quality.R "$lib"
section "Spike files" \
  Rscript bench/files-bench.R "$lib"
section "Analysing a folder of recordings" \
  Rscript bench/analysis-bench.R "$lib"
section "The report of a 4096-channel array" \
  Rscript bench/report-bench.R "$lib"

echo >>"$tmp"
echo "Ended $(date -u '+%Y-%m-%d %H:%M UTC') at a load average of $(cut -d' ' -f1-3 /proc/loadavg)." >>"$tmp"
cp "$tmp" "$out"
echo "wrote $out (log: $log)" >&2

#!/usr/bin/env bash
# Runs the Google Benchmark programs (receiver_bench, transmitter_bench, app_bench) of an
# optimised build, keeps their JSON, and compares every figure with the stored baseline
# (bench/baseline/<program>.json): a figure more than 10 % below its baseline is a
# regression and the script exits 1. Figures are the medians of the repetitions: the
# "x_realtime" counter where a benchmark has one (higher is better), otherwise the CPU
# time per iteration (lower is better). Not part of the test run.
#
# Usage: bench/compare.sh [options]
#   --build DIR        build folder (default: build-bench in the source tree), configured
#                      Release with -DCORVILUX_BENCH=ON and built here
#   --out DIR          where the JSON and the report go (default: bench/results/<UTC time>)
#   --repetitions N    repetitions of each benchmark, their median counts (default 5)
#   --cpu N            the one processor to run on, with taskset (default: the last one;
#                      "none" to leave it free)
#   --filter REGEX     only the benchmarks matching REGEX (--benchmark_filter)
#   --tolerance PCT    how far below the baseline a figure may fall (default 10)
#   --baseline DIR     the baseline's folder (default: bench/baseline)
#   --compare-only DIR compare the JSON already in DIR, run nothing
#   --update-baseline  after the run, store its JSON as the new baseline
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
out=""
repetitions=5
cpu=$(($(nproc) - 1))
filter=""
tolerance=10
compareOnly=""
update=0
baseline="$root/bench/baseline"
programs=(receiver_bench transmitter_bench app_bench)

die() { echo "compare.sh: $*" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --repetitions) repetitions=${2:?--repetitions needs a number}; shift 2 ;;
    --cpu) cpu=${2:?--cpu needs a processor number}; shift 2 ;;
    --filter) filter=${2:?--filter needs a pattern}; shift 2 ;;
    --tolerance) tolerance=${2:?--tolerance needs a percentage}; shift 2 ;;
    --baseline) baseline=${2:?--baseline needs a folder}; shift 2 ;;
    --compare-only) compareOnly=${2:?--compare-only needs a folder}; shift 2 ;;
    --update-baseline) update=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option '$1'" ;;
  esac
done
[[ "$repetitions" =~ ^[1-9][0-9]*$ ]] || die "--repetitions must be a whole number above 0"
[[ "$tolerance" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "--tolerance must be a percentage"
[[ "$cpu" == none || "$cpu" =~ ^[0-9]+$ ]] || die "--cpu must be a processor number or none"

if [ -n "$compareOnly" ]; then
  out=$compareOnly
  [ -d "$out" ] || die "$out: no such folder"
else
  [ -n "$out" ] || out="$root/bench/results/$(date -u +%Y-%m-%dT%H%M%SZ)"
  mkdir -p "$out"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVILUX_SANITIZE=OFF \
    -DCORVILUX_BENCH=ON >/dev/null || die "cannot configure $build"
  cmake --build "$build" --target "${programs[@]}" >/dev/null || die "cannot build the benchmark programs"
  pin=()
  if [ "$cpu" != none ]; then
    command -v taskset >/dev/null || die "taskset is not installed (use --cpu none)"
    pin=(taskset -c "$cpu")
  fi
  args=(--benchmark_format=json --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true)
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  for p in "${programs[@]}"; do
    echo "running $p ..." >&2
    QT_QPA_PLATFORM=offscreen "${pin[@]}" "$build/bench/$p" "${args[@]}" >"$out/$p.json" 2>"$out/$p.log" ||
      die "$p failed (see $out/$p.log)"
  done
fi

# One line per benchmark of a Google Benchmark JSON file: program, name, figure, unit and
# whether higher is better; the medians when there are repetitions, the runs otherwise.
figures() {
  awk -v program="$1" '
    function value(line) { sub(/^[^:]*:[ ]*/, "", line); sub(/,[ ]*$/, "", line); gsub(/"/, "", line); return line }
    /"benchmarks": \[/ { inList = 1; next }
    !inList { next }
    /^[ ]*[{][ ]*$/ { name = ""; type = ""; aggregate = ""; cpu = ""; unit = ""; rate = ""; next }
    /^[ ]*"run_name":/ { name = value($0) }
    /^[ ]*"run_type":/ { type = value($0) }
    /^[ ]*"aggregate_name":/ { aggregate = value($0) }
    /^[ ]*"cpu_time":/ { cpu = value($0) }
    /^[ ]*"time_unit":/ { unit = value($0) }
    /^[ ]*"x_realtime":/ { rate = value($0) }
    /^[ ]*[}][ ]*,?[ ]*$/ {
      if (name == "" || (type == "aggregate" && aggregate != "median")) next
      if (rate != "") printf "%s\t%s\t%s\tx_realtime\thigher\n", program, name, rate
      else printf "%s\t%s\t%s\t%s\tlower\n", program, name, cpu, unit
    }' "$2"
}

for p in "${programs[@]}"; do
  [ -s "$out/$p.json" ] && figures "$p" "$out/$p.json"
done >"$out/figures.tsv"
[ -s "$out/figures.tsv" ] || die "no figures in $out"

# The machine's load when a program started: a busy machine makes figures low and noisy.
loadOf() {
  local load
  load=$(awk '/"load_avg":/ { sub(/.*\[/, ""); sub(/[],].*/, ""); print; exit }' "$1" 2>/dev/null || true)
  echo "${load:-unknown}"
}

status=0
if [ -d "$baseline" ] && ls "$baseline"/*.json >/dev/null 2>&1; then
  for p in "${programs[@]}"; do
    [ -s "$baseline/$p.json" ] && figures "$p" "$baseline/$p.json"
  done >"$out/baseline.tsv"
  # Baseline lines first, then the run's; a figure below (100 - tolerance) % of its baseline
  # (as a speed: the inverse of a time) is a regression, and so is a baseline benchmark that
  # did not run (unless a filter left it out).
  echo "load average at the start: $(loadOf "$out/${programs[0]}.json") (baseline: $(loadOf "$baseline/${programs[0]}.json"))" |
    tee "$out/report.txt"
  awk -F'\t' -v tolerance="$tolerance" -v filtered="$([ -n "$filter" ] && echo 1 || echo 0)" '
    NR == FNR { key = $1 "\t" $2; base[key] = $3; baseUnit[key] = $4; order[++n] = key; next }
    { key = $1 "\t" $2; now[key] = $3; nowUnit[key] = $4; better[key] = $5; if (!(key in base)) extra[++m] = key }
    function show(v) { return v >= 100 ? sprintf("%.0f", v) : sprintf("%.3g", v) }
    END {
      printf "%-60s %12s %12s %8s\n", "benchmark", "now", "baseline", "speed"
      bad = 0
      for (i = 1; i <= n; ++i) {
        key = order[i]; label = key; sub(/\t/, " ", label)
        if (!(key in now)) {
          if (!filtered) { printf "%-60s %12s %12s %8s  MISSING\n", label, "-", show(base[key]), "-"; bad = 1 }
          continue
        }
        if (nowUnit[key] != baseUnit[key]) {
          printf "%-60s unit %s, baseline %s  UNIT CHANGED\n", label, nowUnit[key], baseUnit[key]; bad = 1; continue
        }
        speed = better[key] == "higher" ? now[key] / base[key] : base[key] / now[key]
        flag = speed < 1 - tolerance / 100 ? "  REGRESSION" : ""
        if (flag != "") bad = 1
        printf "%-60s %12s %12s %7.1f%%%s\n", label " (" nowUnit[key] ")", show(now[key]), show(base[key]), 100 * speed, flag
      }
      for (i = 1; i <= m; ++i) {
        key = extra[i]; label = key; sub(/\t/, " ", label)
        printf "%-60s %12s %12s %8s  NEW\n", label " (" nowUnit[key] ")", show(now[key]), "-", "-"
      }
      exit bad
    }' "$out/baseline.tsv" "$out/figures.tsv" | tee -a "$out/report.txt" || status=1
  if [ "$status" -ne 0 ]; then
    echo "compare.sh: figures more than $tolerance % below the baseline (report: $out/report.txt)" >&2
  else
    echo "compare.sh: no figure more than $tolerance % below the baseline (report: $out/report.txt)" >&2
  fi
else
  echo "compare.sh: no baseline in $baseline; figures in $out/figures.tsv" >&2
fi

if [ "$update" -eq 1 ]; then
  [ -z "$filter" ] || die "a filtered run cannot become the baseline"
  mkdir -p "$baseline"
  for p in "${programs[@]}"; do cp "$out/$p.json" "$baseline/$p.json"; done
  echo "compare.sh: baseline updated from $out" >&2
  status=0
fi
exit "$status"

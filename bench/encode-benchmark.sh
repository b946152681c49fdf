#!/usr/bin/env bash
# Times `corvilux encode` of a 320 x 256 picture in Martin M1 end to end (process start,
# picture loading, encoding, WAV writing), in an optimised build without sanitizers.
# Target: under 100 ms. Usage: bench/encode-benchmark.sh [RUNS] [MODE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
mode=${2:-Martin M1}
# CORVILUX_BENCH_BUILD puts the optimised build elsewhere (a read-only checkout, a shared one).
build="${CORVILUX_BENCH_BUILD:-$root/build-bench-encode}"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

"$bin" encode "$work/card.ppm" -m "$mode" -o "$work/out.wav" # warm the page cache

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$bin" encode "$work/card.ppm" -m "$mode" -o "$work/out.wav" >/dev/null
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done

printf '%s\n' "${times[@]}" | sort -n | awk -v mode="$mode" -v runs="$runs" '
  { t[NR] = $1; sum += $1 }
  END {
    printf "corvilux encode, %s, %d runs: min %.1f ms, median %.1f ms, mean %.1f ms, max %.1f ms\n",
      mode, runs, t[1] / 1000, t[int((NR + 1) / 2)] / 1000, sum / NR / 1000, t[NR] / 1000
  }'
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f "peak memory: %M KB" "$bin" encode "$work/card.ppm" -m "$mode" -o "$work/out.wav" >/dev/null
fi
ls -l "$work/out.wav" | awk '{ printf "WAV: %d bytes\n", $5 }'

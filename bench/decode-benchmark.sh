#!/usr/bin/env bash
# Times `corvilux decode` on a 10-minute recording of back-to-back pictures (target: under
# 1.5 s) and measures its peak memory on a one-hour recording (target: under 100 MB), in an
# optimised build without sanitizers. Not part of the test run.
# Usage: bench/decode-benchmark.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
# CORVILUX_BENCH_BUILD puts the optimised build elsewhere (a read-only checkout, a shared one).
build="${CORVILUX_BENCH_BUILD:-$root/build-bench-decode}"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# Transmissions in a few modes, each with its header and the encoder's trailing silence.
modes=("Martin M1" "Scottie S1" "Robot 36C" "Martin M2" "Scottie DX")
for i in "${!modes[@]}"; do
  "$bin" encode "$work/card.ppm" -m "${modes[$i]}" -o "$work/part$i.wav" >/dev/null
done

# Joins the parts' sample data, each followed by 6 s of silence (the receiver calls a picture
# complete four line times after its last line), over and over, into a 16-bit mono 44100 Hz
# WAV of exactly the given length: joinwav SECONDS OUT PART...
joinwav() {
  perl -e '
    use strict;
    my ($seconds, $out, @parts) = @ARGV;
    my @data;
    for my $p (@parts) {
      open(my $f, "<:raw", $p) or die "$p: $!";
      local $/; my $all = <$f>; close $f;
      my $pos = 12;
      while ($pos + 8 <= length $all) {
        my ($id, $size) = unpack("a4 V", substr($all, $pos, 8));
        if ($id eq "data") { push @data, substr($all, $pos + 8, $size) . ("\0" x (6 * 44100 * 2)); last }
        $pos += 8 + $size + ($size & 1);
      }
    }
    my $want = $seconds * 44100 * 2;
    open(my $o, ">:raw", $out) or die "$out: $!";
    print $o pack("a4 V a4 a4 V v v V V v v a4 V", "RIFF", 36 + $want, "WAVE", "fmt ", 16, 1, 1,
                  44100, 88200, 2, 16, "data", $want);
    my $done = 0;
    while ($done < $want) {
      for my $d (@data) {
        my $n = length($d) < $want - $done ? length($d) : $want - $done;
        print $o substr($d, 0, $n);
        $done += $n;
        last if $done >= $want;
      }
    }
    close $o;' "$@"
}

joinwav 600 "$work/ten-minutes.wav" "$work"/part*.wav
mkdir -p "$work/out"
"$bin" decode "$work/ten-minutes.wav" -o "$work/out/" >/dev/null 2>&1 || true # warm the page cache
pictures=$(ls "$work/out" | wc -l)
rm -f "$work/out"/*

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$bin" decode "$work/ten-minutes.wav" -o "$work/out/" >/dev/null
  end=$(date +%s%N)
  rm -f "$work/out"/*
  times+=($(((end - start) / 1000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk -v runs="$runs" -v pictures="$pictures" '
  { t[NR] = $1; sum += $1 }
  END {
    printf "corvilux decode, 10-minute recording (%d pictures), %d runs: min %.3f s, median %.3f s, mean %.3f s, max %.3f s\n",
      pictures, runs, t[1] / 1e6, t[int((NR + 1) / 2)] / 1e6, sum / NR / 1e6, t[NR] / 1e6
  }'

joinwav 3600 "$work/one-hour.wav" "$work"/part*.wav
rm -f "$work/ten-minutes.wav"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$bin" decode "$work/one-hour.wav" -o "$work/out/" 2>"$work/time.txt" >/dev/null
  awk -F': ' '
    /Maximum resident set size/ { printf "one-hour recording: peak memory %.1f MB", $2 / 1024 }
    /Elapsed \(wall clock\)/ { wall = $2 }
    END { printf ", %s wall clock\n", wall }' "$work/time.txt"
  echo "pictures from the hour: $(ls "$work/out" | wc -l)"
else
  echo "peak memory: /usr/bin/time is missing (Debian package time)"
fi

# Shared by the end-to-end benchmark scripts: an optimised corvilux without sanitizers, a
# scratch folder, and the test card. Sourced with root and build set; leaves bin and work.

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVILUX_SANITIZE=OFF \
  -DCORVILUX_TESTS=OFF >/dev/null
cmake --build "$build" --target corvilux >/dev/null
bin="$build/cli/corvilux"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A colour-bar and gradient card as a binary PPM (Qt reads it without a plugin).
perl -e '
  my ($w, $h) = (320, 256);
  my @bars = ([255,255,255], [255,255,0], [0,255,255], [0,255,0], [255,0,255], [255,0,0], [0,0,255], [0,0,0]);
  print "P6\n$w $h\n255\n";
  for my $y (0 .. $h - 1) {
    for my $x (0 .. $w - 1) {
      if ($y < 160) { print pack("C3", @{ $bars[int($x / 40)] }) }
      else { my $v = int($x * 255 / ($w - 1)); print pack("C3", $v, $v, $v) }
    }
  }' >"$work/card.ppm"

#!/usr/bin/env bash
# The scale-out recipe as a farm runs it: four shards under GNU parallel
# write into one folder exactly what one unsharded run writes, byte for
# byte; a shard killed mid-run and run again with --update gives the same.
# Usage: scale_out_test.sh PATH-TO-fernhollow-convert
set -euo pipefail
convert=$1
if ! command -v parallel >/dev/null; then
  echo "SKIPPED: GNU parallel is not installed (scripts/deps.sh installs the Debian package 'parallel')"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Pictures with smooth content (small TIFF files) that differ per file, in
# two folders; a/c00.bmp and b/c00.bmp clash over out/c00.tif.
perl -e '
  for my $i (0 .. 119) {
    my ($w, $h) = (640, 480);
    my $row = ($w * 3 + 3) & ~3;
    my $pixels = "";
    for my $y (0 .. $h - 1) {
      my $line = pack("C*", map { ($_ * 3 + $y + $i * 7) & 255 } 0 .. $w * 3 - 1);
      $pixels .= $line . ("\0" x ($row - $w * 3));
    }
    my $file = sprintf("%s/f%03d.bmp", $i % 2 ? "a" : "b", $i);
    $file = ($i % 2 ? "a" : "b") . "/c00.bmp" if $i < 2;
    mkdir $i % 2 ? "a" : "b";
    open(my $out, ">", $file) or die "$file: $!";
    binmode $out;
    print $out "BM", pack("VvvV", 54 + length $pixels, 0, 0, 54),
      pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, length $pixels, 2835, 2835, 0, 0), $pixels;
  }'
find a b -name '*.bmp' -print0 | sort -z > list

# One run, as the reference. The clash makes it end with status 1.
mkdir reference
status=0
"$convert" -q --no-sync -0 --files-from list -o reference || status=$?
[ "$status" = 1 ] || { echo "the reference run ended with $status, not 1 (one clash)"; exit 1; }
[ "$(ls reference | wc -l)" = 118 ] || { echo "the reference run wrote $(ls reference | wc -l) files, not 118"; exit 1; }

shards() {  # runs the shards given on the command line, four of them at most at once
  parallel -j4 --halt never "'$convert' -q --no-sync -0 --files-from list -o out --update --shard {}/4" ::: "$@" || true
}
same() {
  if ! diff -r reference out; then echo "$1: the sharded output differs from one run"; exit 1; fi
  if find out -name '.fernhollow-*' | grep -q .; then echo "$1: a temporary file was left"; exit 1; fi
}

mkdir out
shards 1 2 3 4
same "four shards"

# Shard 2 killed mid-run (as a time limit does), then run again with --update
# beside the others.
rm -rf out && mkdir out
"$convert" -q -j1 -0 --files-from list -o out --shard 2/4 --report killed.csv &
pid=$!
kill -STOP "$pid"
# The shard runs in short slices until it has written two rows, so that the
# kill lands midway however fast (or busy) the machine is.
rowsSoFar() { grep -c converted killed.csv 2>/dev/null || true; }
while n=$(rowsSoFar) && [ "${n:-0}" -lt 2 ]; do
  kill -CONT "$pid" 2>/dev/null || break
  sleep 0.001
  kill -STOP "$pid" 2>/dev/null || break
done
kill -TERM "$pid" 2>/dev/null || true
kill -CONT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" = 143 ] || { echo "the killed shard ended with $status, not 143 (SIGTERM): it finished before the kill"; exit 1; }
rows=$(grep -c converted killed.csv)
[ "$(ls out | wc -l)" -lt 118 ] || { echo "the killed shard wrote everything"; exit 1; }
shards 1 2 3 4
same "after a killed shard and a re-run"
echo "4 shards = one run, byte for byte; shard 2 killed after $rows files, resumed with --update"

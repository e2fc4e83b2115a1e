#!/usr/bin/env bash
# A long run of the hot folder: FILES small BMP files moved into a watched
# folder in bursts of BURST, converted with --delete-source. Checks that
# none was missed or converted twice and that every source went, and prints
# the watcher's resident memory (VmRSS) after start, once the first burst is
# through (its workers and their allocators warmed up) and at the end, with
# the machine's load.
# Usage: bench/watch_soak.sh PATH-TO-fernhollow-convert [FILES [BURST]]
set -euo pipefail
convert=$(realpath "$1")
files=${2:-100000}
burst=${3:-1000}
work=$(mktemp -d)
watcher=
trap '[ -z "$watcher" ] || kill -KILL "$watcher" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir drop out staging

rss() { awk '/^VmRSS/ { print $2 " kB" }' "/proc/$watcher/status"; }
converted() { grep -c ',converted,' report.csv || true; }

nice -n 19 "$convert" --watch --settle 0.2 -q --delete-source -o out --report report.csv drop 2>watch.log &
watcher=$!
until grep -q '^source,' report.csv 2>/dev/null; do sleep 0.1; done
sleep 0.5
echo "start: VmRSS $(rss), load $(cut -d' ' -f1-3 /proc/loadavg)"
started=$(date +%s.%N)
for ((first = 0; first < files; first += burst)); do
  count=$(( files - first < burst ? files - first : burst ))
  # A burst's files made apart, then moved in at once, as a scanner's
  # spool hands them over.
  perl -e 'my ($first, $count) = @ARGV; my ($w, $h) = (16, 12); my $row = ($w * 3 + 3) & ~3;
    for my $i ($first .. $first + $count - 1) { my $px = "";
      for my $y (0 .. $h - 1) { $px .= pack("C*", map { ($_ + $y + $i) & 255 } 0 .. $w * 3 - 1) . ("\0" x ($row - $w * 3)) }
      open(my $o, ">", sprintf("staging/s%07d.bmp", $i)) or die; binmode $o;
      print $o "BM", pack("VvvV", 54 + length $px, 0, 0, 54), pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, length $px, 2835, 2835, 0, 0), $px; }' \
    "$first" "$count"
  # mv may look at a moved file again after the watcher has taken it away
  # (--delete-source) and say so; whether every file arrived is counted below.
  find staging -name '*.bmp' -exec mv -t drop {} + || echo "mv ended with status $? (see above)"
  # Bursts follow one another once half of this one is through.
  until [ "$(converted)" -ge $(( first + count / 2 )) ]; do sleep 0.2; done
  if [ "$first" = 0 ]; then
    until [ "$(converted)" -ge "$count" ]; do sleep 0.2; done
    echo "after the first burst: VmRSS $(rss)"
  fi
done
until [ "$(converted)" -ge "$files" ]; do
  kill -0 "$watcher" || { echo "the watcher ended"; exit 1; }
  sleep 0.2
done
sleep 1
seconds=$(echo "$(date +%s.%N) - $started" | bc)
echo "end: VmRSS $(rss), load $(cut -d' ' -f1-3 /proc/loadavg), $files files in $seconds s"
kill -TERM "$watcher"
wait "$watcher" || true
watcher=
rows=$(converted)
twice=$(grep ',converted,' report.csv | cut -d, -f1 | sort | uniq -d | wc -l)
left=$(find drop -name '*.bmp' | wc -l)
made=$(find out -name '*.tif' | wc -l)
failed=$(grep -c ',failed,' report.csv || true)
echo "converted rows $rows, converted twice $twice, failed $failed, TIFF files $made, sources left $left"
[ "$rows" = "$files" ] && [ "$twice" = 0 ] && [ "$made" = "$files" ] && [ "$left" = 0 ] && [ "$failed" = 0 ]

#!/usr/bin/env bash
# Peak memory of fernhollow-convert over a long --files-from list, planned
# (--dry-run) and converted, against one file: what a file of the list costs.
# Usage: bench/file_list.sh PATH-TO-fernhollow-convert [FILES]   (default 200000)
# Needs /usr/bin/time (Debian package "time"). The sources are hard links to a
# few tiny BMP files, so the list costs little disk; the outputs ~4 KB each.
set -euo pipefail
convert=$(realpath "$1")
count=${2:-200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
perl -e '
  my $count = shift;
  my $pixels = pack("C*", (10, 20, 30) x 2, 0, 0) x 2;
  my $bmp = "BM" . pack("VvvV", 54 + length $pixels, 0, 0, 54) .
            pack("VllvvVVllVV", 40, 2, 2, 1, 24, 0, length $pixels, 2835, 2835, 0, 0) . $pixels;
  open(my $list, ">", "list") or die;
  for my $i (0 .. $count - 1) {
    my $folder = sprintf("src/d%03d", int($i / 1000));
    my $base = sprintf("one%d.bmp", int($i / 50000));
    unless (-e $base) { open(my $b, ">", $base) or die; binmode $b; print $b $bmp; close $b; }
    mkdir "src"; mkdir $folder;
    my $name = sprintf("%s/scan_%07d.bmp", $folder, $i);
    link($base, $name) or die "$name: $!";
    print $list "$name\n";
  }' "$count"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
paths=$(awk '{ s += 2 * length($0) + 2 } END { print s }' list)  # source and target, about
one=$(peak "$convert" -q --no-sync -o out1 --mkdir one0.bmp)
dry=$(peak "$convert" -q --dry-run --files-from list -o out --mkdir)
real=$(peak "$convert" -q --files-from list -o out --mkdir --report report.csv)
for what in dry real; do
  kb=${!what}
  echo "$what run: peak $kb KB, one file $one KB: $(( (kb - one) * 1024 / count )) bytes a file" \
       "($(( ((kb - one) * 1024 - paths) / count )) beyond its paths)"
done

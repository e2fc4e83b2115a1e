#!/usr/bin/env bash
# The local recipes of docs/scale-out.md as an operator runs them: each
# command block is taken from the document itself, run in a fresh folder
# holding a box/page tree, and must write byte for byte what one run writes.
# Usage: recipes_test.sh PATH-TO-fernhollow-convert PATH-TO-scale-out.md
set -euo pipefail
convert=$(realpath "$1")
doc=$(realpath "$2")
if ! command -v parallel >/dev/null; then
  echo "SKIPPED: GNU parallel is not installed (scripts/deps.sh installs the Debian package 'parallel')"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$convert" "$work/bin/fernhollow-convert"
export PATH="$work/bin:$PATH"

# The N-th ```sh block under the heading "## HEADING".
block() {
  awk -v heading="## $1" -v n="$2" '
    $0 == heading { inside = 1; next }
    inside && /^## / { exit }
    inside && /^```sh$/ && ++k == n { on = 1; next }
    on && /^```$/ { exit }
    on { print }' "$doc"
}

# Four boxes of five pages, the same page names in every box, each picture
# its own.
mkdir -p "$work"/tree/scans/b000{0..3} && cd "$work/tree"
perl -e '
  for my $b (0 .. 3) {
    for my $p (0 .. 4) {
      my ($w, $h) = (61 + $p, 40 + $b);
      my $row = ($w * 3 + 3) & ~3;
      my $pixels = "";
      for my $y (0 .. $h - 1) {
        $pixels .= pack("C*", map { ($_ * 5 + $y * 3 + $b * 11 + $p * 17) & 255 } 0 .. $w * 3 - 1)
          . ("\0" x ($row - $w * 3));
      }
      my $file = sprintf("scans/b%04d/p%04d.bmp", $b, $p);
      open(my $out, ">", $file) or die "$file: $!";
      binmode $out;
      print $out "BM", pack("VvvV", 54 + length $pixels, 0, 0, 54),
        pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, length $pixels, 2835, 2835, 0, 0), $pixels;
    }
  }'
cd "$work"
find tree/scans -name '*.bmp' -print0 > all
fernhollow-convert -q -0 --files-from all -o reference --mkdir --relative-to tree/scans
[ "$(find reference -name '*.tif' | wc -l)" = 20 ] || { echo "the reference run did not write 20 files"; exit 1; }

# Runs a recipe in a fresh copy of the tree; `made` is where it writes.
run() {
  local name=$1 recipe=$2 made=$3
  [ -n "$recipe" ] || { echo "$name: no such block in the document"; exit 1; }
  rm -rf "$work/run" && cp -a "$work/tree" "$work/run" && cd "$work/run"
  if ! bash -euo pipefail -c "$recipe"; then echo "$name: the recipe failed as printed:"; echo "$recipe"; exit 1; fi
  if ! diff -r "$work/reference" "$made"; then echo "$name: its files differ from one run's"; exit 1; fi
  cd "$work"
  echo "$name: as one run, byte for byte"
}

run "GNU parallel" "$(block "GNU parallel on one machine" 1)" tiffs
[ "$(grep -c '"status":"converted"' "$work/run/report.jsonl")" = 20 ] || { echo "GNU parallel: the merged report lacks rows"; exit 1; }
run "xargs, shards" "$(block "xargs -0 -P on one big machine" 2)" tiffs
[ "$(cat "$work"/run/report-*.csv | wc -l)" = 20 ] || { echo "xargs, shards: the reports lack rows"; exit 1; }

# The unsharded xargs form writes beside the sources: gather them to compare.
recipe=$(block "xargs -0 -P on one big machine" 1)
rm -rf "$work/run" && cp -a "$work/tree" "$work/run" && cd "$work/run"
mkdir beside
bash -euo pipefail -c "$recipe" || { echo "xargs: the recipe failed as printed"; exit 1; }
(cd scans && find . -name '*.tif' -exec cp --parents {} ../beside \;)
diff -r "$work/reference" beside || { echo "xargs: its files differ from one run's"; exit 1; }
echo "xargs: as one run, byte for byte"

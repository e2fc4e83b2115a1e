#!/usr/bin/env bash
# The hot folder as a scanner desk feeds it, with real change notification
# on a scratch folder: a file written in pieces is taken only when whole, a
# burst moved in is converted once each, a restart neither repeats nor
# misses, scanning alone finds files, a file that never completes waits
# without a row, SIGHUP reopens the report, and what makes no sense with
# --watch is a usage error.
# Usage: watch_test.sh PATH-TO-fernhollow-convert
set -euo pipefail
convert=$1
command -v vips >/dev/null || { echo "SKIPPED: vips (libvips-tools) reads the TIFF pixels back"; exit 77; }
work=$(mktemp -d)
watcher=
every=()  # every watcher started, for the end of the test to stop
trap 'for pid in "${every[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

# bmp FILE W H SEED: a 24-bit BMP whose pixels follow from SEED.
# rgb W H SEED: the same pixels as raw RGB rows, top row first.
bmp() { bmps "$2" "$3" "$4" "$1"; }
# bmps W H SEED FILE...: as bmp, for many files in one go, the seed rising.
bmps() {
  perl -e 'my ($w, $h, $s) = splice(@ARGV, 0, 3); my $row = ($w * 3 + 3) & ~3;
    for my $f (@ARGV) { my $px = "";
      for my $y (0 .. $h - 1) { $px .= pack("C*", map { ($_ * 3 + $y + $s * 7) & 255 } 0 .. $w * 3 - 1) . ("\0" x ($row - $w * 3)) }
      open(my $o, ">", $f) or die "$f: $!"; binmode $o;
      print $o "BM", pack("VvvV", 54 + length $px, 0, 0, 54), pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, length $px, 2835, 2835, 0, 0), $px;
      close $o; $s++ }' "$@"
}
rgb() {
  perl -e 'my ($w, $h, $s) = @ARGV; binmode STDOUT;
    for my $y (reverse 0 .. $h - 1) { my @c = map { ($_ * 3 + $y + $s * 7) & 255 } 0 .. $w * 3 - 1;
      print pack("C3", @c[$_ * 3 + 2, $_ * 3 + 1, $_ * 3]) for 0 .. $w - 1 }' "$@"
}

# Starts a watcher in the background (its pid in $watcher), output in $1.log.
start() {
  local name=$1; shift
  "$convert" --watch --settle 0.2 "$@" >"$name.log" 2>&1 &
  watcher=$!
  every+=("$watcher")
}
# Ends the watcher with SIGTERM; it must end by that signal.
stop() {
  kill -TERM "$watcher"
  local status=0
  wait "$watcher" || status=$?
  watcher=
  [ "$status" = 143 ] || fail "the watcher ended with $status, not by SIGTERM (143)"
}
# until SECONDS COMMAND...: waits for COMMAND to succeed, at most SECONDS.
until_true() {
  local limit=$(( $(date +%s%N) + $1 * 1000000000 )); shift
  until "$@"; do
    [ "$(date +%s%N)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}
rows() { grep -c ",$2," "$1" 2>/dev/null || true; }  # rows of report $1 with status $2
count_is() { [ "$(rows "$1" "$2")" = "$3" ]; }

# A file written in three pieces, with pauses longer than the settle time:
# no TIFF before the last piece, the right pixels after it, and the wait
# said once on standard error but not in the report.
mkdir pieces
bmp whole.bmp 97 61 3
start pieces --report pieces.csv pieces
head -c 20 whole.bmp >pieces/p.bmp
sleep 0.6
[ ! -e pieces/p.tif ] || fail "a TIFF was made from the first piece"
head -c 9000 whole.bmp | tail -c +21 >>pieces/p.bmp
sleep 0.6
[ ! -e pieces/p.tif ] || fail "a TIFF was made from two pieces"
tail -c +9001 whole.bmp >>pieces/p.bmp
until_true 10 test -e pieces/p.tif || fail "no TIFF after the last piece"
stop
vips rawsave pieces/p.tif got.raw
rgb 97 61 3 >want.raw
cmp -s got.raw want.raw || fail "the TIFF of the file written in pieces has the wrong pixels"
[ "$(grep -c 'waiting for pieces/p.bmp' pieces.log)" = 1 ] || { cat pieces.log; fail "the wait was not said exactly once"; }
[ "$(wc -l <pieces.csv)" = 2 ] && count_is pieces.csv converted 1 || { cat pieces.csv; fail "the report is not one converted row"; }

# A burst of 2,000 small files moved in: each converted exactly once, into
# the mirrored subfolder of -o under -r.
mkdir -p burst/sub staging out
bmps 4 3 1 $(seq -f "staging/b%04g.bmp" 1 2000)
start burst -r -o out --report burst.csv burst
until_true 5 grep -q watching burst.log || fail "the watcher did not start"
mv staging/*.bmp burst/sub/
until_true 40 count_is burst.csv converted 2000 || fail "$(rows burst.csv converted) of 2000 converted"
sleep 0.3
stop
[ "$(cut -d, -f1 burst.csv | sort | uniq -d | wc -l)" = 0 ] || fail "a file of the burst was converted twice"
[ "$(ls out/sub | wc -l)" = 2000 ] || fail "$(ls out/sub | wc -l) TIFF files in out/sub, not 2000"

# A restart in the middle, while files keep arriving: what the first
# watcher converted the second skips, what it had not the second converts;
# nothing twice, nothing missed.
mkdir -p restart staging
bmps 64 48 1 $(seq -f "staging/r%03g.bmp" 1 300)
start first -j1 --report first.csv restart
until_true 5 grep -q watching first.log || fail "the first watcher did not start"
(for f in staging/r*.bmp; do mv "$f" restart/; sleep 0.01; done) &
feeder=$!
at_least() { [ "$(rows "$1" "$2")" -ge "$3" ]; }
until_true 20 at_least first.csv converted 30 || fail "the first watcher converted nothing"
stop
first=$(rows first.csv converted)
start second --report second.csv restart
wait "$feeder"
handled() { [ "$(( $(rows second.csv converted) + $(rows second.csv skipped) ))" = 300 ]; }
until_true 30 handled || fail "the second watcher handled $(wc -l <second.csv) rows, not 300"
stop
[ "$first" -lt 300 ] || fail "the first watcher finished before it was stopped: no restart in the middle"
[ "$(rows second.csv skipped)" = "$first" ] || fail "the second watcher skipped $(rows second.csv skipped), not the $first converted before"
[ "$(grep -h ',converted,' first.csv second.csv | cut -d, -f1 | sort | uniq -d | wc -l)" = 0 ] ||
  fail "a file was converted by both watchers"
[ "$(ls restart/*.tif | wc -l)" = 300 ] || fail "$(ls restart/*.tif | wc -l) TIFF files after the restart, not 300"

# Scanning alone finds files, and SIGHUP reopens the report (moved away by
# a rotation) in append mode, with its header as a new file.
mkdir polled
start polled --poll-only --poll 0.3 --report polled.csv polled
bmp polled/a.bmp 8 8 1
until_true 10 count_is polled.csv converted 1 || fail "scanning alone did not find a file"
mv polled.csv polled.1.csv
kill -HUP "$watcher"
until_true 5 test -e polled.csv || fail "SIGHUP did not reopen the report"
bmp polled/b.bmp 8 8 2
until_true 10 count_is polled.csv converted 1 || fail "no row in the reopened report"
stop
head -1 polled.csv | grep -q '^source,target,status' || fail "the reopened report has no header"
grep -q 'polled/b.bmp' polled.1.csv && fail "a row went into the rotated report"

# A file that never completes: said once as waiting, never converted, no
# row; --done-marker holds a complete file back until its marker comes.
# Standard error is the journal's stream here, so lines carry priorities.
mkdir stuck
: >stuck.log
JOURNAL_STREAM=$(stat -c %d:%i stuck.log)
export JOURNAL_STREAM
start stuck --done-marker .done --report stuck.csv stuck
unset JOURNAL_STREAM
head -c 3000 whole.bmp >stuck/short.bmp
: >stuck/short.bmp.done
bmp stuck/marked.bmp 8 8 4
until_true 10 grep -q 'waiting for stuck/short.bmp' stuck.log || fail "the short file was not said as waiting"
sleep 0.4
[ ! -e stuck/marked.tif ] || fail "a file was converted before its marker"
: >stuck/marked.bmp.done
until_true 10 test -e stuck/marked.tif || fail "the marked file was not converted"
touch stuck/short.bmp.done
sleep 0.5
stop
[ ! -e stuck/short.tif ] || fail "the short file was converted"
[ "$(grep -c 'waiting for stuck/short.bmp' stuck.log)" = 1 ] || fail "the wait was said more than once"
grep -q short.bmp stuck.csv && fail "the waiting file has a row in the report"
grep -q '^<6>fernhollow-convert: watching' stuck.log && grep -q '^<4>fernhollow-convert: waiting for' stuck.log ||
  { cat stuck.log; fail "lines into the journal lack their priority"; }

# Two watchers on one folder never both convert a file; with --move-done
# and -r each source goes to its subfolder there once its TIFF is on disk,
# and one whose name is taken there stays where it is.
mkdir -p shared/sub staging done/sub
bmps 32 24 1 $(seq -f "staging/w%03g.bmp" 1 200)
bmp staging/clash.bmp 8 8 9
: >done/sub/clash.bmp
start one -r --move-done done --report one.csv shared
one=$watcher
start two -r --move-done done --report two.csv shared
two=$watcher
until_true 5 grep -q watching one.log || fail "the first watcher did not start"
until_true 5 grep -q watching two.log || fail "the second watcher did not start"
mv staging/*.bmp shared/sub/
both() { [ "$(( $(rows one.csv converted) + $(rows two.csv converted) ))" = 201 ]; }
until_true 30 both || fail "$(( $(rows one.csv converted) + $(rows two.csv converted) )) of 201 converted"
sleep 0.5
for watcher in "$one" "$two"; do stop; done
[ "$(grep -h ',converted,' one.csv two.csv | cut -d, -f1 | sort | uniq -d | wc -l)" = 0 ] ||
  fail "two watchers converted one file"
# Nor did both do the work and one then find the other's TIFF in place.
grep -h 'appeared while this file was written' one.csv two.csv && fail "two watchers worked on one file at once"
[ "$(ls done/sub | wc -l)" = 201 ] || fail "$(ls done/sub | wc -l) files in done/sub, not the 200 moved and the one there"
[ ! -s done/sub/clash.bmp ] && [ -s shared/sub/clash.bmp ] || fail "a file in the --move-done folder was replaced"
grep -q "shared/sub/clash.bmp stays where it is: done/sub/clash.bmp already exists" one.log two.log ||
  fail "the clash in the --move-done folder was not said"
[ "$(ls shared/sub | grep -c 'bmp$')" = 1 ] || fail "sources were left behind"

# What makes no sense with --watch is a usage error, before anything runs.
mkdir idle
for wrong in "--multipage all.tif" "-o -" "-n" "--shard 1/2" "--no-sync --delete-source" \
  "--delete-source --move-done idle" "--move-done idle"; do
  status=0
  # shellcheck disable=SC2086 # the options are words
  "$convert" --watch $wrong idle >usage.log 2>&1 || status=$?
  [ "$status" = 2 ] || fail "--watch $wrong ended with $status, not 2"
done
status=0
"$convert" --settle 1 idle >usage.log 2>&1 || status=$?
[ "$status" = 2 ] || fail "--settle without --watch ended with $status, not 2"
echo "PASS"

#!/usr/bin/env bash
# The two programs started as a user starts them, with no display at all:
# help, version and usage errors need none; the window says in one line what
# it lacks and ends with status 1.
set -uo pipefail
window="$1" converter="$2" version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Runs a program with no display; sets status, out and err.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" XDG_CONFIG_HOME="$work/config" \
    "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  out="$(cat "$work/out")" err="$(cat "$work/err")"
}

run "$window" --help
[ "$status" = 0 ] && [[ "$out" == Usage:* ]] && [ -z "$err" ] || fail "--help: $status, $out $err"
for option in --version -V; do
  run "$window" "$option"
  [ "$status" = 0 ] && [ "$out" = "fernhollow $version" ] || fail "fernhollow $option: $status, $out $err"
  run "$converter" "$option"
  [ "$status" = 0 ] && [ "$out" = "fernhollow-convert $version" ] || fail "fernhollow-convert $option: $status, $out $err"
done
for line in "--bogus" "-v" "-stylesheet"; do
  run "$window" $line
  [ "$status" = 2 ] && [ -z "$out" ] && [[ "$err" == "fernhollow: "*Usage:* ]] || fail "fernhollow $line: $status, $out $err"
done

# No display named, and one named that is not there: one line, status 1.
for display in "" ":7391"; do
  if [ -n "$display" ]; then run env DISPLAY="$display" "$window" a.bmp; else run "$window" a.bmp; fi
  lines="$(wc -l <"$work/err")"
  [ "$status" = 1 ] && [ "$lines" = 1 ] && [ -z "$out" ] || fail "no display ($display): status $status, $lines lines: $err"
  for word in "graphical display" DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; do
    [[ "$err" == *"$word"* ]] || fail "no display ($display): the line lacks $word: $err"
  done
done
[ "$failed" = 0 ] && echo "help, version, usage errors and the missing display said as they should"
exit "$failed"

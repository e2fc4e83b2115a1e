#!/usr/bin/env bash
# Measures our LZW encoder's throughput on each corpus set (lzw_bench: input
# megabytes per CPU second of one thread, median of the rounds) and prints
# its ratio to the figures recorded in bench/README.md, so that a change to
# the encoder shows at once where it gained or lost. Run it before and after
# every change to the encoder. Run by hand; it is not a test.
#
#   bench/compare_encoder.sh
#   ROUNDS=9 SETS="photo repeat" bench/compare_encoder.sh
#
# BUILD_DIR  build folder (default build, where the benchmarks are built by
#            default); the corpus is made in BUILD_DIR/bench-corpus
# ROUNDS     rounds per set (default 5)
# SETS       which of: photo a4 screen icons page repeat, the repeats family
#            (shifting rep5 rep37 rep100 rep333 rep1000 rep4099 repmid) and
#            chart map halftone (default all)
# BENCH      another lzw_bench to measure (an older build, say)
# BASELINE   an older lzw_bench to run alternately with this one, PAIRS
#            times (default 3) per set: on a busy machine the ratio of the
#            two medians is steadier than one against figures of another day
set -euo pipefail
export LC_NUMERIC=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
corpus=$build/bench-corpus
rounds=${ROUNDS:-5}
read -r -a sets <<<"${SETS:-photo a4 screen icons page repeat shifting rep5 rep37 rep100 rep333 rep1000 rep4099 repmid chart map halftone}"
# Pictures per set, as the recorded figures were measured.
declare -A files=([photo]=4 [a4]=8 [screen]=8 [icons]=1000 [page]=4 [repeat]=1)

bench=${BENCH:-$build/bin/lzw_bench}
if [ -z "${BENCH:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice ninja -C "$build" lzw_bench make_corpus >/dev/null
fi
[ -x "$build/bin/make_corpus" ] || nice ninja -C "$build" make_corpus >/dev/null
nice "$build/bin/make_corpus" "$corpus" "${sets[@]}"

# The recorded figure of a set: the "recorded MB/s" column of the table that
# follows the marker line in bench/README.md.
recorded() {
  awk -v set="$1" '
    /<!-- compare_encoder.sh reads this table -->/ { on = 1; next }
    on && /^\|/ {
      n = split($0, cell, "|")
      for (i = 2; i < n; i++) gsub(/^ +| +$/, "", cell[i])
      if (!col) { for (i = 2; i < n; i++) if (cell[i] == "recorded MB/s") col = i; next }
      if (cell[2] == set) { print cell[col]; exit }
      next
    }
    on && col && !/^\|/ { exit }
  ' "$root/bench/README.md"
}

# rate BENCH SET: "MB/s bytes" of one lzw_bench run.
rate() {
  "$1" "$corpus/$2" "$rounds" "${files[$2]:-4}" auto ours | awk '/^ours/ { print $2, $4 }'
}
middle() { sort -n | awk '{ l[NR] = $1 } END { print l[int((NR + 1) / 2)] }'; }

if [ -n "${BASELINE:-}" ]; then
  printf '%-8s %10s %10s %8s   %s\n' set "MB/s" baseline ratio "output bytes (this, baseline)"
  for set in "${sets[@]}"; do
    ours=() theirs=()
    for ((i = 0; i < ${PAIRS:-3}; i++)); do
      read -r r b <<<"$(rate "$BASELINE" "$set")" && theirs+=("$r") && baseBytes=$b
      read -r r b <<<"$(rate "$bench" "$set")" && ours+=("$r") && bytes=$b
    done
    now=$(printf '%s\n' "${ours[@]}" | middle)
    was=$(printf '%s\n' "${theirs[@]}" | middle)
    printf '%-8s %10s %10s %8s   %s %s\n' "$set" "$now" "$was" "$(awk -v a="$now" -v b="$was" 'BEGIN { printf "%.2f", a / b }')" \
      "$bytes" "$baseBytes"
  done
  echo "(median of ${PAIRS:-3} alternating runs of $rounds rounds each, one thread; load average $(cut -d " " -f 1-3 /proc/loadavg))"
  exit 0
fi

printf '%-8s %10s %10s %8s   %s\n' set "MB/s" recorded ratio "output bytes"
for set in "${sets[@]}"; do
  read -r rate bytes <<<"$(rate "$bench" "$set")"
  was=$(recorded "$set")
  if [ -n "$was" ]; then
    ratio=$(awk -v a="$rate" -v b="$was" 'BEGIN { printf "%.2f", a / b }')
  else
    was="-" ratio="-"
  fi
  printf '%-8s %10s %10s %8s   %s\n' "$set" "$rate" "$was" "$ratio" "$bytes"
done
echo "(median of $rounds rounds, one thread; load average $(cut -d " " -f 1-3 /proc/loadavg))"

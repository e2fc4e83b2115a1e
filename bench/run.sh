#!/usr/bin/env bash
# Converts a generated corpus of BMP files into LZW TIFF files with
# fernhollow-convert and with its peers (ImageMagick's mogrify, GraphicsMagick's
# mogrify, Pillow, libvips' tiffsave one call per file), side by side in one
# run: the tools alternate within each round and the median of the rounds is
# shown, with the fastest and slowest round, the peak resident memory and
# the bytes written, and the ratio of the fastest peer's time to ours. The
# one-minute load average is taken before each set; the run is quiet when it
# is at most 1.0 every time. Run by hand; it is not a test.
#
#   bench/run.sh
#   BUILD_DIR=build-x RUNS=5 SETS="photo icons" bench/run.sh
#
# BUILD_DIR  build folder (default build-bench), configured with FERNHOLLOW_BENCH=ON
# RUNS       paired rounds per set (default 5; the huge set runs once)
# SETS       which of: photo a4 screen icons huge repeat page shifting, the
#            rest of the repeats family (rep5 rep37 rep100 rep333 rep1000
#            rep4099 repmid), chart map halftone (see bench/make_corpus.cpp)
# SETTLE     seconds to wait at most before each set for the load average to
#            come down to 1.0, as the sets before raise it (default 120; 0
#            takes it as it is)
# TOOLS      which of: ours magick gm pillow vips (vips takes over a minute
#            a round on the icons, starting once per file)
# PEERS=0    skip the peers (only with WINDOW=1: the window against the command)
# CONVERTER  another fernhollow-convert to measure (an older build, say)
# WINDOW=1   also run the sets through the window (window_bench), alternating
#            with fernhollow-convert on the same set
# WINDOW_BENCH  another window_bench to run (an older build, say)
# CHART      where to draw the medians as a chart, each bar with the span
#            of its rounds and each set with its load average (default
#            docs/speed.png; CHART= draws none); needs gnuplot, installed if
#            missing
# REDRAW=1   measures nothing: draws the chart again from the last run's figures
set -euo pipefail
export LC_NUMERIC=C  # $EPOCHREALTIME and awk's figures with a decimal point

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac
corpus=$build/bench-corpus
work=$build/bench-out
runs=${RUNS:-5}
sets=${SETS:-photo a4 screen icons huge repeat page shifting}
settle=${SETTLE:-120}
read -r -a tools <<<"${TOOLS:-ours magick gm pillow vips}"
uses() { [[ " ${tools[*]} " == *" $1 "* ]]; }

# Only the peers asked for are installed, from Debian's packages.
missing=()
uses magick && ! command -v mogrify >/dev/null 2>&1 && missing+=(imagemagick)
uses gm && ! command -v gm >/dev/null 2>&1 && missing+=(graphicsmagick)
uses vips && ! command -v vips >/dev/null 2>&1 && missing+=(libvips-tools)
uses pillow && ! /usr/bin/python3 -c 'import PIL' 2>/dev/null && missing+=(python3-pil)
[ -x /usr/bin/time ] || missing+=(time)
chart=${CHART-$root/docs/speed.png}
[ -n "$chart" ] && ! command -v gnuplot >/dev/null 2>&1 && missing+=(gnuplot-nox)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -G Ninja -S "$root" -B "$build" -DFERNHOLLOW_BENCH=ON >/dev/null
targets=(fernhollow-convert make_corpus)
[ "${WINDOW:-0}" = 1 ] && targets+=(window_bench)
ninja -C "$build" -j2 "${targets[@]}" >/dev/null
echo "Making the corpus in $corpus (kept between runs)..."
"$build/bin/make_corpus" "$corpus" $sets idle
converter=${CONVERTER:-$build/bin/fernhollow-convert}
mkdir -p "$work/policy"
cat >"$work/policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
POLICY

# run1 TOOL SET: converts SET with TOOL once into an empty folder, appending
# "seconds peak-KiB output-bytes" to $work/TOOL.times, or "failed".
run1() {
  local tool=$1 set=$2 out=$work/$1
  rm -rf "$out"
  mkdir -p "$out"
  local files=(*.bmp)
  local cmd
  case $tool in
    ours) cmd=("$converter" -o "$out" "${files[@]}") ;;
    nosync) cmd=("$converter" --no-sync -o "$out" "${files[@]}") ;;
    magick) cmd=(env MAGICK_CONFIGURE_PATH="$work/policy" mogrify -path "$out" -format tif -compress LZW "${files[@]}") ;;
    gm) cmd=(gm mogrify -output-directory "$out" -format tif -compress LZW "${files[@]}") ;;
    pillow) cmd=(/usr/bin/python3 "$root/bench/pil_convert.py" "$out" "${files[@]}") ;;
    vips) cmd=(env MAGICK_CONFIGURE_PATH="$work/policy" sh -c 'out=$1; shift; for f; do vips tiffsave "$f" "$out/${f%.bmp}.tif" --compression lzw || exit 1; done' sh "$out" "${files[@]}") ;;
  esac
  # GNU time gives the peak memory; its wall time counts in steps of 10 ms,
  # too coarse for the small sets, so bash's microsecond clock times the run.
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M' -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>"$work/stderr.txt"; then
    echo "    $tool failed on $set: $(tail -n 2 "$work/stderr.txt" | tr '\n' ' ')" >&2
    echo failed >>"$work/$tool.times"
    return
  fi
  local stop=$EPOCHREALTIME
  local seconds
  seconds=$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.4f", b - a }')
  echo "$seconds $(tail -n 1 "$work/time.txt") $(find "$out" -type f -name '*.tif' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')" >>"$work/$tool.times"
}

# median TOOL: "seconds peak-KiB bytes" of the median run by time, or "failed".
median() {
  if grep -q failed "$work/$1.times"; then echo failed; return; fi
  sort -n "$work/$1.times" | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'
}

# spread TOOL: "fastest slowest" seconds of its rounds.
spread() {
  sort -n "$work/$1.times" | awk 'NR == 1 { min = $1 } { max = $1 } END { print min, max }'
}

# load: the one-minute load average now.
load() { cut -d ' ' -f 1 /proc/loadavg; }

# settleLoad: waits up to $settle seconds for the load average to come down
# to 1.0 (the sets before raise it), then prints it.
settleLoad() {
  local waited=0
  while awk -v l="$(load)" 'BEGIN { exit !(l > 1.0) }' && ((waited < settle)); do
    sleep 5
    waited=$((waited + 5))
  done
  load
}

row() {  # row LABEL RESULT [IDLE-KiB]
  local label=$1 result=$2 idle=${3:-}
  if [ "$result" = failed ]; then
    printf '  %-22s %s\n' "$label" "failed"
    return
  fi
  read -r seconds kib bytes <<<"$result"
  local above=""
  [ -n "$idle" ] && above=$(awk -v k="$kib" -v i="$idle" 'BEGIN { printf "(%.1f MiB above idle)", (k - i) / 1024 }')
  printf '  %-22s %8.4f s %9.1f MiB %14d bytes %s\n' "$label" "$seconds" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$bytes" "$above"
}

declare -A label=([ours]="fernhollow-convert" [nosync]="fernhollow-convert --no-sync" [magick]="ImageMagick mogrify" [gm]="GraphicsMagick mogrify"
  [pillow]="Pillow tiff_lzw" [vips]="vips tiffsave")

# The figures for the chart: "set tool median fastest slowest" per line, and
# "set load [window]" in loads.txt, the load average before the set's rounds
# (of the window's with "window").
if [ "${REDRAW:-0}" = 1 ]; then
  PEERS=0 WINDOW=0
else
  : >"$work/chart.txt"
  : >"$work/loads.txt"
fi

# recordLoad SET [window]: the load average before SET's rounds, settled,
# printed and kept.
recordLoad() {
  local l
  l=$(settleLoad)
  echo "$1 $l ${2:-}" >>"$work/loads.txt"
  echo "  load average before the rounds${2:+ of the $2 on $1}: $l"
}

rm -rf "$work/idle" && mkdir -p "$work/idle"
/usr/bin/time -f '%M' -o "$work/time.txt" "$converter" -o "$work/idle" "$corpus/idle/one.bmp" >/dev/null
idle_kib=$(tail -n 1 "$work/time.txt")
echo "fernhollow-convert at rest (one 1 × 1 picture): $(awk -v k="$idle_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB peak"
versions="$(nproc) processors"
uses magick && versions+="; $(mogrify -version | head -n 1)"
uses gm && versions+="; $(gm version | head -n 1)"
uses vips && versions+="; vips $(vips --version)"
uses pillow && versions+="; Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
echo "$versions"

if [ "${PEERS:-1}" = 1 ]; then
  for set in $sets; do
    cd "$corpus/$set"
    files=(*.bmp)
    count=$runs
    [ "$set" = huge ] && count=1
    input=$(du -cb "${files[@]}" | tail -n 1 | cut -f 1)
    cat "${files[@]}" >/dev/null  # every tool starts from a warm page cache
    echo
    echo "$set: ${#files[@]} files, $((input / 1000000)) MB, median of $count paired rounds"
    recordLoad "$set"
    for tool in "${tools[@]}"; do : >"$work/$tool.times"; done
    for ((r = 0; r < count; r++)); do
      # The order turns each round, so no tool always runs after the same one.
      for ((t = 0; t < ${#tools[@]}; t++)); do run1 "${tools[(t + r) % ${#tools[@]}]}" "$set"; done
    done
    for tool in "${tools[@]}"; do
      m=$(median "$tool")
      if [ "$tool" = ours ]; then row "${label[$tool]}" "$m" "$idle_kib"; else row "${label[$tool]}" "$m"; fi
      [ "$m" = failed ] && continue
      echo "$set $tool ${m%% *} $(spread "$tool")" >>"$work/chart.txt"
      echo "  $(printf '%-22s' "${label[$tool]}") rounds $(spread "$tool" | awk '{ printf "%.4f–%.4f s", $1, $2 }')"
    done
    ours=$(median ours)
    best=""
    for tool in "${tools[@]}"; do
      [ "$tool" = ours ] || [ "$tool" = nosync ] && continue
      m=$(median "$tool")
      [ "$m" = failed ] && continue
      if [ -z "$best" ] || awk -v a="${m%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$m"; bestTool=$tool; fi
    done
    if [ "$ours" != failed ] && [ -n "$best" ]; then
      awk -v o="${ours%% *}" -v p="${best%% *}" -v t="${label[$bestTool]}" -v l="$(cut -d ' ' -f 1-3 /proc/loadavg)" \
        'BEGIN { printf "  fastest peer: %s; fernhollow-convert %.2fx as fast (load average %s)\n", t, (o > 0 ? p / o : 0), l }'
    fi
  done
fi

if [ "${WINDOW:-0}" = 1 ]; then
  echo
  echo "The window against the command, alternating, median of the rounds:"
  for set in $sets; do
    cd "$corpus/$set"
    rounds=$runs
    [ "$set" = huge ] && rounds=1
    recordLoad "$set" window
    : >"$work/ours.times"
    : >"$work/window.times"
    for ((r = 0; r < rounds; r++)); do
      run1 ours "$set"
      "${WINDOW_BENCH:-$build/bin/window_bench}" "$work/window" 1 "$corpus/$set" 2>/dev/null |
        sed -n 's/.*window \([0-9]*\) ms (longest without events \([0-9]*\) ms.*/\1 \2/p' >>"$work/window.times"
    done
    read -r windowMs gapMs <<<"$(sort -n "$work/window.times" | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }')"
    longest=$(awk '$2 > m { m = $2 } END { print m + 0 }' "$work/window.times")
    ours=$(median ours)
    if [ -n "$windowMs" ]; then
      echo "$set window $(awk '{ print $1 / 1000 }' <<<"$windowMs") $(sort -n "$work/window.times" |
        awk 'NR == 1 { min = $1 } { max = $1 } END { print min / 1000, max / 1000 }')" >>"$work/chart.txt"
    fi
    grep -q "^$set ours " "$work/chart.txt" || echo "$set ours ${ours%% *} $(spread ours)" >>"$work/chart.txt"
    awk -v s="$set" -v w="$windowMs" -v o="${ours%% *}" -v g="$longest" \
      'BEGIN { printf "  %-8s window %6.3f s   fernhollow-convert %6.3f s   ratio %.2f   longest without events %d ms\n", s, w / 1000, o, (o > 0 ? w / 1000 / o : 0), g }'
  done
fi

# Whether the run was quiet: the load average at most 1.0 before every set.
if [ -s "$work/loads.txt" ]; then
  echo
  maxLoad=$(awk 'NR == 1 || $2 > m { m = $2 } END { print m }' "$work/loads.txt")
  if awk -v m="$maxLoad" 'BEGIN { exit !(m <= 1.0) }'; then
    quiet="a quiet run (load average at most $maxLoad before every set)"
  else
    quiet="not a quiet run (load average up to $maxLoad): compare tools within it only"
  fi
  echo "Load average before each set: $(awk '{ printf "%s%s%s %s", (NR > 1 ? ", " : ""), $1, ($3 == "" ? "" : " " $3), $2 }' "$work/loads.txt")"
  echo "This was $quiet."
fi

# The chart: seconds per set (log scale, as the sets differ a thousandfold),
# one bar per tool with a line from its fastest to its slowest round, the
# window beside the command, and each set's load average under its name.
if [ -n "$chart" ] && [ -s "$work/chart.txt" ]; then
  columns=(ours window magick gm pillow vips)
  declare -A title=([ours]="fernhollow-convert" [window]="Fernhollow window" [magick]="ImageMagick" [gm]="GraphicsMagick"
    [pillow]="Pillow" [vips]="libvips")
  present=()
  for c in "${columns[@]}"; do grep -q " $c " "$work/chart.txt" && present+=("$c"); done
  {
    for set in $sets; do
      printf '%s' "$set"
      awk -v s="$set" '$1 == s { printf "\\n(load %s)", $2; exit }' "$work/loads.txt"
      for c in "${present[@]}"; do
        # Figures of a run from before the spread was kept have the median only.
        awk -v s="$set" -v t="$c" '$1 == s && $2 == t { v = $3; lo = ($4 == "" ? $3 : $4); hi = ($5 == "" ? $3 : $5) }
          END { printf "\t%s\t%s\t%s", (v == "" ? "?" : v), (v == "" ? "?" : lo), (v == "" ? "?" : hi) }' "$work/chart.txt"
      done
      printf '\n'
    done
  } >"$work/chart.dat"
  plots=()
  for ((i = 0; i < ${#present[@]}; i++)); do
    plots+=("\"$work/chart.dat\" using $((2 + 3 * i)):$((3 + 3 * i)):$((4 + 3 * i)):xtic(1) title \"${title[${present[i]}]}\"")
  done
  # The axis starts a power of ten below the fastest round, so that every
  # bar shows however fast the set went.
  bottom=$(awk '{ v = ($4 == "" ? $3 : $4); if (v > 0 && (m == "" || v < m)) m = v }
    END { if (m == "") m = 0.05; e = log(m / 1.5) / log(10); f = int(e); if (f > e) f -= 1; print 10 ^ f }' \
    "$work/chart.txt")
  gnuplot <<GNUPLOT
set terminal pngcairo size 1100,560 font "Liberation Sans,11"
set output "$chart"
set title "Converting each set of BMP files to LZW TIFF: median wall time, a line from the fastest to the slowest round\n$(nproc) cores, lower is better; ${quiet:-load average not recorded}" noenhanced
set style data histogram
set style histogram errorbars gap 1 lw 1
set style fill solid 0.85 border -1
set logscale y
set ylabel "seconds (log scale)"
set grid ytics
set key outside right top vertical
set bmargin 4
set yrange [$bottom:*]
set datafile missing "?"
set datafile separator "\t"
plot $(IFS=,; echo "${plots[*]}")
GNUPLOT
  echo
  echo "Chart drawn: $chart"
fi

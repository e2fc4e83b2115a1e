#!/usr/bin/env bash
# Converts a generated corpus of BMP files into TIFF files with
# fernhollow-convert and with ImageMagick's mogrify (LZW), side by side, and
# prints per set the wall time, the peak resident memory and the bytes
# written. Run by hand; it is not a test.
#
#   bench/run.sh
#   BUILD_DIR=build-x RUNS=5 SETS="photo icons" bench/run.sh
#
# BUILD_DIR  build folder (default build-bench), configured with FERNHOLLOW_BENCH=ON
# RUNS       runs per tool and set; the fastest is shown (default 3; the huge set runs once)
# SETS       which of: photo a4 screen icons huge
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac
corpus=$build/bench-corpus
work=$build/bench-out
runs=${RUNS:-3}
sets=${SETS:-photo a4 screen icons huge}

missing=()
command -v mogrify >/dev/null 2>&1 || missing+=(imagemagick)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -G Ninja -S "$root" -B "$build" -DFERNHOLLOW_BENCH=ON >/dev/null
ninja -C "$build" -j2 fernhollow-convert make_corpus >/dev/null
echo "Making the corpus in $corpus (kept between runs)..."
"$build/bin/make_corpus" "$corpus"
converter=$build/bin/fernhollow-convert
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

# measure RUNS OUT COMMAND...: runs COMMAND with an empty OUT folder and prints
# "seconds peak-KiB output-bytes" of the fastest run, or "failed".
measure() {
  local count=$1 out=$2
  shift 2
  local best="" now
  for ((r = 0; r < count; r++)); do
    rm -rf "$out"
    mkdir -p "$out"
    if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt"; then
      echo "    $(basename "$1") failed: $(tail -n 2 "$work/stderr.txt" | tr '\n' ' ')" >&2
      echo failed
      return
    fi
    now=$(tail -n 1 "$work/time.txt")
    if [ -z "$best" ] || awk -v a="${now%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$now; fi
  done
  echo "$best $(find "$out" -type f -name '*.tif' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
}

row() {  # row TOOL RESULT [IDLE-KiB]
  local tool=$1 result=$2 idle=${3:-}
  if [ "$result" = failed ]; then
    printf '  %-24s %s\n' "$tool" "failed"
    return
  fi
  read -r seconds kib bytes <<<"$result"
  local above=""
  [ -n "$idle" ] && above=$(awk -v k="$kib" -v i="$idle" 'BEGIN { printf "(%.1f MiB above idle)", (k - i) / 1024 }')
  printf '  %-24s %8.2f s %9.1f MiB %14d bytes %s\n' "$tool" "$seconds" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$bytes" "$above"
}

idle=$(measure 1 "$work/idle" "$converter" -o "$work/idle" "$corpus/idle/one.bmp")
idle_kib=$(echo "$idle" | awk '{ print $2 }')
echo "fernhollow-convert at rest (one 1 × 1 picture): $(awk -v k="$idle_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB peak"
echo "$(nproc) processors; ImageMagick: $(mogrify -version | head -n 1)"

for set in $sets; do
  files=("$corpus/$set"/*.bmp)
  count=$runs
  [ "$set" = huge ] && count=1
  input=$(du -cb "${files[@]}" | tail -n 1 | cut -f 1)
  cat "${files[@]}" >/dev/null  # both tools start from a warm page cache
  echo
  echo "$set: ${#files[@]} files, $((input / 1000000)) MB"
  row "fernhollow-convert" "$(measure "$count" "$work/ours" "$converter" -o "$work/ours" "${files[@]}")" "$idle_kib"
  row "fernhollow-convert -j 1" "$(measure "$count" "$work/ours1" "$converter" -j 1 -o "$work/ours1" "${files[@]}")" "$idle_kib"
  row "mogrify -compress LZW" "$(measure "$count" "$work/magick" mogrify -path "$work/magick" -format tif -compress LZW "${files[@]}")"
  if [ "$set" = huge ]; then
    # Debian's ImageMagick policy refuses pictures this large; lifted, it shows what the work costs it.
    row "mogrify, policy lifted" "$(measure "$count" "$work/magick" env MAGICK_CONFIGURE_PATH="$work/policy" \
      mogrify -path "$work/magick" -format tif -compress LZW "${files[@]}")"
  fi
done

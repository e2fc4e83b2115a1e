#!/usr/bin/env bash
# Tiled pyramids (256-pixel tiles, every level down to one tile) written by
# fernhollow-convert and by libvips' tiffsave, side by side on the same
# pictures with the same codec, both given two threads: the wall time and
# the peak resident memory of each, the ratio of vips' time to ours, and
# the one-minute load average taken before each row. Run by hand; it is not
# a test.
#
#   bench/tiles.sh
#   BUILD_DIR=build SETS=photo CODECS="lzw jpeg" bench/tiles.sh
#
# BUILD_DIR  build folder (default build-bench), configured with FERNHOLLOW_BENCH=ON
# SETS       pictures of bench/make_corpus.cpp to convert (default: photo huge)
# CODECS     which of: lzw deflate zstd jpeg (default all four)
#
# vips is given each picture in its own format (.v, made once beforehand
# and not timed), since it reads BMP only through ImageMagick, which holds
# the whole picture and refuses the larger ones; ours reads the BMP files
# themselves. Both use the horizontal predictor for the lossless codecs,
# level 6 for Deflate and level 9 for Zstandard; JPEG is quality 85 in YCbCr
# on both sides (tiffsave codes JPEG tiles only so) and in RGB for ours alone.
set -euo pipefail
export LC_NUMERIC=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac
read -r -a sets <<<"${SETS:-photo huge}"
read -r -a codecs <<<"${CODECS:-lzw deflate zstd jpeg}"
corpus=$build/bench-corpus
work=$build/bench-tiles
for tool in vips /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool (packages libvips-tools, time)" >&2; exit 1; }
done

cmake -G Ninja -S "$root" -B "$build" -DFERNHOLLOW_BENCH=ON >/dev/null
ninja -C "$build" -j2 fernhollow-convert make_corpus >/dev/null
"$build/bin/make_corpus" "$corpus" "${sets[@]}"
converter=$build/bin/fernhollow-convert

# vips' own copy of each picture, made once, by way of an uncompressed TIFF
# file of ours (ImageMagick's limits refuse the larger BMP files).
for set in "${sets[@]}"; do
  mkdir -p "$work/native/$set"
  for bmp in "$corpus/$set"/*.bmp; do
    name=$(basename "${bmp%.bmp}")
    native=$work/native/$set/$name.v
    [ -f "$native" ] && continue
    "$converter" -q --compression none -o "$work/native/$set" "$bmp"
    vips copy "$work/native/$set/$name.tif" "$native"
    rm "$work/native/$set/$name.tif"
  done
done

export VIPS_CONCURRENCY=2
load() { cut -d' ' -f1 /proc/loadavg; }
# Runs the command, printing "seconds peak_MiB".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null
  awk '{ printf "%.2f %.0f\n", $1, $2 / 1024 }' "$work/time.txt"
}

echo "| pictures | codec | load | ours s | ours peak MiB | vips s | vips peak MiB | vips s / ours s |"
echo "|---|---|---|---|---|---|---|---|"
for set in "${sets[@]}"; do
  for codec in "${codecs[@]}"; do
    ours_args=(--compression "$codec") vips_args=(--compression "$codec" --predictor horizontal)
    variants=("$codec")
    case $codec in
      zstd) vips_args+=(--level 9) ;;
      jpeg)
        ours_args+=(--quality 85 --jpeg-colour ycbcr) vips_args=(--compression jpeg --Q 85)
        variants=("jpeg ycbcr" "jpeg rgb (ours only)")
        ;;
    esac
    for variant in "${variants[@]}"; do
      [[ $variant == "jpeg rgb"* ]] && ours_args=(--compression jpeg --quality 85 --jpeg-colour rgb)
      rm -rf "$work/out" && mkdir -p "$work/out/ours" "$work/out/vips"
      before=$(load)
      read -r ours_s ours_mib < <(measure "$converter" -q -j 2 --pyramid "${ours_args[@]}" -o "$work/out/ours" \
        "$corpus/$set"/*.bmp)
      vips_s=- vips_mib=- ratio=-
      if [[ $variant != *"ours only"* ]]; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        read -r vips_s vips_mib < <(VIPS_ARGS="${vips_args[*]}" measure bash -c '
          out=$1 && shift
          for v; do
            # shellcheck disable=SC2086 # the options are words
            vips tiffsave "$v" "$out/$(basename "${v%.v}").tif" --tile --tile-width 256 --tile-height 256 \
              --pyramid $VIPS_ARGS
          done' _ "$work/out/vips" "$work/native/$set"/*.v)
        ratio=$(awk -v v="$vips_s" -v o="$ours_s" 'BEGIN { printf "%.2f", v / o }')
      fi
      echo "| $set | $variant | $before | $ours_s | $ours_mib | $vips_s | $vips_mib | $ratio |"
    done
  done
done

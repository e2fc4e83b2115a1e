#!/usr/bin/env bash
# The files archives receive, held to the validators they run.
#   checkit   checkit_tiff with its own SLUB baseline profile finds no error in
#             the --profile archive --dpi 300 files of every good BMP Suite
#             picture and every sample picture; the sample with transparency
#             is refused without --flatten and passes with it.
#   exiftool  exiftool -validate has no warning for the default files of the
#             same pictures, nor for their archive files (sRGB, grey and
#             calibrated colour profiles among them).
# Usage: validators_test.sh checkit|exiftool PATH-TO-fernhollow-convert SUITE-FOLDER SAMPLES-FOLDER
set -euo pipefail
tool=$1 convert=$2 suite=$3 samples=$4
config=/usr/share/checkit_tiff/example_configs/cit_tiff6_baseline_SLUB.cfg
skip() {
  echo "SKIPPED: $1 (scripts/deps.sh installs the Debian package '$2')"
  exit 77
}
case $tool in
  checkit)
    command -v checkit_tiff >/dev/null || skip "checkit_tiff is not installed" checkit-tiff
    [ -f "$config" ] || skip "checkit_tiff's profile $config is missing" checkit-tiff
    ;;
  exiftool) command -v exiftool >/dev/null || skip "exiftool is not installed" libimage-exiftool-perl ;;
  *)
    echo "unknown validator: $tool" >&2
    exit 2
    ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pictures=("$suite"/*.bmp "$samples"/*.bmp)
failed=0

# Archive files: every picture but the transparent sample converts; that one
# fails, saying why, and converts when flattened.
status=0
"$convert" -q --profile archive --dpi 300 --verify --report "$work/archive.csv" -o "$work/archive" --mkdir \
  "${pictures[@]}" 2>"$work/archive.err" || status=$?
refused=$(grep -c ',failed,' "$work/archive.csv" || true)
if [ "$status" -ne 1 ] || [ "$refused" -ne 1 ] || ! grep -q 'alpha.*,failed,"it has transparent pixels' "$work/archive.csv"; then
  echo "expected exactly the transparent sample to be refused (status $status):" >&2
  cat "$work/archive.csv" >&2
  exit 1
fi
"$convert" -q --profile archive --dpi 300 --flatten white --verify -o "$work/archive" "$samples"/*alpha*.bmp
[ "$(ls "$work/archive"/*.tif | wc -l)" -eq "${#pictures[@]}" ]

case $tool in
  checkit)
    for tif in "$work/archive"/*.tif; do
      if ! checkit_tiff -q "$config" "$tif" >"$work/checkit.txt" 2>&1; then
        echo "checkit_tiff finds errors in $(basename "$tif"):" >&2
        grep '(EE)' "$work/checkit.txt" >&2 || cat "$work/checkit.txt" >&2
        failed=1
      fi
    done
    echo "checkit_tiff ($(basename "$config")): $(ls "$work/archive"/*.tif | wc -l) archive files checked"
    ;;
  exiftool)
    "$convert" -q -o "$work/default" --mkdir "${pictures[@]}"
    for tif in "$work/default"/*.tif "$work/archive"/*.tif; do
      warnings=$(exiftool -q -validate -warning -a "$tif" | grep -v 'Validate *: OK' || true)
      # exiftool reckons the bytes of uncompressed pixels without the padding
      # that ends each row of a black-and-white picture whose width is not a
      # multiple of 8, which TIFF asks for: its minor "Oversized" warning
      # about such a file's uncompressed (archive) form is no fault of it.
      if [ "$(exiftool -s3 -BitsPerSample -Compression# "$tif" | tr '\n' ' ')" = "1 1 " ]; then
        warnings=$(echo "$warnings" | grep -v -e 'Validate *: 1 Warning (minor)' \
          -e '\[minor\] Oversized IFD0 StripByteCounts' || true)
      fi
      if [ -n "$warnings" ]; then
        echo "exiftool warns of $tif:" >&2
        echo "$warnings" >&2
        failed=1
      fi
    done
    echo "exiftool -validate: $(ls "$work/default"/*.tif "$work/archive"/*.tif | wc -l) files checked"
    ;;
esac
exit "$failed"

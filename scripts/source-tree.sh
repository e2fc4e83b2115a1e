#!/usr/bin/env bash
# Lays out a commit as the Debian source package is built from it: the
# upstream tarball (git archive, which leaves debian/ out by .gitattributes)
# and beside it the tarball unpacked with the commit's debian/ added.
#   scripts/source-tree.sh OUTDIR [COMMIT]     (default HEAD)
# Prints the unpacked folder, OUTDIR/fernhollow-<version>.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [COMMIT]" >&2; exit 2; }
out="$1"
commit="$(git -C "$here" rev-parse --verify "${2:-HEAD}^{commit}")"
# The upstream version: the first changelog entry's, less the Debian revision.
version="$(git -C "$here" show "$commit:debian/changelog" | sed -n '1s/^[^ ]* (\([^)]*\)-[^-)]*).*/\1/p')"
[ -n "$version" ] || { echo "no upstream version in the first line of debian/changelog" >&2; exit 1; }
tree="$out/fernhollow-$version"
mkdir -p "$out"
rm -rf "$tree"
git -C "$here" archive --format=tar.gz --prefix="fernhollow-$version/" -o "$out/fernhollow_$version.orig.tar.gz" "$commit"
tar -xzf "$out/fernhollow_$version.orig.tar.gz" -C "$out"
# debian/ is archived as a tree of its own, where the top's export-ignore does not reach.
mkdir "$tree/debian"
git -C "$here" archive --format=tar "$commit:debian" | tar -x -C "$tree/debian"
echo "$tree"

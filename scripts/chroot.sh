#!/usr/bin/env bash
# Fresh Debian 12 systems for building and trying the package as a clean
# machine would, each unpacked from one minimal base kept between calls.
# Run as root.
#   scripts/chroot.sh base CACHE       makes CACHE/bookworm-minbase.tgz with
#                                      debootstrap, unless it is there already
#   scripts/chroot.sh new CACHE ROOT   a new system at ROOT from it, with /proc
#                                      and /dev mounted, ready for chroot(8)
#   scripts/chroot.sh remove ROOT      unmounts and removes that system
# FERNHOLLOW_MIRROR names another Debian mirror than deb.debian.org.
set -euo pipefail
mirror="${FERNHOLLOW_MIRROR:-http://deb.debian.org/debian}"
usage() {
  sed -n '5,9s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
[ "$(id -u)" = 0 ] || { echo "$0 makes and enters chroots: run it as root" >&2; exit 1; }

# Removes ROOT without ever following a mount out of it: everything mounted
# below it is unmounted first, and rm stays on ROOT's own file system.
remove() {
  local root="$1"
  [ -e "$root" ] || return 0
  root="$(realpath "$root")"
  [ "$root" != / ] || { echo "refusing to remove /" >&2; exit 1; }
  local mounts
  mounts="$(findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r "/") == 1' | sort -r)"
  if [ -n "$mounts" ]; then
    # shellcheck disable=SC2086 # one mount point per line, none with blanks
    umount -l $mounts
  fi
  rm -rf --one-file-system "$root"
}

case "${1:-}" in
  base)
    [ $# = 2 ] || usage
    cache="$2"
    tarball="$cache/bookworm-minbase.tgz"
    [ -s "$tarball" ] && exit 0
    "$(dirname "$0")/deps.sh" debootstrap
    mkdir -p "$cache"
    work="$cache/base.new"
    remove "$work"
    trap 'remove "$work"' EXIT
    debootstrap --variant=minbase bookworm "$work" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
    umount -l "$work/proc" 2>/dev/null || true
    # A new Debian 12 installation follows its updates and security fixes.
    cat >"$work/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
    rm -rf "$work/var/cache/apt/archives"/*.deb "$work/var/lib/apt/lists"/*_Packages
    tar --numeric-owner -czf "$tarball.part" -C "$work" .
    mv "$tarball.part" "$tarball"
    ;;
  new)
    [ $# = 3 ] || usage
    tarball="$2/bookworm-minbase.tgz"
    root="$3"
    [ -s "$tarball" ] || { echo "no $tarball: run '$0 base $2' first" >&2; exit 1; }
    remove "$root"
    mkdir -p "$root"
    tar --numeric-owner -xzf "$tarball" -C "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    ;;
  remove)
    [ $# = 2 ] || usage
    remove "$2"
    ;;
  *) usage ;;
esac

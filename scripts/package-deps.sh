#!/usr/bin/env bash
# Installs what building and checking the Debian package needs besides the
# build's own packages: debhelper, lintian, piuparts, debootstrap for the
# clean systems, the autopkgtest runner and what the package's own tests use.
set -euo pipefail
exec "$(dirname "$0")/deps.sh" debhelper fakeroot lintian piuparts debootstrap autopkgtest libtiff-tools "$@"

#!/bin/sh
# with-package.sh: build HEAD's Debian package for a release and architecture of lib/targets,
# the one build that Debian's checks, the repository's checks and the release take
# (lib/packages.sh), then run a command with NOTEOFF_SWEEP_PACKAGE naming that build's folder.
# CI runs each suite so: its package test then checks that very build instead of making one of
# its own, and the build is there for the others within minutes of the start.
#
# Usage: with-package.sh RELEASE ARCH COMMAND [ARG...]   (such as: with-package.sh 12 arm64
#                                                          maint/in-debian.sh -r 12 -a arm64)
# Exits with the command's status, or 1 where the build failed. Needs root (it asks sudo).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
cd "$(dirname "$0")/.."
[ $# -ge 3 ] || { echo "usage: with-package.sh RELEASE ARCH COMMAND [ARG...]" >&2; exit 2; }
. lib/targets.sh
. lib/packages.sh
suite=$(target_suite "$1")
[ -n "$suite" ] || { echo "with-package.sh: \"$1\" is no release of lib/targets" >&2; exit 2; }
arch=$2
shift 2
dir=$(packages_dir "$suite" "$arch")
. lib/cost.sh
cost_start
if ! packages_build "$suite" "$arch"; then
    echo "with-package.sh: the package for $suite on $arch failed; all of it is in $dir.log" >&2
    exit 1
fi
cost_since "the package for $suite on $arch"
NOTEOFF_SWEEP_PACKAGE=$dir
export NOTEOFF_SWEEP_PACKAGE
exec "$@"

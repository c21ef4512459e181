#!/bin/sh
# package.sh: build the Debian package from a copy of the tree, so that the tree stays clean.
#
# Usage: package.sh [-a ARCH] [OUTDIR]   (build/deb by default)
# OUTDIR gets noteoff-sweep_VERSION_ARCH.deb, its debug symbols (-dbgsym), the .buildinfo and
# the .changes, and build.log. ARCH is this machine's architecture by default; another one
# (arm64, armhf) is cross-built with Debian's cross toolchain (dpkg-buildpackage -a ARCH), and
# another architecture's files already in OUTDIR stay. It installs what is missing first, as
# scripts/setup.sh does.
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
out=$(mkdir -p "${1:-build/deb}" && cd "${1:-build/deb}" && pwd)
scripts/setup.sh --arch "$arch" > /dev/null

# dpkg-buildpackage writes its results beside the tree it builds, so the copy goes one folder down.
source=$out/source-$arch
rm -rf "$source" "$out"/noteoff-sweep_*_"$arch".* "$out"/noteoff-sweep-dbgsym_*_"$arch".*
mkdir -p "$source"
tar -c --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/noteoff-sweep \
    --exclude=./debian/.debhelper -f - . | tar -x -C "$source"
# A cross-build runs no tests, as Debian's own cross-builds do (nocheck): the suite runs them
# for that architecture (scripts/test.sh --arch ARCH).
options="parallel=$(nproc)" profiles=
[ -z "$foreign" ] || options="$options nocheck" profiles=-Pcross,nocheck
# shellcheck disable=SC2086 # $profiles is one option or none
if ! (cd "$source" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -a "$arch" $profiles -b -us -uc) \
    > "$out/build.log" 2>&1; then
    tail -n 30 "$out/build.log" >&2
    echo "package.sh: the build failed; all of it is in $out/build.log" >&2
    exit 1
fi
rm -rf "$source"
ls "$out"/*_"$arch".deb

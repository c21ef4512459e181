#!/bin/sh
# package.sh: build the Debian package from a copy of the tree, so that the tree stays clean.
#
# Usage: package.sh [OUTDIR]   (build/deb by default)
# OUTDIR gets noteoff-sweep_VERSION_ARCH.deb, its debug symbols (-dbgsym), the .buildinfo and
# the .changes, and build.log. It installs what is missing first, as scripts/setup.sh does.
set -eu
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build/deb}" && cd "${1:-build/deb}" && pwd)
scripts/setup.sh > /dev/null

# dpkg-buildpackage writes its results beside the tree it builds, so the copy goes one folder down.
rm -rf "$out/source" "$out"/noteoff-sweep_*
mkdir -p "$out/source"
tar -c --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/noteoff-sweep \
    --exclude=./debian/.debhelper -f - . | tar -x -C "$out/source"
if ! (cd "$out/source" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc) \
    > "$out/build.log" 2>&1; then
    tail -n 30 "$out/build.log" >&2
    echo "package.sh: the build failed; all of it is in $out/build.log" >&2
    exit 1
fi
rm -rf "$out/source"
ls "$out"/*.deb

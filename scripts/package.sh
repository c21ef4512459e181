#!/bin/sh
# package.sh: build the Debian package of HEAD, from the source that a release publishes.
#
# Usage: package.sh [-a ARCH] [OUTDIR]   (build/deb by default)
# The source is `git archive HEAD` (what is not committed stays out), as the release's tarball
# and the .orig.tar.gz of the 3.0 (quilt) source package, with this machine's release's entry on
# top of debian/changelog (lib/source.sh): on Debian 12 the version is 1.0.0-1~deb12u1. OUTDIR
# gets noteoff-sweep_VERSION_ARCH.deb, its debug symbols (-dbgsym), the .buildinfo and the
# .changes, build.log, and for this machine's architecture the source package too (.dsc,
# .orig.tar.gz, .debian.tar.xz). ARCH is this machine's architecture by default; another one
# (arm64, armhf) is cross-built with Debian's cross toolchain (dpkg-buildpackage -a ARCH), and
# another architecture's files already in OUTDIR stay. It installs what is missing first, as
# scripts/setup.sh does.
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
. lib/targets.sh
. lib/source.sh
out=$(mkdir -p "${1:-build/deb}" && cd "${1:-build/deb}" && pwd)
# For another architecture, its cross toolchain and libraries, with all that scripts/setup.sh
# --arch gives (where the package is built in the root of that architecture's suite, which
# needs the rest next); for this machine's, what building and testing need on every
# architecture, without the VM's qemu, kernel and sound servers, which a build does not use (a
# release's packages root, maint/in-debian.sh -n packages, then holds 400 MB less).
if [ -n "$foreign" ]; then
    scripts/setup.sh --arch "$arch" > /dev/null
else
    # shellcheck disable=SC2046 # the packages' names
    scripts/setup.sh $(scripts/setup.sh --common) > /dev/null
fi
if ! $source_git rev-parse --verify -q HEAD > /dev/null 2>&1; then
    echo "package.sh: this is no git tree with a commit; the package is built from git archive HEAD" >&2
    exit 2
fi

# dpkg-buildpackage writes its results beside the source it builds, so that goes one folder down.
work=$out/source-$arch
rm -rf "$work" "$out"/noteoff-sweep_*_"$arch".* "$out"/noteoff-sweep-dbgsym_*_"$arch".*
[ -n "$foreign" ] || rm -f "$out"/noteoff-sweep_*.dsc "$out"/noteoff-sweep_*.debian.tar.* "$out"/noteoff-sweep_*.orig.tar.*
source=$(unpack_source "$work" "$host_suite")
# A cross-build runs no tests, as Debian's own cross-builds do (nocheck): the suite runs them
# for that architecture (scripts/test.sh --arch ARCH). It builds the binary packages alone; the
# source package comes with this machine's architecture.
options="parallel=$(nproc)" profiles=-F
[ -z "$foreign" ] || options="$options nocheck" profiles="-B -Pcross,nocheck"
# shellcheck disable=SC2086 # $profiles is a few options
if ! (cd "$source" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -a "$arch" $profiles -us -uc) \
    > "$out/build.log" 2>&1; then
    tail -n 30 "$out/build.log" >&2
    echo "package.sh: the build failed; all of it is in $out/build.log" >&2
    exit 1
fi
rm -rf "$source"
mv "$work"/* "$out"/
rmdir "$work"
ls "$out"/noteoff-sweep_*_"$arch".deb

#!/bin/sh
# release.sh: make the files of a release in build/release/: the source tarball made from HEAD by
# git archive, the Debian package for each release and architecture, and SHA256SUMS of them all;
# then print the git tag command for the release.
#
# Usage: release.sh
# The version is the one in CMakeLists.txt's project(); the top entry of debian/changelog must
# give the same. Each package is built from HEAD, on its release (here for this machine's, in the
# clean root of maint/in-debian.sh for the other), and named noteoff-sweep_VERSION_debianN_ARCH.deb.
# A second run of the same HEAD gives the same bytes. Needs root for the roots (it asks sudo).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
cd "$(dirname "$0")/.."

. lib/targets.sh

git="git -c safe.directory=$(pwd)"
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
scripts/setup.sh dpkg-dev > /dev/null
changelog=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$changelog" ]; then
    echo "release.sh: CMakeLists.txt gives version $version but debian/changelog's top entry $changelog; make them one" >&2
    exit 1
fi
if [ -n "$($git status --porcelain --untracked-files=no)" ]; then
    echo "release.sh: the tree has changes that are not committed; a release is made from HEAD only" >&2
    exit 1
fi

out=build/release
work=build/release-work
rm -rf "$out" "$work"
mkdir -p "$out" "$work"
$git archive --format=tar.gz --prefix="noteoff-sweep-$version/" -o "$out/noteoff-sweep-$version.tar.gz" HEAD


# Builds the package for ARCH on SUITE into DIR (a folder under build/): here where SUITE is this
# machine's release, otherwise in that release's root, whose /src/release-deb is then copied out.
package() { # SUITE ARCH DIR
    arch_option=
    [ "$2" = "$host_arch" ] || arch_option="-a $2"
    # shellcheck disable=SC2086 # the option and its value, or nothing
    if [ "$1" = "$host_suite" ]; then
        scripts/package.sh $arch_option "$3"
    else
        rm -rf "build/debian-$1/root/src/release-deb"
        maint/in-debian.sh -r "$1" scripts/package.sh $arch_option /src/release-deb
        cp -r "build/debian-$1/root/src/release-deb" "$3"
    fi
}

for number in $(target_releases); do
    suite=$(target_suite "$number")
    for arch in $(target_archs "$number"); do
        echo "release.sh: the package for Debian $number ($suite) on $arch"
        package "$suite" "$arch" "$work/$suite-$arch" > "$work/$suite-$arch.log" 2>&1 || {
            tail -n 20 "$work/$suite-$arch.log" >&2
            echo "release.sh: the package for Debian $number on $arch failed; all of it is in $work/$suite-$arch.log" >&2
            exit 1
        }
        cp "$work/$suite-$arch/noteoff-sweep_${version}_$arch.deb" "$out/noteoff-sweep_${version}_debian${number}_$arch.deb"
    done
done
rm -rf "$work"

(cd "$out" && sha256sum noteoff-sweep-"$version".tar.gz noteoff-sweep_*.deb > SHA256SUMS)
echo "release.sh: the release's files are in $out:"
cat "$out/SHA256SUMS"
echo "To tag it: git tag -a v$version -m \"noteoff-sweep $version\" $($git rev-parse --short HEAD)"

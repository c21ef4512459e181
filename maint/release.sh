#!/bin/sh
# release.sh: make the files of a release: the source tarball of HEAD, the Debian package for each
# release and architecture of lib/targets, SHA256SUMS of them, the signatures of SHA256SUMS and of
# the tarball, and the signed apt repository that serves them with their source packages; then
# tag HEAD with the release's signed tag.
#
# Usage: release.sh --key FINGERPRINT [--out OUTDIR] [--targets LIST]   (build/release by default)
# --targets makes a release of some targets alone (NUMBER-ARCH, separated by commas), as
# maint/apt-check.sh does for CI's quick matrix; a release for users has every one.
# The version is the one in CMakeLists.txt's project(); the top entry of debian/changelog must
# give the same, with its Debian revision (1.0.0-1). The tarball is git archive HEAD, which is
# also the .orig.tar.gz of every source package. The packages are the builds of lib/packages.sh,
# the very files that maint/qa.sh and maint/apt-check.sh checked on this HEAD: each is built
# once, here or in the clean root of its release (maint/in-debian.sh), where it is not built yet.
# Each release's version has its suffix (1.0.0-1~deb12u1), and its package keeps Debian's name
# (noteoff-sweep_1.0.0-1~deb12u1_amd64.deb). OUTDIR/apt/ is the repository, made with
# apt-ftparchive: one suite a release by its codename, the component main, the source package
# for deb-src, Release dated by HEAD's commit, InRelease and Release.gpg signed with the key
# FINGERPRINT of the caller's GnuPG home (GNUPGHOME, or ~/.gnupg), whose public part is
# noteoff-sweep-archive-keyring.pgp at its root. The same key signs SHA256SUMS.asc and
# noteoff-sweep-VERSION.tar.gz.asc, detached and armored, and the tag vVERSION on HEAD, which
# stays in this checkout for the maintainer to push; a tag vVERSION that names another commit
# stops the release before anything is made, and one on HEAD from an earlier run is kept where
# that key signed it. So does a HEAD whose full CI matrix has not passed (.ci/run writes
# build/ci/full-matrix-passed where it has). A second run of the same HEAD gives the same bytes,
# but for the signatures. Needs root for the roots (it asks sudo).
set -eu
cd "$(dirname "$0")/.."

key= out=build/release targets=
while [ $# -gt 0 ]; do
    case $1 in
    --key | --out | --targets)
        [ $# -ge 2 ] || { echo "release.sh: $1 needs a value" >&2; exit 2; }
        case $1 in
        --key) key=$2 ;;
        --out) out=$2 ;;
        *) targets=$2 ;;
        esac
        shift 2
        ;;
    *) echo "release.sh: unknown argument \"$1\"; usage: release.sh --key FINGERPRINT [--out OUTDIR] [--targets LIST]" >&2; exit 2 ;;
    esac
done
if [ -z "$key" ]; then
    echo "release.sh: give the signing key of your GnuPG home: release.sh --key FINGERPRINT (gpg --list-secret-keys lists them)" >&2
    exit 2
fi
# Under sudo, the GnuPG home stays the caller's, and gpg runs as the caller.
[ "$(id -u)" -eq 0 ] || exec sudo env GNUPGHOME="${GNUPGHOME:-$HOME/.gnupg}" "$0" --key "$key" --out "$out" ${targets:+--targets "$targets"}

. lib/targets.sh
if [ -n "$targets" ] && ! targets_only "$targets"; then
    echo "release.sh: \"$target_unknown\" is no target of lib/targets (NUMBER-ARCH, such as 12-amd64)" >&2
    exit 2
fi
. lib/source.sh
. lib/packages.sh

# A command (gpg, or git where it signs) as the one who called release.sh, in that one's GnuPG
# home; the tag is then the caller's too, in the caller's own checkout.
as_caller() { # COMMAND ARG...
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        runuser -u "$SUDO_USER" -- "$@"
    else
        "$@"
    fi
}

scripts/setup.sh dpkg-dev apt-utils gnupg xz-utils git > /dev/null
version=$(upstream_version)
changelog=$(debian_version)
if [ "$version" != "${changelog%-*}" ] || [ "$changelog" = "${changelog%-*}" ]; then
    echo "release.sh: CMakeLists.txt gives version $version but debian/changelog's top entry $changelog; make it $version-REVISION" >&2
    exit 1
fi
if [ -n "$($source_git status --porcelain --untracked-files=no)" ]; then
    echo "release.sh: the tree has changes that are not committed; a release is made from HEAD only" >&2
    exit 1
fi
head=$($source_git rev-parse HEAD)
# A version is released once: its tag names one commit.
tag=v$version
tagged=$($source_git rev-parse --quiet --verify "refs/tags/$tag^{commit}" || true)
if [ -n "$tagged" ] && [ "$tagged" != "$head" ]; then
    echo "release.sh: the tag $tag is on $(echo "$tagged" | cut -c 1-12), not on HEAD ($(echo "$head" | cut -c 1-12)); release that commit, or give HEAD a version of its own in CMakeLists.txt and debian/changelog" >&2
    exit 1
fi
# A release is made only from a commit whose full CI matrix passed: .ci/run leaves that commit in
# build/ci/full-matrix-passed once every run of it has passed on a clean tree.
if [ "$(head -n 1 build/ci/full-matrix-passed 2> /dev/null)" != "$head" ]; then
    echo "release.sh: HEAD ($(echo "$head" | cut -c 1-12)) has no full CI matrix that passed: run .ci/run --full on it first" >&2
    exit 1
fi
if ! as_caller gpg --batch --list-secret-keys "$key" > /dev/null 2>&1; then
    echo "release.sh: the GnuPG home ${GNUPGHOME:-~/.gnupg} has no secret key \"$key\"" >&2
    exit 1
fi
fingerprint=$(as_caller gpg --batch --with-colons --list-secret-keys "$key" | awk -F: '$1 == "fpr" { print $10; exit }')
# The tag of an earlier run on HEAD is kept where this key signed it (git's status lines end
# VALIDSIG with the primary key's fingerprint).
if [ -n "$tagged" ] && ! as_caller git -c safe.directory="$(pwd)" verify-tag --raw "$tag" 2>&1 | grep -q "^\[GNUPG:\] VALIDSIG .* $fingerprint\$"; then
    echo "release.sh: the tag $tag on HEAD is not signed by the key $key; delete it (git tag -d $tag), and release.sh tags HEAD anew" >&2
    exit 1
fi

if [ -n "$targets" ]; then
    echo "release.sh: the packages of HEAD for $target_only alone (--targets; each built once, in $packages_root)"
else
    echo "release.sh: the packages of HEAD for every release and architecture of lib/targets (each built once, in $packages_root)"
fi
packages_all >&2 || exit 1
# A commit made meanwhile would mix two HEADs in one release.
for number in $(target_releases); do
    for arch in $(target_archs "$number"); do
        dir=$(packages_dir "$(target_suite "$number")" "$arch")
        if [ "$(cat "$dir/commit")" != "$head" ] || [ "$($source_git rev-parse HEAD)" != "$head" ]; then
            echo "release.sh: HEAD moved while the release was made ($dir is of $(cut -c 1-12 "$dir/commit")); run it again" >&2
            exit 1
        fi
    done
done

rm -rf "$out"
mkdir -p "$out"
tarball=$out/noteoff-sweep-$version.tar.gz
make_orig "$tarball"
apt=$out/apt
pool=pool/main/n/noteoff-sweep
mkdir -p "$apt/$pool"
cp "$tarball" "$apt/$pool/noteoff-sweep_$version.orig.tar.gz"
when=$($source_git log -1 --format=%ct HEAD)
date=$(LC_ALL=C date -u -d "@$when" '+%a, %d %b %Y %H:%M:%S UTC')
# The hashes that apt uses (MD5 and SHA-1 are left out); no override file, whose absence it would report.
ftparchive="apt-ftparchive -qq -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false"

for number in $(target_releases); do
    suite=$(target_suite "$number") archs=$(target_archs "$number")
    # The source package came with the build for this machine's architecture.
    source_dir=$(packages_dir "$suite" "$host_arch")
    if ! cmp -s "$tarball" "$source_dir/noteoff-sweep_$version.orig.tar.gz"; then
        echo "release.sh: the source package of $suite was not built from this tarball ($source_dir)" >&2
        exit 1
    fi
    cp "$source_dir"/noteoff-sweep_*.dsc "$source_dir"/noteoff-sweep_*.debian.tar.xz "$apt/$pool/"
    dsc=$pool/$(basename "$source_dir"/noteoff-sweep_*.dsc)
    mkdir -p "$apt/dists/$suite/main/source"
    (cd "$apt" && $ftparchive sources "$dsc") > "$apt/dists/$suite/main/source/Sources"
    for arch in $archs; do
        deb=$(packages_deb "$suite" "$arch")
        cp "$deb" "$apt/$pool/"
        cp "$deb" "$out/"
        binary=$apt/dists/$suite/main/binary-$arch
        mkdir -p "$binary"
        (cd "$apt" && $ftparchive packages "$pool/$(basename "$deb")") > "$binary/Packages"
    done
    find "$apt/dists/$suite" \( -name Packages -o -name Sources \) -print0 | xargs -0 -n 1 xz -9 -k
    (cd "$apt" && $ftparchive -o APT::FTPArchive::Release::Origin=noteoff-sweep \
        -o APT::FTPArchive::Release::Label=noteoff-sweep \
        -o APT::FTPArchive::Release::Suite="$suite" -o APT::FTPArchive::Release::Codename="$suite" \
        -o APT::FTPArchive::Release::Architectures="$archs" \
        -o APT::FTPArchive::Release::Components=main \
        -o APT::FTPArchive::Release::Description="noteoff-sweep for Debian $number ($suite)" \
        -o APT::FTPArchive::Release::Date="$date" release "dists/$suite") > "$apt/dists/$suite/Release.new"
    mv "$apt/dists/$suite/Release.new" "$apt/dists/$suite/Release"
    as_caller gpg --batch --quiet --yes --local-user "$key" --digest-algo SHA512 --clearsign \
        < "$apt/dists/$suite/Release" > "$apt/dists/$suite/InRelease"
    as_caller gpg --batch --quiet --yes --local-user "$key" --digest-algo SHA512 --armor --detach-sign \
        < "$apt/dists/$suite/Release" > "$apt/dists/$suite/Release.gpg"
done
as_caller gpg --batch --export --export-options export-minimal "$key" > "$apt/noteoff-sweep-archive-keyring.pgp"

(cd "$out" && sha256sum "noteoff-sweep-$version.tar.gz" noteoff-sweep_*.deb > SHA256SUMS)
# Detached and armored, as Debian signs its images' SHA256SUMS and as uscan takes an upstream
# tarball's signature: FILE.asc beside FILE.
for file in SHA256SUMS "noteoff-sweep-$version.tar.gz"; do
    as_caller gpg --batch --quiet --yes --local-user "$key" --digest-algo SHA512 --armor --detach-sign \
        < "$out/$file" > "$out/$file.asc"
done
if [ -z "$tagged" ]; then
    as_caller git -c safe.directory="$(pwd)" tag --sign --local-user "$key" --message "noteoff-sweep $version" "$tag" "$head"
fi
echo "release.sh: the release's files are in $out, and its apt repository in $apt:"
cat "$out/SHA256SUMS"
echo "release.sh: the tag $tag, signed, is on HEAD ($($source_git rev-parse --short HEAD)); push it with the release: git push origin $tag"

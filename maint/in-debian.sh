#!/bin/sh
# in-debian.sh: run a command in a clean root of another Debian release, in a fresh clone of this
# project's HEAD; by default the test suite, as scripts/test.sh runs it here.
#
# Usage: in-debian.sh [-r RELEASE] [-a ARCH] [-n NAME] [COMMAND [ARG...]]   (the options in any
#                                                                          order)
#   RELEASE   a release of lib/targets by its number or suite (by default the last, 14), or
#             another Debian suite's name
#   ARCH      another architecture of lib/arch.sh: a root of its own, build/debian-SUITE-ARCH,
#             so that the suites of several architectures can run at once; by default the command is then
#             scripts/test.sh --arch ARCH (a cross-build, tested in a VM of that architecture)
#   NAME      a root of its own for one use, build/debian-SUITE[-ARCH]-NAME, so that its runs do
#             not wait for those in the release's root (lib/packages.sh builds the packages in
#             one: a suite in the release's root holds it for minutes)
#   COMMAND   run in the clone's folder; by default scripts/test.sh
# For example:
#   maint/in-debian.sh                         the whole suite on Debian 14
#   maint/in-debian.sh scripts/try.sh 10       the Quick start on Debian 14
#   maint/in-debian.sh -r 13 -a arm64          the whole suite for arm64 on Debian 13
#   maint/in-debian.sh scripts/package.sh /src/deb
#                                              the Debian 14 package, in build/debian-forky/root/src/deb/
#
# The root is made once, from the Debian mirror that this machine's apt sources name
# (maint/mirror.sh), and kept, so a second run only clones and runs. The release's roots share
# one base that mmdebstrap makes with the packages that they all need
# (build/debian-SUITE-base-*/): a root is an overlay on it, and build/debian-SUITE/root holds
# only what the root adds and changes (its /src too); the whole root is mounted while a command
# runs. Each run clones HEAD anew to /src/noteoff-sweep there: what is not committed stays
# behind. The command runs as root, with a plain environment
# but for CI and NOTEOFF_SWEEP_STRICT (see lib/skip.sh) and NOTEOFF_SWEEP_PACKAGE (below), in a
# mount and a PID namespace of its own with /proc, /sys and /dev mounted in the root: however it
# ends (success, failure, Ctrl+C, or a signal to this script), the mounts end with the
# namespace, and so does every process it left. Exits with the command's status. Needs root (it
# asks sudo otherwise).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
cd "$(dirname "$0")/.."

# Its options, in any order, come before the command.
suite= arch= name=
while [ $# -gt 0 ]; do
    case $1 in
    -r | -a | --arch | -n)
        [ $# -ge 2 ] || { echo "in-debian.sh: $1 needs a value" >&2; exit 2; }
        case $1 in
        -r) suite=$2 ;;
        -n) name=$2 ;;
        *) arch=$2 ;;
        esac
        shift 2
        ;;
    --)
        shift
        break
        ;;
    *) break ;;
    esac
done
# A release of lib/targets by its number or suite (by default its last); any other word is
# taken for a suite's name, which the mirror may have.
. lib/targets.sh
. lib/mirror.sh
suite=${suite:-$(target_releases | awk '{ print $NF }')}
suite=$(target_suite "$suite" | grep . || echo "$suite")
# The architecture's facts, from a function, so that lib/arch.sh sees none of the command's words.
arch_facts() { . lib/arch.sh; }
arch_facts
[ -z "$foreign" ] || [ $# -gt 0 ] || set -- scripts/test.sh --arch "$arch"
[ $# -gt 0 ] || set -- scripts/test.sh

case $name in
*[!a-z0-9-]*) echo "in-debian.sh: a root's name (-n) is made of a-z, 0-9 and -, not \"$name\"" >&2; exit 2 ;;
esac
dir=build/debian-$suite${foreign:+-$arch}${name:+-$name}
root=$dir/root

if ! [ -d "$root" ]; then
    # The Debian archive and its security archive as this machine's apt sources name them (less
    # the security archive where it does not carry ARCH, see maint/mirror.sh).
    sources=$(maint/mirror.sh "$suite" ${foreign:+"$arch"})
    mirror=$(mirror_of "$host_suite")
    # A release that the mirror does not have (a typo, say) is told in one line before anything
    # is made; the mirror's address stays out of what is printed.
    release=$(mktemp)
    if ! timeout 120 /usr/lib/apt/apt-helper download-file "${mirror%/}/dists/$suite/Release" "$release" > "$release.log" 2>&1; then
        if grep -qi 'not found' "$release.log"; then
            rm -f "$release" "$release.log"
            echo "in-debian.sh: the Debian mirror that apt uses here has no release \"$suite\" (try $(target_releases | sed 's/ *$//; s/ /, /g'), or a suite's name such as bookworm)" >&2
            exit 2
        fi
        rm -f "$release" "$release.log"
        echo "in-debian.sh: cannot reach the Debian mirror that apt uses here, to make a Debian $suite root" >&2
        exit 1
    fi
    rm -f "$release" "$release.log"
fi

# One run at a time in a root: another would clone over this one's tree while it runs. The lock
# is held until this script ends.
mkdir -p "$dir"
exec 9> "$dir/lock"
if ! flock -n 9; then
    echo "in-debian.sh: another run is using $root; waiting for it to end"
    flock 9
fi

. lib/cost.sh
if ! [ -d "$root" ]; then
    cost_start
    scripts/setup.sh mmdebstrap > /dev/null # it makes the root
    # Every root of a release holds the packages that building and testing need on any
    # architecture (scripts/setup.sh --common): they are installed once, into a base that the
    # roots with the same sources share (those of every architecture but where the security
    # suite is left out, see maint/mirror.sh), under the overlay of each root, which adds its
    # architecture's own; so the disk holds them once. A second run waits while the first makes
    # it. Built beside its final place and moved there whole, as the root is below, so that an
    # interrupted build is never taken for either. Its name holds a checksum of its sources,
    # its packages and its settings, so that a change to any of them makes a new one.
    # The base and the roots get lib/roots.sh's settings; the base keeps its package lists,
    # compressed, which the roots then share.
    . lib/roots.sh
    # What another architecture's roots need besides goes in where the release has one in
    # lib/targets, or this root is one (unstable's roots, which build its package, need none).
    cross=
    for other in $(target_archs "$suite") $arch; do
        [ "$other" = "$host_arch" ] || cross=--cross
    done
    packages=$(scripts/setup.sh --common $cross | tr ' ' ,)
    base=build/debian-$suite-base-$(printf '%s\n' "$sources" "$packages" "$root_settings" | cksum | cut -d ' ' -f 1)
    exec 8> "$base.lock"
    flock 8
    trap 'rm -rf "$base.new" "$dir/root.new" "$dir/lock"; rmdir "$dir" 2> /dev/null || true' EXIT
    trap 'exit 130' INT TERM
    if ! [ -d "$base" ]; then
        echo "in-debian.sh: making a Debian $suite base of its roots in $base, from the mirror that apt uses here"
        # Bounded: a mirror that stops answering fails the run rather than hanging it; one that
        # fails a download gets three tries. mmdebstrap's own mounts stay in a mount namespace
        # of its own; what it printed is in $base.log, whose end is shown when the last try
        # fails. It gets none of the file descriptors 3 to 9 (the locks here, what CTest leaves
        # open), so that its own pipes have one-digit numbers: it hands one to apt as
        # "cat >&N", which dash refuses for N of 10 or more ("Bad fd number").
        tries=1
        rm -rf "$base.new"
        until echo "$sources" | timeout -k 30 1800 unshare --mount --propagation private \
            mmdebstrap --variant=apt --format=directory --skip=cleanup/apt/lists --aptopt='Acquire::Languages "none"' \
            --aptopt='Acquire::GzipIndexes "true"' --customize-hook="$root_settings" --include="$packages" \
            "$suite" "$base.new" - > "$base.log" 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; do
            if [ $tries -ge 3 ]; then
                grep -E '^(E|W|Err):' "$base.log" | tail -n 15 >&2
                echo "in-debian.sh: mmdebstrap failed 3 times; all it printed the last time is in $base.log" >&2
                exit 1
            fi
            echo "in-debian.sh: mmdebstrap failed ($(grep '^E:' "$base.log" | head -n 1 | cut -c 1-160)); trying again in 30 s"
            tries=$((tries + 1))
            rm -rf "$base.new"
            sleep 30
        done
        # What it holds the same as the finished bases of other releases and roots of Debian's
        # checks, it shares with them (lib/roots.sh).
        roots_share "$base.new"
        mv "$base.new" "$base"
    fi
    exec 8>&-
    echo "in-debian.sh: making a Debian $suite root in $root, on $base"
    rm -rf "$dir/root.new"
    mkdir "$dir/root.new"
    echo "$base" > "$dir/base"
    mv "$dir/root.new" "$root"
    trap - EXIT INT TERM
    cost_since "making the root"
fi

# Under sudo the project belongs to another user, whom git would not trust.
git="git -c safe.directory=$(pwd)"
[ -z "$($git status --porcelain --untracked-files=no)" ] ||
    echo "in-debian.sh: the root gets HEAD; uncommitted changes stay behind"
rm -rf "$root/src/noteoff-sweep"
mkdir -p "$root/src"
$git clone --quiet . "$root/src/noteoff-sweep"
# A package build of HEAD that NOTEOFF_SWEEP_PACKAGE names (maint/with-package.sh) goes in too,
# to /src/package, and the command gets NOTEOFF_SWEEP_PACKAGE=/src/package: the suite's package
# test checks it instead of building one of its own.
rm -rf "$root/src/package"
if [ -n "${NOTEOFF_SWEEP_PACKAGE:-}" ]; then
    cp -a "$NOTEOFF_SWEEP_PACKAGE" "$root/src/package"
    NOTEOFF_SWEEP_PACKAGE=/src/package
    export NOTEOFF_SWEEP_PACKAGE
fi
# The name server may have changed since the root was made.
rm -f "$root/etc/resolv.conf"
mkdir -p "$root/etc"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# In a namespace of its own (lib/namespace.sh), this inner shell mounts, runs the command in the
# root and exits with its status; then the kernel ends whatever the command left running, and the
# mounts go, as they do when the run is stopped. The command gets a plain environment, as a login
# shell there would.
. lib/namespace.sh
status=0
# A root on a base is mounted first, as an overlay in $dir/merged: the base below, the root's
# own files ($dir/root) above, where whatever the command writes goes; overlayfs keeps its own
# in $dir/work. (A root made before roots had a base is whole, and used as it is.)
base=
if [ -s "$dir/base" ]; then
    base=$(pwd)/$(cat "$dir/base")
    [ -d "$base" ] || { echo "in-debian.sh: $root is made on $base, which is gone; remove $root to start afresh" >&2; exit 1; }
fi
# shellcheck disable=SC2016 # the script of the namespace's shell, which expands it there
in_namespace '
    dir=$1 base=$2
    shift 2
    root=$dir/root
    if [ -n "$base" ]; then
        root=$dir/merged
        mkdir -p "$root" "$dir/work"
        mount -t overlay overlay -o "lowerdir=$base,upperdir=$dir/root,workdir=$dir/work" "$root"
    fi
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    # A run that was stopped while dpkg worked leaves packages half installed or configured, and
    # apt then refuses to install anything: finish dpkg'"'"'s work first.
    if [ -n "$(chroot "$root" dpkg --audit 2>&1)" ] || [ -n "$(ls -A "$root/var/lib/dpkg/updates" 2> /dev/null)" ]; then
        echo "in-debian.sh: an earlier run was stopped while dpkg worked in this root; repairing it"
        if ! chroot "$root" /usr/bin/env -i DEBIAN_FRONTEND=noninteractive \
            PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c "dpkg --configure -a && apt-get -q -y -f install" \
            > "$root/tmp/repair.log" 2>&1 < /dev/null; then
            tail -n 15 "$root/tmp/repair.log" >&2
            echo "in-debian.sh: the repair failed; remove $dir/root to start afresh" >&2
            exit 1
        fi
    fi
    # CI and a strict run carry over, so that a test that cannot run there fails as it does here.
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        ${CI:+CI="$CI"} ${NOTEOFF_SWEEP_STRICT:+NOTEOFF_SWEEP_STRICT="$NOTEOFF_SWEEP_STRICT"} \
        ${NOTEOFF_SWEEP_PACKAGE:+NOTEOFF_SWEEP_PACKAGE="$NOTEOFF_SWEEP_PACKAGE"} \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /src/noteoff-sweep && exec \"\$@\"" sh "$@"
    status=$?
    exit $status' "$(pwd)/$dir" "$base" "$@" || status=$?
exit $status

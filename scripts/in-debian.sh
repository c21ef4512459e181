#!/bin/sh
# in-debian.sh: run a command in a clean root of another Debian release, in a fresh clone of this
# project's HEAD; by default the test suite, as scripts/test.sh runs it here.
#
# Usage: in-debian.sh [-r RELEASE] [COMMAND [ARG...]]
#   RELEASE   13 (the default), 12, or a Debian suite's name such as trixie or bookworm
#   COMMAND   run in the clone's folder; by default scripts/test.sh
# For example:
#   scripts/in-debian.sh                       the whole suite on Debian 13
#   scripts/in-debian.sh scripts/try.sh 10     the Quick start on Debian 13
#   scripts/in-debian.sh scripts/package.sh /src/deb
#                                              the Debian 13 package, in build/debian-trixie/root/src/deb/
#
# The root is made once with mmdebstrap, from the Debian mirror that this machine's apt sources
# name (scripts/mirror.sh), and kept in build/debian-SUITE/root, so a second run only clones and
# runs. Each run clones HEAD anew to /src/noteoff-sweep there: what is not committed stays
# behind. The command runs as root, in a mount and a PID namespace of its own with /proc, /sys
# and /dev mounted in the root: however it ends (success, failure or Ctrl+C), the mounts end with
# the namespace, and so does every process it left. Exits with the command's status. Needs root (it asks sudo otherwise).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
cd "$(dirname "$0")/.."

suite=trixie
if [ "${1:-}" = -r ]; then
    [ $# -ge 2 ] || { echo "in-debian.sh: -r needs a release" >&2; exit 2; }
    suite=$2
    shift 2
fi
case $suite in
12) suite=bookworm ;;
13) suite=trixie ;;
14) suite=forky ;;
esac
[ $# -gt 0 ] || set -- scripts/test.sh

dir=build/debian-$suite
root=$dir/root

scripts/setup.sh mmdebstrap > /dev/null # it makes the root

if ! [ -d "$root" ]; then
    # The Debian archive and its security archive as this machine's apt sources name them.
    sources=$(scripts/mirror.sh "$suite")
    echo "in-debian.sh: making a Debian $suite root in $root, from the mirror that apt uses here"
    # Built beside its final place and moved there whole, so that an interrupted build is never
    # taken for a root; mmdebstrap's own mounts stay in a mount namespace of its own.
    rm -rf "$dir/root.new"
    mkdir -p "$dir"
    echo "$sources" | unshare --mount --propagation private \
        mmdebstrap --quiet --variant=apt "$suite" "$dir/root.new" -
    mv "$dir/root.new" "$root"
fi

# Under sudo the project belongs to another user, whom git would not trust.
git="git -c safe.directory=$(pwd)"
[ -z "$($git status --porcelain --untracked-files=no)" ] ||
    echo "in-debian.sh: the root gets HEAD; uncommitted changes stay behind"
rm -rf "$root/src/noteoff-sweep"
mkdir -p "$root/src"
$git clone --quiet . "$root/src/noteoff-sweep"
# The name server may have changed since the root was made.
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# PID 1 of the new namespace is this inner shell: it mounts, runs the command in the root and
# exits with its status; then the kernel ends whatever the command left running, and the mounts
# go. The command gets a plain environment, as a login shell there would.
status=0
unshare --mount --propagation private --pid --fork --kill-child sh -c '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /src/noteoff-sweep && exec \"\$@\"" sh "$@"
    status=$?
    exit $status' sh "$root" "$@" || status=$?
exit $status

#!/bin/sh
# setup.sh: install the Debian packages that building, testing and trying noteoff-sweep need, only those missing.
# Usage: setup.sh [--arch ARCH] [PACKAGE...]   (other packages instead, for the scripts that need more)
#        setup.sh --common [--cross]   (prints the packages that building and testing need for
#                             every architecture, with --cross those that every other architecture
#                             than this machine's needs too, which maint/in-debian.sh puts in a
#                             release's roots at once)
#
# With --arch, those for building and testing for ARCH (an architecture of lib/arch.sh) on this machine;
# for another architecture than this machine's, dpkg gets it as a foreign architecture, and the
# packages are Debian's cross toolchain, the -dev packages of that architecture, qemu for its VM
# and qemu's user-mode emulator (its kernel, which may be of another architecture, and busybox go
# into build/, see tests/vm/host/foreign-system.sh).
#
# It prints one line of its own when it installs (on standard error, as it is progress, so that
# the scripts that hide their build still show it), and apt's output only when apt fails (its last
# lines; all of it is kept in the file that it names). While another program holds dpkg's or
# apt's lock, as unattended-upgrades does on many desktops, it says so once and waits, up to
# 10 minutes.
set -eu
arch=
. "$(dirname "$0")/../lib/arch.sh"
. "$(dirname "$0")/../lib/mirror.sh"

# To build: the compiler, CMake and RtMidi. To test: alsa-lib for the receiver, and for the VM that
# gives a real sequencer: qemu, Debian's kernel (with its sound modules), xz and zstd (to unpack
# modules that the kernel ships compressed), busybox, cpio and alsa-utils (aseqdump and
# aplaymidi). To make and check the Debian package (from git
# archive HEAD) and the man page: git, dpkg-dev, build-essential, debhelper, lintian and man-db.
# To plot the benchmark and the synthesizer's level: gnuplot-nox. mount, for the check that hides
# /boot (a minimal Debian root has none). RtMidi's -dev package takes either JACK's: JACK 2's
# (libjack-jackd2-dev), as jackd2 (tests/servers.txt) conflicts with the other, which apt would
# otherwise remove librtmidi-dev with.
# To lint every shell file (the test host.shellcheck): shellcheck. taskset (util-linux), for the
# check of .ci/run's plan on 2 cores, which a minimal root may lack.
common="g++ cmake pkg-config librtmidi-dev libjack-jackd2-dev libasound2-dev git mount
xz-utils zstd busybox-static cpio alsa-utils
dpkg-dev build-essential debhelper lintian man-db gnuplot-nox util-linux shellcheck"
# The synthesizers and sound servers that the table's plain pass starts in the VM: the packages
# of tests/servers.txt's rows of this release. Another architecture's VM takes them from that
# architecture's packages (tests/vm/host/foreign-system.sh).
servers_table=$(dirname "$0")/../tests/servers.txt
. "$(dirname "$0")/../lib/servers.sh"
# shellcheck disable=SC2119 # without an architecture: this machine's packages
servers=$(servers_packages)
packages="$common $qemu_package"
# Another architecture's build also needs kmod (depmod, for its kernel's modules.dep), and that
# architecture's own sanitizer runtimes, which its programs built with the sanitizers load (under
# the emulator and in the VM) rather than the cross toolchain's copies: Debian 13's libasan.so.8
# for arm64 from the cross toolchain has one of its interceptors' pointers (real_strcat) in its
# read-only .text, so that every program dies with SIGSEGV as AddressSanitizer starts.
# (Where Debian has no such runtime for the architecture, lib/arch.sh says so, and the sanitized
# build does without it: see tests/CMakeLists.txt.)
cross_common="qemu-user kmod"
if [ "${1:-}" = --common ]; then
    [ "${2:-}" = --cross ] || cross_common=
    # shellcheck disable=SC2086 # the names on one line, split at the lists' blanks and newlines
    echo $common $cross_common
    exit 0
fi
if [ -n "$foreign" ]; then
    packages="$packages $cross_common $cross_packages librtmidi-dev:$arch libjack-jackd2-dev:$arch libasound2-dev:$arch"
    [ "$asan" = no ] || packages="$packages libasan8:$arch"
    [ "$ubsan" = no ] || packages="$packages libubsan1:$arch"
else
    packages="$packages $kernel_package $servers"
fi
[ $# -eq 0 ] || packages="$*"
# The VM's kernel may be of a third architecture (lib/arch.sh: armel's VM runs armhf's kernel);
# foreign-system.sh downloads it with apt, which then needs that architecture's lists too.
kernel_lists=
if [ -n "$foreign" ] && [ $# -eq 0 ] && [ "$kernel_arch" != "$host_arch" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$kernel_arch"; then
    kernel_lists=$kernel_arch
fi

# The VM's qemu from another suite of this release (lib/arch.sh's qemu_suite, a backports suite,
# from which apt installs only what it is asked for): that suite's source goes into apt's once,
# from the release's own mirror, and its packages (qemu_suite_packages, instead of qemu_package)
# count as missing until the ones installed are that suite's.
suite_source= add_suite= from_suite=
if [ -n "$qemu_suite" ] && [ $# -eq 0 ]; then
    suite_source=/etc/apt/sources.list.d/noteoff-sweep-$qemu_suite.list
    [ -e "$suite_source" ] || add_suite=yes
    for package in $qemu_suite_packages; do
        wanted=$(apt-cache madison "$package" 2> /dev/null |
            awk -F' *[|] *' -v suite="$qemu_suite" 'index($3, " " suite "/") { print $2; exit }')
        if [ -z "$wanted" ] || [ "$(dpkg-query -W -f '${Version}' "$package" 2> /dev/null)" != "$wanted" ]; then
            from_suite="$from_suite $package/$qemu_suite"
        fi
    done
    for package in $qemu_package; do
        packages=$(echo " $packages " | tr -s ' \n' '  ' | sed "s| $package | |")
    done
fi

missing=$from_suite
for package in $packages; do
    if ! dpkg-query -W -f '${Status}\n' "$package" 2> /dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done
if [ -z "$missing$kernel_lists$add_suite" ]; then
    echo "setup.sh: every package is installed"
    exit 0
fi

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
log=$(mktemp "${TMPDIR:-/tmp}/setup-apt.XXXXXX")
waited=0

# Runs an apt command as root, holding a lock of this script's: apt-get update deletes every cache
# of the package lists that is being written, another apt's too, which apt's own locks let happen,
# and the tests run this script several at once. (/run/lock is made where a bare root has none.)
[ -d /run/lock ] || $sudo mkdir -p /run/lock
locked() { # COMMAND...
    $sudo flock /run/lock/noteoff-sweep-setup.lock "$@"
}

# Runs one apt-get command with its output in $log, again every 2 s while another program holds
# the lock it needs (for at most 10 minutes); on any other failure shows apt's last lines and ends.
apt() { # ARG...
    while :; do
        if locked env DEBIAN_FRONTEND=noninteractive apt-get "$@" > "$log" 2>&1 < /dev/null; then
            return 0
        fi
        if grep -q '^E: Could not get lock' "$log" && [ $waited -lt 600 ]; then
            [ $waited -gt 0 ] || echo "setup.sh: another program holds apt's lock; waiting for it, up to 10 minutes ($(grep -m 1 '^E: Could not get lock' "$log" | cut -c 4-))" >&2
            sleep 2
            waited=$((waited + 2))
            continue
        fi
        tail -n 15 "$log" >&2
        echo "setup.sh: apt-get $1 failed; all it printed is in $log" >&2
        exit 1
    done
}

if [ -n "$missing" ]; then
    echo "setup.sh: installing$missing" >&2
elif [ -n "$kernel_lists" ]; then
    echo "setup.sh: adding $kernel_lists to dpkg's architectures, for the VM's kernel" >&2
fi
if [ -n "$add_suite" ]; then
    mirror=$(mirror_of "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")")
    if [ -z "$mirror" ]; then
        echo "setup.sh: apt's sources name no Debian mirror for this release, to take $qemu_suite's qemu from (lib/arch.sh)" >&2
        exit 1
    fi
    echo "setup.sh: adding $qemu_suite to apt's sources, for its qemu (lib/arch.sh says why)" >&2
    echo "deb $mirror $qemu_suite main" | $sudo tee "$suite_source" > /dev/null
fi
# A package of another architecture, such as librtmidi-dev:arm64, needs that architecture in dpkg.
for foreign_arch in $(echo "$missing" | tr ' ' '\n' | sed -n 's/.*://p') $kernel_lists; do
    dpkg --print-foreign-architectures | grep -qx "$foreign_arch" ||
        $sudo dpkg --add-architecture "$foreign_arch"
done
apt update
# dpkg holds a Multi-Arch: same package such as libc6 at one version for all architectures; where
# the release's security suite updated this machine's and does not carry ARCH (Debian 12's armel),
# none of ARCH's libraries can be installed here, and apt would only list them all.
candidate() { locked apt-cache policy "$1" 2> /dev/null | sed -n 's/^ *Candidate: //p'; }
if [ -n "$foreign" ] && echo "$missing" | grep -q ":$arch"; then
    ours=$(candidate "libc6:$host_arch") theirs=$(candidate "libc6:$arch")
    if [ -n "$ours" ] && [ -n "$theirs" ] && [ "$ours" != "$theirs" ]; then
        echo "setup.sh: $arch's libc6 ($theirs) cannot be installed beside this machine's ($ours), which its release's security suite updated without $arch; run it in a root of its own: maint/in-debian.sh -r $(. /etc/os-release && echo "${VERSION_ID:-$VERSION_CODENAME}") -a $arch" >&2
        exit 1
    fi
fi
# (with dpkg's option that lib/arch.sh names for ARCH's packages)
set --
[ -z "$dpkg_options" ] || set -- -o "DPkg::Options::=$dpkg_options"
# shellcheck disable=SC2086 # one word a package
[ -z "$missing" ] || apt install -y --no-install-recommends "$@" $missing
rm -f "$log"

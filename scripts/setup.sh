#!/bin/sh
# setup.sh: install the Debian packages that building, testing and trying noteoff-sweep need, only those missing.
# Usage: setup.sh [--arch ARCH] [PACKAGE...]   (other packages instead, for the scripts that need more)
#
# With --arch, those for building and testing for ARCH (amd64, arm64 or armhf) on this machine;
# for another architecture than this machine's, dpkg gets it as a foreign architecture, and the
# packages are Debian's cross toolchain, the -dev packages of that architecture, qemu for its VM
# and qemu's user-mode emulator (its kernel and busybox go into build/, see tests/vm/host/foreign-system.sh).
#
# It prints one line of its own when it installs (on standard error, as it is progress, so that
# the scripts that hide their build still show it), and apt's output only when apt fails (its last
# lines; all of it is kept in the file that it names). While another program holds dpkg's or
# apt's lock, as unattended-upgrades does on many desktops, it says so once and waits, up to
# 10 minutes.
set -eu
arch=
. "$(dirname "$0")/../lib/arch.sh"

# To build: the compiler, CMake and RtMidi. To test: alsa-lib for the receiver, and for the VM that
# gives a real sequencer: qemu, Debian's kernel (with its sound modules), xz and zstd (to unpack
# modules that the kernel ships compressed), busybox, cpio and alsa-utils (aseqdump and
# aplaymidi), and the software synthesizer that the VM's rows listen to: fluidsynth with the
# General MIDI soundfont timgm6mb-soundfont. To make and check the Debian package (from git
# archive HEAD) and the man page: git, dpkg-dev, build-essential, debhelper, lintian and man-db.
# To plot the benchmark and the synthesizer's level: gnuplot-nox. mount, for the check that hides
# /boot (a minimal Debian root has none).
packages="g++ cmake pkg-config librtmidi-dev libasound2-dev git mount
$qemu_package xz-utils zstd busybox-static cpio alsa-utils fluidsynth timgm6mb-soundfont
dpkg-dev build-essential debhelper lintian man-db gnuplot-nox"
# Another architecture's build also needs kmod (depmod, for its kernel's modules.dep), and that
# architecture's own sanitizer runtimes, which its programs built with the sanitizers load (under
# the emulator and in the VM) rather than the cross toolchain's copies: Debian 13's libasan.so.8
# for arm64 from the cross toolchain has one of its interceptors' pointers (real_strcat) in its
# read-only .text, so that every program dies with SIGSEGV as AddressSanitizer starts.
if [ -n "$foreign" ]; then
    packages="$packages crossbuild-essential-$arch librtmidi-dev:$arch libasound2-dev:$arch
libasan8:$arch libubsan1:$arch qemu-user kmod"
else
    packages="$packages $kernel_package"
fi
[ $# -eq 0 ] || packages="$*"

missing=
for package in $packages; do
    if ! dpkg-query -W -f '${Status}\n' "$package" 2> /dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done
if [ -z "$missing" ]; then
    echo "setup.sh: every package is installed"
    exit 0
fi

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
log=$(mktemp "${TMPDIR:-/tmp}/setup-apt.XXXXXX")
waited=0

# Runs one apt-get command with its output in $log, again every 2 s while another program holds
# the lock it needs (for at most 10 minutes); on any other failure shows apt's last lines and ends.
apt() { # ARG...
    while :; do
        if DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@" > "$log" 2>&1 < /dev/null; then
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

echo "setup.sh: installing$missing" >&2
# A package of another architecture, such as librtmidi-dev:arm64, needs that architecture in dpkg.
for package in $missing; do
    case $package in
    *:*) dpkg --print-foreign-architectures | grep -qx "${package#*:}" ||
        $sudo dpkg --add-architecture "${package#*:}" ;;
    esac
done
apt update
# shellcheck disable=SC2086 # one word a package
apt install -y --no-install-recommends $missing
rm -f "$log"

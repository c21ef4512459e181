#!/bin/sh
# setup.sh: install the Debian packages that building, testing and trying noteoff-sweep need, only those missing.
# Usage: setup.sh [PACKAGE...]   (other packages instead, for the scripts that need more)
set -eu

# To build: the compiler, CMake and RtMidi. To test: alsa-lib for the receiver, and for the VM that
# gives a real sequencer: qemu, Debian's kernel (with its sound modules), xz and zstd (to unpack
# modules that the kernel ships compressed), busybox, cpio and alsa-utils (aseqdump and
# aplaymidi). To make and check the Debian package and the man page:
# dpkg-dev, build-essential, debhelper, lintian and man-db. To plot the benchmark: gnuplot-nox.
packages="g++ cmake pkg-config librtmidi-dev libasound2-dev
qemu-system-x86 linux-image-amd64 xz-utils zstd busybox-static cpio alsa-utils
dpkg-dev build-essential debhelper lintian man-db gnuplot-nox"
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
echo "setup.sh: installing$missing"
$sudo apt-get update -q
# shellcheck disable=SC2086 # one word a package
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -q -y --no-install-recommends $missing < /dev/null

#!/bin/sh
# build.sh: install the packages that are missing, then configure and build into build/.
# Usage: build.sh [--arch ARCH]   (a cross-build for ARCH, such as arm64 or s390x, into build/ARCH)
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
scripts/setup.sh --arch "$arch"
if [ -n "$foreign" ]; then
    # CMake reads the toolchain file only when it first configures build/ARCH (hence no warning).
    # qemu's user-mode emulator is named by lib/arch.sh (qemu-ppc64le for ppc64el, whose CPU is
    # powerpc64le).
    set -- --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DDEB_HOST_ARCH="$arch" \
        -DQEMU_USER="$(command -v "$emulator" || true)"
else
    set --
fi
# Which sanitizers' runtimes Debian has for the architecture (see tests/CMakeLists.txt).
set -- "$@" -DNOTEOFF_SWEEP_ASAN="$asan" -DNOTEOFF_SWEEP_UBSAN="$ubsan"
# Whether FluidSynth's recording there can be checked in time (see tests/CMakeLists.txt).
set -- "$@" -DNOTEOFF_SWEEP_AUDIO_LEVELS="$audio_levels"
# Whether the sanitized pass runs AddressSanitizer's leak check (see tests/CMakeLists.txt).
set -- "$@" -DNOTEOFF_SWEEP_LEAK_CHECK="$leak_check"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

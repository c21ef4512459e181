#!/bin/sh
# test.sh: set up, build, and run every test; ctest options may follow (such as -L host).
# Usage: test.sh [--arch ARCH] [--strict] [CTEST-OPTION...]
# With --arch, the suite for ARCH (an architecture of lib/arch.sh): on another architecture than this
# machine's, a cross-build in build/ARCH whose VM is of that architecture. With --strict (as
# where CI is set), a test that cannot run here fails, naming what is missing, instead of
# skipping; only the skips by name that docs/testing.md lists remain.
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
left=$#
while [ $left -gt 0 ]; do
    if [ "$1" = --strict ]; then
        NOTEOFF_SWEEP_STRICT=1
        export NOTEOFF_SWEEP_STRICT
    else
        set -- "$@" "$1"
    fi
    shift
    left=$((left - 1))
done
. lib/cost.sh
cost_start
scripts/build.sh --arch "$arch"
cost_since "setting up and building"
cd "$build_dir"
# The VM tests wait for a free VM slot (tests/vm/host/run-vm.sh), so CTest may start several at
# once: on a machine of many cores, one for every 6 (a -j among the options goes after, and wins).
jobs=$(($(nproc) / 6))
exec ctest --output-on-failure --no-tests=error -j "$((jobs > 0 ? jobs : 1))" "$@"

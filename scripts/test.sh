#!/bin/sh
# test.sh: set up, build, and run every test; ctest options may follow (such as -L host).
# Usage: test.sh [--arch ARCH] [CTEST-OPTION...]
# With --arch, the suite for ARCH (amd64, arm64 or armhf): on another architecture than this
# machine's, a cross-build in build/ARCH whose VM is of that architecture.
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
scripts/build.sh --arch "$arch"
cd "$build_dir"
exec ctest --output-on-failure --no-tests=error "$@"

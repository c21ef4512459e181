#!/bin/sh
# test.sh: set up, build, and run every test; ctest options may follow (such as -L host).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --parallel "$(nproc)"
cd build
exec ctest --output-on-failure --no-tests=error "$@"

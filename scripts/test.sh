#!/bin/sh
# test.sh: set up, build, and run every test; ctest options may follow (such as -L host).
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
exec ctest --output-on-failure --no-tests=error "$@"

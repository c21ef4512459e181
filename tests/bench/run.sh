#!/bin/sh
# run.sh: boot the test VM for the benchmark and print its table.
#
# Usage: run.sh BUILD_DIR RESULTS [REPS]   (BUILD_DIR is the project's CMake build folder)
set -eu
here=$(dirname "$0")
build=$1 results=$2 reps=${3:-5}
"$here/../vm/run-vm.sh" "$results" "job=bench reps=$reps" "bench.sh=$here/guest.sh" \
    "bin/receiver=$build/tests/receiver" "bin/launch=$build/tests/bench/launch" \
    "bin/noteoff-sweep=$build/noteoff-sweep" "bin/aplaymidi=$(command -v aplaymidi)" > /dev/null
"$build/tests/bench/bench-report" "$results"

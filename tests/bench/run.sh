#!/bin/sh
# run.sh: boot the test VM for the benchmark, print its table, and plot the gaps where gnuplot is installed.
#
# Usage: run.sh BUILD_DIR RESULTS [REPS]   (BUILD_DIR is the project's CMake build folder)
# RESULTS gets the runs, and gaps.dat and gaps.png: the gap before each message, in the first repetition.
set -eu
here=$(dirname "$0")
arch=${TARGET_ARCH:-}
. "$here/../../lib/arch.sh"
build=$1 results=$2 reps=${3:-5}
# Two CPUs where the machine has them, as the figures were taken: the start-up runs keep to the
# second (see guest.sh).
VM_CPUS=$cpus "$here/../vm/host/run-vm.sh" "$results" "job=bench reps=$reps" "bench.sh=$here/guest.sh" \
    "bin/receiver=$build/tests/receiver" "bin/synth=$build/tests/synth" "bin/launch=$build/tests/bench/launch" \
    "bin/noteoff-sweep=$build/noteoff-sweep" "bin/no-rtmidi=$build/tests/bench/no-rtmidi" \
    "bin/aplaymidi=$(guest_program aplaymidi)" > /dev/null
${TARGET_EMULATOR:+"$TARGET_EMULATOR"} "$build/tests/bench/bench-report" "$results" "$results/gaps.dat"
if command -v gnuplot > /dev/null; then
    gnuplot -e "data='$results/gaps.dat'; output='$results/gaps.png'" "$here/gaps.gp"
    echo "The gaps, message by message: $results/gaps.png"
fi

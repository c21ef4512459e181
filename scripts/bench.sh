#!/bin/sh
# bench.sh: set up, build, and measure how closely noteoff-sweep keeps its interval and how fast it
# starts, beside aplaymidi, on the test VM's real sequencer; prints one table. Usage: bench.sh [REPS]
set -eu
cd "$(dirname "$0")/.."
reps=${1:-5}
scripts/build.sh > /dev/null
echo "Booting the VM for $reps repetitions of each run (about $((10 + reps * 25)) s)."
exec tests/bench/run.sh build build/bench "$reps"

#!/bin/sh
# bench.sh: set up, build, and measure how closely noteoff-sweep keeps its interval and how fast it
# starts, beside aplaymidi, on the test VM's real sequencer; prints one table.
# Usage: bench.sh [--arch ARCH] [REPS]   (with --arch another architecture's build, in its VM)
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
reps=${1:-5}
scripts/build.sh --arch "$arch" > /dev/null
echo "Booting the ${foreign:+$arch }VM for $reps repetitions of each run (about $((10 + reps * 25)) s)."
export_target
exec tests/bench/run.sh "$build_dir" "$build_dir/bench" "$reps"

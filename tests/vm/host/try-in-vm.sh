#!/bin/sh
# try-in-vm.sh: run noteoff-sweep in the test VM against a port watched by aseqdump, and print both sides.
#
# Usage: try-in-vm.sh BUILD_DIR RESULTS [INTERVAL]   (BUILD_DIR is the project's CMake build folder)
# Exits with the tool's status, as the tool itself would on a real sequencer; 1 (or 77) where the
# VM could not run it.
set -eu
here=$(dirname "$0")
arch=${TARGET_ARCH:-}
. "$here/../../../lib/arch.sh"
build=$1 results=$2
shift 2
words="job=demo"
[ $# -eq 1 ] && words="$words arg=$1"
"$here/run-vm.sh" "$results" "$words" "demo.sh=$here/../guest/demo.sh" "bin/aseqdump=$(guest_program aseqdump)" \
    "bin/noteoff-sweep=$build/noteoff-sweep"
cat "$results/job.log"
exit "$(cat "$results/tool.status")"

#!/bin/sh
# try.sh: set up, build, and run noteoff-sweep INTERVAL: for real where this machine has an ALSA
# sequencer, otherwise in the test VM against a port watched by aseqdump.
# Usage: try.sh [--arch ARCH] INTERVAL   (with --arch another architecture's build, in its VM)
set -eu
cd "$(dirname "$0")/.."
arch=
. lib/arch.sh
scripts/build.sh --arch "$arch" > /dev/null

if [ -z "$foreign" ] && [ -e /dev/snd/seq ]; then
    exec build/noteoff-sweep "$@"
fi

if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != "${1#*[[:space:]]}" ]; }; then
    echo "try.sh: in the VM, give one interval without blanks" >&2
    exit 2
fi
if [ -n "$foreign" ]; then
    echo "Running the $arch build in the $arch test VM (about 10 s)."
else
    echo "This machine has no ALSA sequencer (/dev/snd/seq): running in the test VM (about 10 s)."
fi
export_target
exec tests/vm/host/try-in-vm.sh "$build_dir" "$build_dir/try" "$@"

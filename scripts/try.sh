#!/bin/sh
# try.sh: set up, build, and run noteoff-sweep INTERVAL: for real where this machine has an ALSA
# sequencer, otherwise in the test VM against a port watched by aseqdump.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh > /dev/null

if [ -e /dev/snd/seq ]; then
    exec build/noteoff-sweep "$@"
fi

if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != "${1#*[[:space:]]}" ]; }; then
    echo "try.sh: in the VM, give one interval without blanks" >&2
    exit 2
fi
echo "This machine has no ALSA sequencer (/dev/snd/seq): running in the test VM (about 10 s)."
exec tests/vm/try-in-vm.sh build build/try "$@"

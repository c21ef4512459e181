#!/bin/sh
# audio-levels.sh: the test of a FluidSynth row's recording where lib/arch.sh says that the
# recording on the architecture does not keep time (audio_levels=no), so that its levels cannot
# be placed in time. The recording's real check still runs on the row's results: where it fails,
# or finds that FluidSynth fell behind, the test skips by name, as the fact says. Where the levels
# pass, the recording kept time and the fact is false: a strict run fails, naming it, as the
# levels would then go unchecked on a target where they can be; another run passes, and says so.
#
# Usage: audio-levels.sh ARCH COMMAND...   (COMMAND: vm-check TABLE RESULTS NAME audio, under the
#                                           cross-build's emulator where there is one)
set -u
arch=$1
shift
. "$(dirname "$0")/../../../lib/skip.sh"
status=0
"$@" || status=$?
case $status in
0)
    false_fact="lib/arch.sh declares audio_levels=no for $arch, but its recording kept time (the levels passed), so the fact is false; remove audio_levels=no from lib/arch.sh's $arch case"
    if strict_run; then
        echo "FAIL: $false_fact"
        exit 1
    fi
    echo "warning: $false_fact"
    ;;
1 | 77)
    skip_by_name "lib/arch.sh declares audio_levels=no for $arch, and the recording's check did not pass here (above), so its levels cannot be placed in time; the voice counts of the row still run"
    ;;
*)
    echo "FAIL: the recording's check exited $status: $*"
    exit "$status"
    ;;
esac

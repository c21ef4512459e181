#!/bin/sh
# scenarios.sh: run every scenario of /scenarios.txt against the guest's real sequencer and keep what each produced.
#
# tool=PATH on the kernel command line names the build under test. For each scenario NAME,
# /results/NAME/ gets the tool's stdout, stderr and status (with ".2" for a second run at once),
# the receiver's log (events) and /proc/asound/seq/clients once the tool has ended (clients).
export PATH="$(dirname "${tool:?tool=PATH is missing}"):$PATH"
. /guest-lib.sh

# Loads or unloads the sequencer core, with the high-resolution timer that stamps the receiver's log.
sequencer() {
    if [ "$1" = on ]; then
        modprobe snd-seq && modprobe snd-hrtimer
    elif [ -e /dev/snd/seq ]; then
        rmmod snd_seq
    fi
}

# Runs the tool once in the background; $tool_pid is its process. A hung run is ended after 60 s.
start_tool() { # SUFFIX ARGS...
    suffix=$1
    shift
    timeout -s KILL 60 noteoff-sweep "$@" > "$dir/stdout$suffix" 2> "$dir/stderr$suffix" < /dev/null &
    tool_pid=$!
}

# Waits for a run started by start_tool and keeps its exit status.
finish_tool() { # SUFFIX
    wait $tool_pid
    echo $? > "$dir/status$1"
}

# Runs one scenario: NAME SETUP PORTS ARGS (ARGS as shell words).
run_scenario() {
    name=$1 setup=$2 ports=$3
    eval "set -- $4"
    dir=/results/$name
    mkdir -p "$dir"
    echo "scenario $name"

    if [ "$setup" = no-sequencer ]; then
        sequencer off
        start_tool "" "$@"
        finish_tool ""
        return
    fi

    sequencer on
    [ "$setup" = midi-through ] && modprobe snd-seq-dummy
    hold=
    [ "$setup" = hold ] && hold=0
    start_receiver "$dir" "$ports" $hold || return

    case $setup in
        twice)
            start_tool "" "$@"
            first=$tool_pid
            start_tool .2 "$@"
            finish_tool .2
            tool_pid=$first
            finish_tool ""
            ;;
        stop:*)
            start_tool "" "$@"
            usleep $((${setup#stop:} * 1000))
            kill -TERM $tool_pid
            finish_tool ""
            ;;
        *)
            start_tool "" "$@"
            finish_tool ""
            ;;
    esac

    # Give the receiver time to log the last disconnection, then look for clients left behind.
    usleep 200000
    cat /proc/asound/seq/clients > "$dir/clients"
    kill -TERM $receiver_pid
    wait $receiver_pid
    [ "$setup" = midi-through ] && rmmod snd_seq_dummy
}

grep -v -e '^#' -e '^ *$' /scenarios.txt | while IFS='|' read -r name setup ports args rest; do
    run_scenario $name $setup $ports "$args"
done

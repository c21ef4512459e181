#!/bin/sh
# scenarios.sh: run every scenario of /scenarios.txt against the guest's real sequencer and keep what each produced.
#
# tool=PATH on the kernel command line names the build under test. For each scenario NAME,
# /results/NAME/ gets the tool's stdout, stderr and status (with ".2" for a second run at once),
# the receiver's log (events), what the USB synthesizer received (device) and its port
# (device-port), and /proc/asound/seq/clients once the tool has ended (clients).
export PATH="$(dirname "${tool:?tool=PATH is missing}"):$PATH"
. /guest-lib.sh

# An ordinary user, as on a musician's desktop, for the scenarios that run the tool as one.
mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh
musician:x:1000:1000:musician:/tmp:/bin/sh' > /etc/passwd

# Loads or unloads the sequencer core, with the high-resolution timer that stamps the receiver's log.
sequencer() {
    if [ "$1" = on ]; then
        load_modules snd-seq snd-hrtimer
    elif [ -e /dev/snd/seq ]; then
        [ -e /sys/module/snd_seq_midi ] && rmmod snd_seq_midi
        rmmod snd_seq
    fi
}

# Runs the tool once in the background, as $user when that is set; $tool_pid is its process.
# A hung run is ended after 60 s.
start_tool() { # SUFFIX ARGS...
    suffix=$1
    shift
    if [ -n "$user" ]; then
        set -- su "$user" -c 'exec "$0" "$@"' "$tool" "$@"
    else
        set -- noteoff-sweep "$@"
    fi
    timeout -s KILL 60 "$@" > "$dir/stdout$suffix" 2> "$dir/stderr$suffix" < /dev/null &
    tool_pid=$!
}

# Waits for a run started by start_tool and keeps its exit status.
finish_tool() { # SUFFIX
    wait $tool_pid
    echo $? > "$dir/status$1"
}

# Lets the audio group, and only it, use the sequencer; GROUP_MEMBERS are in that group.
audio_group() { # GROUP_MEMBERS
    echo "root:x:0:
audio:x:29:$1
musician:x:1000:" > /etc/group
    chgrp audio /dev/snd/seq
    chmod 660 /dev/snd/seq
}

# Runs one scenario: NAME SETUP PORTS ARGS (ARGS as shell words). SETUP is one or more parts
# joined by "+"; the table's header says what each does.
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
    receiving= user= runs=once usb= after= delay=
    for part in $(echo "$setup" | tr + ' '); do
        case $part in
            midi-through) load_modules snd-seq-dummy ;;
            usb) usb=only ;;
            usb-own-port) usb=own-port ;;
            hold) receiving="$receiving hold=0" ;;
            twice) runs=twice ;;
            stop:* | unplug:* | end:*) after=${part%%:*} delay=${part#*:} ;;
            hang:*) after=hang delay=${part#*:} receiving="$receiving pool=8" ;;
            user) user=musician && audio_group "" ;;
            audio-user) user=musician && audio_group musician ;;
        esac
    done
    start_receiver "$dir" "$ports" $receiving
    [ "$after" = hang ] && kill -STOP $receiver_pid
    if [ -n "$usb" ]; then
        usb_plug $usb
        echo "$synth_port" > "$dir/device-port"
        start_synth "$dir"
    fi

    start_tool "" "$@"
    if [ $runs = twice ]; then
        first=$tool_pid
        start_tool .2 "$@"
        finish_tool .2
        tool_pid=$first
    fi
    if [ -n "$after" ]; then
        usleep $((delay * 1000))
        case $after in
            stop) kill -TERM $tool_pid ;;
            unplug) usb_unplug ;;
            end) kill -TERM $receiver_pid ;;
            hang) kill -CONT $receiver_pid ;;
        esac
    fi
    finish_tool ""

    # Give the receiver time to log the last disconnection, then look for clients left behind.
    usleep 200000
    cat /proc/asound/seq/clients > "$dir/clients"
    kill -TERM $receiver_pid 2> /dev/null
    wait $receiver_pid
    if [ -n "$usb" ]; then
        kill -TERM $synth_pid 2> /dev/null
        wait $synth_pid
        usb_unplug
    fi
    [ -e /sys/module/snd_seq_dummy ] && rmmod snd_seq_dummy
}

grep -v -e '^#' -e '^ *$' /scenarios.txt > /tmp/rows
while IFS='|' read -r name setup ports args rest; do
    run_scenario $name $setup $ports "$args"
done < /tmp/rows
exit 0

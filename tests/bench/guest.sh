#!/bin/sh
# guest.sh: the benchmark's guest job: sweep a receiver's port and the USB synthesizer with
# noteoff-sweep and with aplaymidi, several times, and time the tool's start-up with and without RtMidi.
#
# reps=N on the kernel command line is the number of repetitions (5 by default). Each sweep leaves
# /results/AT/PLAYER-INTERVAL-REP/, AT being seq (the receiver's port) or device (the USB
# synthesizer), with start (launch's stamps), events (the receiver's log) and, for the device,
# device (what it received: see tests/vm/guest/synth.cpp); where the kernel cannot make the USB
# synthesizer, /results/no-device says why instead. Each start-up run leaves
# /results/startup/PROGRAM-REPTRY with launch's stamps.
# shellcheck source=../vm/guest/guest-lib.sh
. /guest-lib.sh
reps=${reps:-5}
intervals="0 1 10"
load_modules snd-seq snd-hrtimer

# Writes a type 0 MIDI file of 128 Note Offs 0x80 n 0x28, each INTERVAL ms after the one before
# (1000 ticks per quarter note at 60 beats per minute: one tick is 1 ms).
write_sweep() { # INTERVAL FILE
    delta=$(printf '\\%03o' "$1")
    {
        printf 'MThd\000\000\000\006\000\000\000\001\003\350'
        printf 'MTrk\000\000\002\013'          # 523 bytes follow
        printf '\000\377\121\003\017\102\100'   # tempo: 1000000 us per quarter note
        note=0
        while [ $note -lt 128 ]; do
            # shellcheck disable=SC2059 # the format is the bytes' escapes, for printf to write
            printf "$delta\\200\\$(printf %03o $note)\\050"
            note=$((note + 1))
        done
        printf '\000\377\057\000'               # end of track
    } > "$2"
}

# Runs one player once, started through launch, against a fresh receiver: at the receiver's
# port (AT=seq), or at the USB synthesizer, with the receiver logging only the connection (device).
measure() { # AT PLAYER INTERVAL REP
    dir=/results/$1/$2-$3-$4
    mkdir -p "$dir"
    if [ "$1" = seq ]; then
        start_receiver "$dir" 1
        port=128:0
    else
        start_receiver "$dir" 0
        start_synth "$dir"
        port=$synth_port
    fi
    if [ "$2" = noteoff-sweep ]; then
        launch "$dir/start" noteoff-sweep "$3" > /dev/null 2> "$dir/stderr" < /dev/null
    else
        launch "$dir/start" aplaymidi -p "$port" "/tmp/sweep-$3.mid" > /dev/null 2> "$dir/stderr" < /dev/null
    fi
    echo $? > "$dir/status"
    usleep 100000
    kill -TERM "$receiver_pid"
    wait "$receiver_pid"
    if [ "$1" = device ]; then
        kill -TERM "$synth_pid"
        wait "$synth_pid"
    fi
}

for interval in $intervals; do
    write_sweep "$interval" "/tmp/sweep-$interval.mid"
done
mkdir -p /results/startup
rep=1
while [ $rep -le "$reps" ]; do
    for interval in $intervals; do
        measure seq noteoff-sweep "$interval" $rep
        measure seq aplaymidi "$interval" $rep
    done
    # A kernel without USB gadget drivers has no USB synthesizer (make-image.sh says why).
    if [ -e /no-usb-gadget ]; then
        cp /no-usb-gadget /results/no-device
    else
        # shellcheck disable=SC2119 # without KEEP, so that the device is the only port
        usb_plug
        for interval in $intervals; do
            measure device noteoff-sweep "$interval" $rep
            measure device aplaymidi "$interval" $rep
        done
        usb_unplug
    fi
    # The usage run loads every library and exits at once: with RtMidi, and without, taken in
    # turns ten times, on one CPU: a run that moves between the VM's two CPUs under emulation
    # takes half as long again, or not, and hides a difference of a few ms.
    for try in 0 1 2 3 4 5 6 7 8 9; do
        for program in noteoff-sweep no-rtmidi; do
            taskset 2 launch "/results/startup/$program-$rep$try" $program > /dev/null 2>&1 < /dev/null
        done
    done
    echo "repetition $rep of $reps done"
    rep=$((rep + 1))
done

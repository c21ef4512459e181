#!/bin/sh
# guest.sh: the benchmark's guest job: sweep a receiver's port with noteoff-sweep and with aplaymidi, several times.
#
# reps=N on the kernel command line is the number of repetitions (5 by default). Each run leaves
# /results/PLAYER-INTERVAL-REP/ with start (the receiver's clock when the process started) and
# events (the receiver's log).
. /guest-lib.sh
reps=${reps:-5}
intervals="0 1 10"
modprobe snd-seq
modprobe snd-hrtimer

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
            printf "$delta\\200\\$(printf %03o $note)\\050"
            note=$((note + 1))
        done
        printf '\000\377\057\000'               # end of track
    } > "$2"
}

# Runs one player once, started through launch, against a fresh receiver.
measure() { # PLAYER INTERVAL REP
    dir=/results/$1-$2-$3
    mkdir -p "$dir"
    start_receiver "$dir" 1 || exit 1
    if [ "$1" = noteoff-sweep ]; then
        launch "$dir/start" noteoff-sweep "$2" > /dev/null 2> "$dir/stderr" < /dev/null
    else
        launch "$dir/start" aplaymidi -p 128:0 "/tmp/sweep-$2.mid" > /dev/null 2> "$dir/stderr" < /dev/null
    fi
    echo $? > "$dir/status"
    usleep 100000
    kill -TERM $receiver_pid
    wait $receiver_pid
}

for interval in $intervals; do
    write_sweep "$interval" "/tmp/sweep-$interval.mid"
done
rep=1
while [ $rep -le "$reps" ]; do
    for interval in $intervals; do
        measure noteoff-sweep "$interval" $rep
        measure aplaymidi "$interval" $rep
    done
    echo "repetition $rep of $reps done"
    rep=$((rep + 1))
done

# shellcheck shell=sh disable=SC2034 # it sets variables for the jobs that source it
# guest-lib.sh: helpers that the guest's jobs share; each job sources /guest-lib.sh.
#
# A job ends with status 0 once it has done its work; a step of setting up (a module, a helper
# program, the USB synthesizer) that fails ends it at once through setup_failed, whose one line
# is the last of the job's log: run-vm.sh shows it and fails.

# Ends the job at a step that failed, saying which in one line; within a row of the table, the
# line names the row and its setup words ($row, set by scenarios.sh).
setup_failed() { # WHAT...
    echo "guest: ${row:+row $row: }$*"
    exit 1
}

# Loads kernel modules; the first that does not load ends the job.
load_modules() { # MODULE...
    for module in "$@"; do
        if ! out=$(modprobe "$module" 2>&1); then
            setup_failed "modprobe $module failed: $(echo "$out" | head -n 1)"
        fi
    done
}

# Retries a command every 10 ms until it succeeds; fails after 30 s (a setup step on a loaded
# host, whose VM may stall for seconds). The commands that it retries are the shell's own
# (usleep is one of busybox's too), as under emulation a command that forks and execs, such as
# grep, costs the host so much CPU that a poll made of them keeps a core busy.
wait_until() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -gt 3000 ] && return 1
        usleep 10000
    done
}

# Counts the lines of FILE that match PATTERN (a shell pattern) into $count, the last of them
# into $match; with the shell's own read, which forks nothing.
count_lines() { # FILE PATTERN
    count=0 match=
    [ -r "$1" ] || return 0
    while IFS= read -r line; do
        # shellcheck disable=SC2254 # PATTERN is a shell pattern
        case $line in $2) count=$((count + 1)) match=$line ;; esac
    done < "$1"
}

# True if FILE has a line that matches PATTERN (a shell pattern).
has_line() { # FILE PATTERN
    count_lines "$1" "$2"
    [ $count -gt 0 ]
}

# True once a helper has printed "ready" into LOG, or its process PID has ended without it.
settled() { # LOG PID
    has_line "$1" 'ready*' || ! kill -0 "$2" 2> /dev/null
}

# Waits until a helper program started in the background has printed "ready" into LOG; one that
# ends or hangs without it ends the job, with the first line it wrote on standard error.
await_ready() { # NAME LOG ERRLOG PID
    if ! wait_until settled "$2" "$4" || ! has_line "$2" 'ready*'; then
        setup_failed "$1 did not start: $(head -n 1 "$3" 2> /dev/null)"
    fi
}

# Starts the receiver with ARGS, logging into DIR/events, and waits for its ports to exist;
# $receiver_pid is its process.
start_receiver() { # DIR ARGS...
    logdir=$1
    shift
    receiver "$@" > "$logdir/events" 2> "$logdir/receiver.stderr" < /dev/null &
    receiver_pid=$!
    await_ready receiver "$logdir/events" "$logdir/receiver.stderr" $receiver_pid
}

# Starts reading what the plugged-in USB synthesizer receives, logging into DIR/device, and waits
# until its device is open; $synth_pid is its process.
start_synth() { # DIR
    synth "hw:$synth_card,0" > "$1/device" 2> "$1/device.stderr" < /dev/null &
    synth_pid=$!
    await_ready synth "$1/device" "$1/device.stderr" $synth_pid
}

# The USB synthesizer: a USB MIDI gadget named "Stage Piano" on dummy_hcd's virtual USB controller,
# which the host side's snd-usb-audio drives as it drives a real class-compliant device.
gadget=/sys/kernel/config/usb_gadget/synth

# True once the gadget side's card has its sequencer port, and the host side's one too.
usb_ports_up() {
    [ -e /proc/asound/fmidi ] && has_line /proc/asound/seq/clients '*"Stage Piano"*' &&
        [ -e "/sys/bus/snd_seq/drivers/snd_seq_midi/seq-midi-${synth_card}-0" ]
}

# True once the USB synthesizer's ports and its gadget side's card are gone.
usb_ports_gone() {
    ! has_line /proc/asound/seq/clients '*"Stage Piano"*' && ! [ -e /proc/asound/fmidi ]
}

# Plugs the USB synthesizer in (snd-seq must be loaded) and waits until the host has it, or ends
# the job. The gadget side also gets a sequencer port of its own, which is unbound unless KEEP is
# "own-port", so that the device is the only port. Sets $synth_card (hw:$synth_card,0 reads what
# the device received) and $synth_port (its host-side sequencer port, CLIENT:PORT).
usb_plug() { # [KEEP]
    load_modules configfs dummy_hcd libcomposite usb_f_midi snd-usb-audio snd-seq-midi
    if ! [ -d $gadget ]; then
        mount -t configfs none /sys/kernel/config
        mkdir $gadget $gadget/strings/0x409 $gadget/configs/c.1 $gadget/functions/midi.synth
        echo 0x1209 > $gadget/idVendor # the vendor and product ids set aside for testing
        echo 0x0001 > $gadget/idProduct
        echo "Stage Piano" > $gadget/strings/0x409/product
        ln -s $gadget/functions/midi.synth $gadget/configs/c.1/
    fi
    echo dummy_udc.0 > $gadget/UDC
    wait_until test -e /proc/asound/fmidi || setup_failed "the USB synthesizer's gadget side has no MIDI card"
    synth_card=$(readlink /proc/asound/fmidi)
    synth_card=${synth_card#card}
    wait_until usb_ports_up || setup_failed "the USB synthesizer has no sequencer port"
    synth_port=$(sed -n 's/^Client *\([0-9]*\) : "Stage Piano".*/\1:0/p' /proc/asound/seq/clients)
    if [ "$1" != own-port ]; then
        echo "seq-midi-${synth_card}-0" > /sys/bus/snd_seq/drivers/snd_seq_midi/unbind
        # (The gadget side's card, and so its client, is named "f_midi".)
        ! has_line /proc/asound/seq/clients '*"f_midi"*' || setup_failed "the USB synthesizer's gadget side still has its sequencer port"
    fi
}

# Unplugs the USB synthesizer and waits until its ports are gone, or ends the job.
usb_unplug() {
    [ -z "$(cat $gadget/UDC)" ] || echo > $gadget/UDC
    wait_until usb_ports_gone ||
        setup_failed "the USB synthesizer did not go away"
}

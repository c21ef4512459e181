#!/bin/sh
# scenarios.sh: run every scenario of /scenarios.txt against the guest's real sequencer and keep what each produced.
#
# tool=PATH on the kernel command line names the build under test, and pass=plain or
# pass=sanitized which pass this is (a row whose setup has "as:ROW" runs in the first alone). For
# each scenario NAME,
# /results/NAME/ gets the tool's stdout, stderr and status (with ".2" for a second run at once),
# the receiver's log (events), what the USB synthesizer received (device) and its port
# (device-port), and /proc/asound/seq/clients once the tool has ended (clients), or why it could
# not run here (skipped: a USB synthesizer where the kernel has no USB gadget); with FluidSynth,
# its recording (synth.wav), its shell's output (fluidsynth.out, .err) and the times of what was
# played (synth.log, see play_synth); with a sound server, its programs' output (such as
# pipewire.out, .err) and the sequencer's clients and ports as the tool started (aconnect-o,
# aconnect-l, clients-before; see list_ports). /results/rows.cost says what each row cost.
PATH="$(dirname "${tool:?tool=PATH is missing}"):$PATH:/usr/bin" || exit 1 # (/usr/bin: the sound servers)
export PATH
. /guest-lib.sh
# The synthesizers' and sound servers' table (see start_server).
servers_table=/servers.txt
# shellcheck source=../../../lib/servers.sh
. /servers.sh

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
        # shellcheck disable=SC2016 # $0 and $@ are for the user's shell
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

# The guest's monotonic clock in microseconds into $now, the clock of the kernel's timers (the
# third line of /proc/timer_list is "now at NANOSECONDS nsecs"). Set rather than printed: $(...)
# forks a shell, which costs the host dearly under emulation, and the FluidSynth rows' polls
# read the clock every 50 ms.
now_us() {
    { read -r _ && read -r _ && read -r _ _ ns _; } < /proc/timer_list
    now=${ns%???}
}

# Starts FluidSynth with the choir (program 52 of the General MIDI soundfont, which sounds from
# key 0 to key 127 for as long as a key is held) on channels 1 and 2, no reverb or chorus (which
# would leave a tail), recording what it plays into DIR/synth.wav at 48 kHz in 10 ms periods,
# and its sequencer port "Synth input port (test:0)"; its shell reads fd 3, and what it prints
# goes to DIR/fluidsynth.out, which fd 4 reads (see answered). Waits for its port.
start_fluidsynth() { # DIR
    rm -f /tmp/fluid.in
    mkfifo /tmp/fluid.in
    : > "$1/fluidsynth.out"
    exec 4< "$1/fluidsynth.out"
    SDL_AUDIODRIVER=dummy HOME=/tmp fluidsynth -a file -m alsa_seq -R 0 -C 0 -r 48000 -z 480 -g 1 \
        -o audio.file.name="$1/synth.wav" -o midi.alsa_seq.id=test -o shell.prompt= \
        /TimGM6mb.sf2 < /tmp/fluid.in >> "$1/fluidsynth.out" 2> "$1/fluidsynth.err" &
    fluid_pid=$!
    exec 3> /tmp/fluid.in
    asked=0 answers=0 partial=
    # shellcheck disable=SC2015 # either step that fails is fluidsynth's failure to start
    voices 2> /dev/null && grep -q '"FLUID Synth (test)"' /proc/asound/seq/clients ||
        setup_failed "fluidsynth did not start: $(grep -v '^ALSA lib' "$1/fluidsynth.err" | head -n 1)"
    fluid prog 0 52
    fluid prog 1 52
}

# Sends one command to FluidSynth's shell.
fluid() { # COMMAND...
    echo "$*" >&3
}

# True once FluidSynth's shell has given its Nth voice count, the last in $match. It reads on
# from where it stopped, through fd 4, keeping a line not ended yet for the next call: the shell
# reads a byte a system call, and the file grows through the row, which polls it every 10 ms.
# shellcheck disable=SC2317,SC2329 # called through wait_until
answered() { # N
    while IFS= read -r line <&4; do
        line=$partial$line partial=
        case $line in 'voice_count: '*) answers=$((answers + 1)) match=$line ;; esac
    done
    partial=$partial$line
    [ "$answers" -ge "$1" ]
}

# Asks FluidSynth how many voices sound (those in their release too) into $voices.
voices() {
    asked=$((asked + 1))
    fluid voice_count
    wait_until answered $asked || { echo "guest: fluidsynth gave no voice count" >&2; return 1; }
    voices=${match#voice_count: }
}

# Starts the player (tests/vm/guest/player.cpp), the keyboard of a synthesizer that start_server
# started (a row of /servers.txt with a release): connected to its client's first port, reading
# fd 3, its output in DIR/player.out and .err. Waits until it is ready for notes.
start_player() { # DIR
    number=
    while IFS= read -r line; do
        case $line in
        "Client "*": \""$server_client\"*) number=${line#Client } number=${number%% :*} ;;
        esac
    done < /proc/asound/seq/clients
    rm -f /tmp/player.in
    mkfifo /tmp/player.in
    player "$number:0" < /tmp/player.in > "$1/player.out" 2> "$1/player.err" &
    player_pid=$!
    exec 3> /tmp/player.in
    if ! wait_until logged "$1/player.out" ready $player_pid || ! has_line "$1/player.out" ready; then
        setup_failed "the player did not connect to $server_client ($number:0): $(head -n 1 "$1/player.err")"
    fi
}

# Holds a note (CHANNEL/KEY) on the row's synthesizer: FluidSynth's shell, or the player.
note_on() { # CHANNEL/KEY
    if [ "$synth" = fluidsynth ]; then
        fluid noteon $((${1%/*} - 1)) "${1#*/}" 127
    else
        echo "on ${1%/*} ${1#*/} 127" >&3
    fi
}

# Ends a note held alone, so that the next one starts in silence: FluidSynth's is cut off at once
# (All Sound Off), another synthesizer's released (some ignore All Sound Off: Yoshimi) and its
# release waited for.
note_cut() { # CHANNEL/KEY
    if [ "$synth" = fluidsynth ]; then
        fluid cc $((${1%/*} - 1)) 120 0
        usleep 50000
    else
        echo "off ${1%/*} ${1#*/}" >&3
        usleep $(((server_release + 100) * 1000))
    fi
}

# The voices that sound (those in their release too) into $voices: FluidSynth's count, or "-"
# for a synthesizer that gives none.
count_voices() {
    voices=-
    [ "$synth" != fluidsynth ] || voices || setup_failed "fluidsynth stopped answering"
}

# Plays the held notes (CHANNEL/NOTE, comma-separated, channels counted from 1) for the tool,
# writing each step's time (us) into DIR/synth.log: first each note alone for 200 ms ("solo NOTE
# START END VOICES"), ended (note_cut) so that the next one starts in silence; then, with the
# sustain pedal of channel 1 down if PEDAL is "pedal", all of them ("chord TIME VOICES", after
# 1.2 s), which sound on while the tool runs. VOICES is "-" where the synthesizer counts none.
# FluidSynth's chord time is taken once its shell has answered after its notes, when it has
# played them: a guest that the host stalls reads the commands late, and the chord then starts
# late in the recording.
play_synth() { # NOTES PEDAL
    for held in $(echo "$1" | tr , ' '); do
        now_us
        start=$now
        note_on "$held"
        usleep 200000
        count_voices
        now_us
        echo "solo $held $start $now $voices" >> "$dir/synth.log"
        note_cut "$held"
    done
    [ "$2" = pedal ] && fluid cc 0 64 127
    for held in $(echo "$1" | tr , ' '); do
        note_on "$held"
    done
    count_voices
    now_us
    start=$now
    usleep 1200000
    count_voices
    echo "chord $start $voices" >> "$dir/synth.log"
}

# The voices that the row's events column (EVENTS) expects to sound on once the tool has ended,
# into $expected: none for synth-silent; for synth-sounding:NOTES, as many as NOTES had alone
# (synth.log's solo lines; "all": every held note).
expected_voices() { # EVENTS
    expected=0
    case $1 in
    synth-sounding:*) ;;
    *) return 0 ;;
    esac
    which=${1#synth-sounding:}
    which=${which%%@*}
    while read -r kind held _ _ count; do
        [ "$kind" = solo ] || continue
        case ",$which," in
        *",$held,"* | ,all,) expected=$((expected + count)) ;;
        esac
    done < "$dir/synth.log"
}

# After the tool's run: for FluidSynth, waits until its voices have ended, or for a row whose
# notes sound on (EVENTS), until they are as many as it expects and 1.6 s have passed (the
# soundfont's release of these notes takes 1.27 s), or for 20 s at most, as "released TIME
# VOICES": a FluidSynth slower than real time, as armel's is, counts its voices on until it has
# played their release, which on a loaded host took armel's over 5.7 s (12 voices of 12 still
# counted then); for another synthesizer, its release (/servers.txt) and 500 ms more, for a guest
# that the host stalls. Records 0.5 s more ("quit TIME") and ends the recording: FluidSynth, which
# completes its header as it quits, or the player and, 300 ms later, arecord, which start_server
# started.
release_synth() { # EVENTS
    if [ "$synth" = fluidsynth ]; then
        expected_voices "$1"
        now_us
        settled=$((now + 1600000))
        deadline=$((now + 20000000)) # (the guest's clock is well below 2^31 us)
        while voices && [ "$voices" -gt 0 ] && now_us && [ "$now" -lt "$deadline" ]; do
            [ "$voices" -ne "$expected" ] || [ "$now" -lt "$settled" ] || break
            usleep 50000
        done
    else
        usleep $(((server_release + 500) * 1000))
        voices=-
    fi
    now_us
    echo "released $now $voices" >> "$dir/synth.log"
    usleep 500000
    now_us
    echo "quit $now" >> "$dir/synth.log"
    if [ "$synth" = fluidsynth ]; then
        fluid quit
        exec 3>&-
        wait "$fluid_pid"
        exec 4<&-
    else
        # (the synthesizer's sound reaches the card up to its buffer late, which arecord records)
        exec 3>&-
        wait "$player_pid"
        usleep 300000
        kill -TERM "$record_pid"
        wait "$record_pid"
    fi
}

# The guest's CPU time so far (user, system and interrupts, in the kernel's ticks of 10 ms) into
# $busy, from the first line of /proc/stat, which the shell reads itself.
guest_busy() {
    read -r _ cpu_user cpu_nice cpu_system _ _ cpu_irq cpu_softirq _ < /proc/stat
    busy=$((cpu_user + cpu_nice + cpu_system + cpu_irq + cpu_softirq))
}

# True once /proc/asound/seq/clients lists a client named NAME (a shell pattern), or the
# process PID has ended.
# shellcheck disable=SC2317,SC2329 # called through wait_until
client_listed() { # NAME PID
    has_line /proc/asound/seq/clients "Client * : \"$1\"*" || ! kill -0 "$2" 2> /dev/null
}

# Waits until the server's process PID has made its sequencer client NAME, or ends the job with
# the first line of its standard error (in ERRLOG) that is not ALSA's.
await_client() { # WHAT NAME PID ERRLOG
    if ! wait_until client_listed "$2" "$3" || ! has_line /proc/asound/seq/clients "Client * : \"$2\"*"; then
        setup_failed "$1 made no sequencer client \"$2\": $(grep -v '^ALSA lib' "$4" | head -n 1)"
    fi
}

# True once FILE has a line.
# shellcheck disable=SC2317,SC2329 # called through wait_until
written() { # FILE
    [ -s "$1" ]
}

# Starts the synthesizer or sound server of a setup word (a row of /servers.txt) as a desktop
# runs it: first where its sound goes (its sound column), then its start command, each program's
# output in DIR/PROGRAM.out and .err; waits for the line that it prints once ready, and for its
# sequencer client. $server_pids are its processes, ended by stop_servers.
#   jack      jackd with its dummy driver (no sound card)
#   pipewire  the session's bus (dbus-daemon --session) and PipeWire with Debian's configuration,
#             in the session's own XDG_RUNTIME_DIR and bus, as a login gives them, which the start
#             command gets too (WirePlumber, whose ALSA monitor starts the MIDI bridge)
#   aloop     the loopback card snd-aloop, its capture side recorded into DIR/synth.wav by
#             arecord ($record_pid, which release_synth ends), ALSA's default device its playback side
start_server() { # WORD DIR
    server_row "$1" || setup_failed "/servers.txt has no row $1"
    session=
    case $server_sound in
    jack)
        mkdir -p /dev/shm
        has_line /proc/mounts "* /dev/shm *" || mount -t tmpfs shm /dev/shm
        server_program "$2" "jackd -d dummy -r 48000 -p 1024"
        # A JACK client that finds no server yet ends at once, so the start waits for its socket.
        wait_until test -e /dev/shm/jack_default_0_0 || setup_failed "jackd did not start: $(head -n 1 "$2/jackd.err")"
        ;;
    pipewire)
        runtime=/tmp/runtime
        rm -rf $runtime /tmp/bus.address
        mkdir -m 700 $runtime
        # libdbus wants the machine's id, which an initramfs has none of; WirePlumber's logind
        # plugin watches logind's state folders, which a systemd login has, and WirePlumber
        # ends where they are missing: they are there, empty.
        [ -s /etc/machine-id ] || echo 5eed0f5ee4d0a11ce5eed0f5ee4d0a11 > /etc/machine-id
        mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users /run/systemd/machines
        dbus-daemon --session --nofork --nopidfile --print-address=3 3> /tmp/bus.address \
            > "$2/dbus.out" 2> "$2/dbus.err" < /dev/null &
        server_pids=$!
        wait_until written /tmp/bus.address || setup_failed "dbus-daemon gave no address: $(head -n 1 "$2/dbus.err")"
        read -r bus < /tmp/bus.address
        session="XDG_RUNTIME_DIR=$runtime DBUS_SESSION_BUS_ADDRESS=$bus"
        server_program "$2" pipewire
        wait_until test -S $runtime/pipewire-0 || setup_failed "pipewire did not start: $(head -n 1 "$2/pipewire.err")"
        ;;
    aloop)
        load_modules snd-aloop
        # The recording first, which fixes the card's format; ALSA's default device, which the
        # synthesizer plays into, converts to it.
        echo 'pcm.!default { type plug slave.pcm "hw:Loopback,0,0" }' > /tmp/.asoundrc
        arecord -D plughw:Loopback,1,0 -f S16_LE -c 2 -r 48000 -t wav "$2/synth.wav" \
            > "$2/arecord.out" 2> "$2/arecord.err" < /dev/null &
        record_pid=$!
        server_pids=$record_pid
        ;;
    esac
    server_program "$2" "$server_start"
    if [ -n "$server_ready" ] && { ! wait_until logged "$2/$program.out" "$server_ready" $server_pid ||
        ! has_line "$2/$program.out" "$server_ready"; }; then
        setup_failed "$program did not start: $(grep -v '^ALSA lib' "$2/$program.err" | head -n 1)"
    fi
    await_client "$program" "$server_client" $server_pid "$2/$program.err"
}

# Starts COMMAND (a command line, which may begin with NAME=VALUE words) in the background as
# start_server's programs run: with HOME=/tmp and the session's variables, through env, which
# execs it in the same process; its output in DIR/PROGRAM.out and .err. $program is its
# program's name, $server_pid its process, which $server_pids gets too.
server_program() { # DIR COMMAND
    # shellcheck disable=SC2086 # the command's words
    for program in $2; do
        case $program in *=*) ;; *) break ;; esac
    done
    program=${program##*/}
    eval "exec env HOME=/tmp $session $2" > "$1/$program.out" 2> "$1/$program.err" < /dev/null &
    server_pid=$!
    server_pids="$server_pids $server_pid"
}

# Ends the servers that start_server started, the last started first.
stop_servers() {
    for pid in $server_pids; do
        stopping="$pid $stopping"
    done
    for pid in $stopping; do
        kill -TERM "$pid" 2> /dev/null
        wait "$pid"
    done
    server_pids= stopping=
}

# Keeps the sequencer's clients and ports as the tool will find them: aconnect -l's listing,
# aconnect -o's (the ports that take MIDI data, which the tool counts), and the kernel's own.
list_ports() { # DIR
    aconnect -l > "$1/aconnect-l" 2>&1
    aconnect -o > "$1/aconnect-o" 2>&1
    cat /proc/asound/seq/clients > "$1/clients-before"
}

# Lets the audio group, and only it, use the sequencer; GROUP_MEMBERS are in that group.
audio_group() { # GROUP_MEMBERS
    echo "root:x:0:
audio:x:29:$1
musician:x:1000:" > /etc/group
    chgrp audio /dev/snd/seq
    chmod 660 /dev/snd/seq
}

# True once LOG has a line that matches PATTERN (a shell pattern), or the tool (PID) has ended.
# shellcheck disable=SC2317,SC2329 # called through wait_until
logged() { # LOG PATTERN PID
    has_line "$1" "$2" || ! kill -0 "$3" 2> /dev/null
}

# True if /proc/asound/seq/clients lists port PORT of client CLIENT (its number, or its name);
# with LINE (a shell pattern), if the port's line or one of its own (a connection) matches it.
# With the shell's own read, as has_line.
seq_port() { # CLIENT PORT [LINE]
    at=
    while IFS= read -r line; do
        number=${line%% :*}
        number=${number##* }
        case $line in
        Client*)
            at=
            case $line in *": \"$1\" "*) at=client ;; esac
            [ "$number" != "$1" ] || at=client
            ;;
        "  Port"*)
            [ -z "$at" ] || at=client
            [ "$at" != client ] || [ "$number" != "$2" ] || at=port
            ;;
        esac
        # shellcheck disable=SC2254 # LINE is a pattern
        [ "$at" != port ] || case $line in ${3-*}) return 0 ;; esac
    done < /proc/asound/seq/clients
    return 1
}

# Runs one scenario: NAME SETUP PORTS ARGS EVENTS (ARGS as shell words, EVENTS the row's events
# column). SETUP is one or more parts joined by "+"; the table's header says what each does.
run_scenario() {
    name=$1 setup=$2 ports=$3 events=$5
    # A row of the plain pass alone (the setup word as:ROW) is not run in the sanitized one.
    # shellcheck disable=SC2154 # pass=, as tool=, comes from the kernel's command line (init.sh)
    case +$setup+ in
    *+as:*) [ "$pass" = plain ] || return 0 ;;
    esac
    eval "set -- $4"
    dir=/results/$name
    mkdir -p "$dir"
    echo "scenario $name"
    # shellcheck disable=SC2034 # setup_failed (guest-lib.sh) names the row
    row="$name, setup $setup"

    if [ "$setup" = no-sequencer ]; then
        sequencer off
        [ ! -e /dev/snd/seq ] || setup_failed "/dev/snd/seq is still there after snd-seq was unloaded"
        start_tool "" "$@"
        finish_tool ""
        return
    fi

    # A kernel without USB gadget drivers cannot make the USB synthesizer (make-image.sh says why).
    case +$setup+ in
    *+usb+* | *+usb-own-port+*)
        if [ -e /no-usb-gadget ]; then
            echo "$(cat /no-usb-gadget), so the USB synthesizer cannot be made" > "$dir/skipped"
            return
        fi
        ;;
    esac

    sequencer on
    receiving= user= runs=once usb= after= delay= synth= notes= pedal= server=
    for part in $(echo "$setup" | tr + ' '); do
        case $part in
            midi-through) load_modules snd-seq-dummy ;;
            usb) usb=only ;;
            usb-own-port) usb=own-port ;;
            hold) receiving="$receiving hold=0" ;;
            twice) runs=twice ;;
            stop:* | unplug:* | end:*) after=${part%%:*} delay=${part#*:} ;;
            hang:*) after=hang delay=${part#*:} receiving="$receiving pool=8" ;;
            stall:*) after=stall delay=${part#*:} ;;
            user) user=musician && audio_group "" ;;
            audio-user) user=musician && audio_group musician ;;
            fluidsynth) synth=fluidsynth ;;
            notes:*) notes=${part#notes:} ;;
            pedal) pedal=pedal ;;
            *) ! server_row "$part" || server=$part ;;
        esac
    done
    # shellcheck disable=SC2086 # the receiver's options, one word each
    start_receiver "$dir" "$ports" $receiving
    # Its ports are made in order, so the last one stands for all. A hold that the kernel lists
    # as exclusive ("[ex]") is one that refuses a second connection.
    last=$((ports - 1))
    [ "$ports" -eq 0 ] || seq_port receiver $last "*\"in-$last\"*" || setup_failed "the receiver has no port in-$last"
    case +$setup+ in
    *+hold+*) seq_port receiver 0 '*Connected From: *ex]' ||
        setup_failed "the receiver's hold on its port 0 is not exclusive (no [ex] in /proc/asound/seq/clients), so a second connection is not refused" ;;
    esac
    # The server first, as a desktop starts it at login, before the user's synthesizer.
    [ -z "$server" ] || start_server "$server" "$dir"
    # Notes without FluidSynth are the server's own, a synthesizer that the player plays.
    if [ -n "$notes" ] && [ -z "$synth" ]; then
        [ -n "$server_release" ] || setup_failed "$name holds notes, but neither FluidSynth nor a synthesizer with a release (/servers.txt) plays them"
        synth=player
        start_player "$dir"
    fi
    [ "$synth" != fluidsynth ] || start_fluidsynth "$dir"
    [ -z "$synth" ] || play_synth "$notes" "$pedal"

    [ "$after" = hang ] && kill -STOP $receiver_pid
    if [ -n "$usb" ]; then
        usb_plug $usb
        echo "$synth_port" > "$dir/device-port"
        start_synth "$dir"
    fi

    # The port that the row's events name is there as the tool starts: the USB synthesizer's
    # (@device), a server's or synthesizer's (@CLIENT:PORT), or the receiver's (@P), one of the
    # ports that its check above has shown.
    named=${events#*@}
    case $events in
    *@device) named=$synth_port ;;
    *@none | "$named") named= ;;
    *@*:*) ;;
    *)
        [ "$named" -lt "$ports" ] || setup_failed "the row names port $named of the receiver, which has $ports ports"
        named=
        ;;
    esac
    [ -z "$named" ] || seq_port "${named%:*}" "${named#*:}" ||
        setup_failed "the port that the row names, $named, is not in /proc/asound/seq/clients"
    [ -z "$server" ] || list_ports "$dir"
    if [ -n "$synth" ]; then
        now_us
        echo "tool-start $now" >> "$dir/synth.log"
    fi
    start_tool "" "$@"
    # (at once, while the tool is still loading its libraries, long before its connection)
    [ "$after" != stall ] || kill -STOP "$server_pid"
    if [ $runs = twice ]; then
        first=$tool_pid
        start_tool .2 "$@"
        finish_tool .2
        tool_pid=$first
    fi
    if [ -n "$after" ]; then
        # The delay counts from the tool's connection to the receiver (stop, end) or from the first
        # Note Off at the device (unplug), so that the tool is where the row wants it then however
        # long it took to start (the sanitized build is slow to start on a loaded host), or from
        # the tool's port (stall), which it connects as it makes it; hang counts from the start,
        # as the hung receiver logs nothing.
        case $after in
            unplug) wait_until logged "$dir/device" '[0-9]* 80 *' $tool_pid ;;
            stop | end) wait_until logged "$dir/events" '* connect *' $tool_pid ;;
            stall) wait_until has_line /proc/asound/seq/clients '*"RtMidi Output"*' ;;
        esac
        usleep $((delay * 1000))
        case $after in
            stop) kill -TERM $tool_pid ;;
            unplug) usb_unplug ;;
            end) kill -TERM $receiver_pid ;;
            hang) kill -CONT $receiver_pid ;;
            stall) kill -CONT "$server_pid" ;;
        esac
    fi
    finish_tool ""
    if [ -n "$synth" ]; then
        now_us
        echo "tool-end $now" >> "$dir/synth.log"
        release_synth "$events"
    fi

    # Give the receiver time to log the last disconnection, then look for clients left behind.
    usleep 200000
    cat /proc/asound/seq/clients > "$dir/clients"
    kill -TERM "$receiver_pid" 2> /dev/null
    wait "$receiver_pid"
    stop_servers
    if [ -n "$usb" ]; then
        kill -TERM "$synth_pid" 2> /dev/null
        wait "$synth_pid"
        usb_unplug
    fi
    [ -e /sys/module/snd_seq_dummy ] && rmmod snd_seq_dummy
}

# With AddressSanitizer (the sanitized build), help=1 makes it list its flags as it starts, which
# shows that it does in this VM (vm.sanitized.address); the plain build prints its usage.
ASAN_OPTIONS=help=1 noteoff-sweep > /results/asan-help 2>&1 < /dev/null

grep -v -e '^#' -e '^ *$' /scenarios.txt > /tmp/rows
# Each row's cost, as "NAME CPU-MS CLOCK-MS" in /results/rows.cost: the guest's CPU time through
# the row and its length on the guest's clock (run-vm.sh names the costliest).
while IFS='|' read -r name setup ports args _ _ _ events _; do
    guest_busy
    busy_before=$busy
    now_us
    row_start=$now
    # shellcheck disable=SC2086 # each column's words, without the table's padding
    run_scenario $name $setup $ports "$args" $events
    guest_busy
    now_us
    echo "$name $(((busy - busy_before) * 10)) $(((now - row_start) / 1000))" >> /results/rows.cost
done < /tmp/rows
exit 0

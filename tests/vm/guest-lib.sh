# guest-lib.sh: helpers that the guest's jobs share; each job sources /guest-lib.sh.

# Retries a command every 10 ms until it succeeds; fails after 10 s.
wait_until() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -gt 1000 ] && return 1
        usleep 10000
    done
}

# True once the receiver has printed "ready" into LOG, or has ended without it.
receiver_settled() { # LOG
    grep -qs '^ready' "$1" || ! kill -0 $receiver_pid 2> /dev/null
}

# Starts the receiver with ARGS, logging into DIR/events, and waits for its ports to exist;
# $receiver_pid is its process.
start_receiver() { # DIR ARGS...
    log=$1/events
    err=$1/receiver.stderr
    shift
    receiver "$@" > "$log" 2> "$err" < /dev/null &
    receiver_pid=$!
    if ! wait_until receiver_settled "$log" || ! grep -qs '^ready' "$log"; then
        echo "receiver did not start"
        return 1
    fi
}

# shellcheck shell=sh
# namespace.sh: sourced by the scripts that run a command in a mount and a PID namespace of its own
# (maint/in-debian.sh, maint/apt-check.sh), so that a run that is stopped ends whole: its
# processes (ctest, qemu, dpkg) and its mounts with it.
#
# Usage: . lib/namespace.sh; in_namespace SCRIPT [ARG...]
# Runs the shell script SCRIPT (as sh -c SCRIPT sh ARG...) in new mount and PID namespaces, with
# this shell's standard input, and returns its status. A namespace's first process ignores every
# signal that it has no handler for, and unshare ignores SIGINT and SIGTERM while it waits for it,
# so neither would end on a signal from outside: here the first process is a shell with handlers
# that runs SCRIPT as its child, and INT, TERM or HUP to this shell is passed on to it. It then
# exits, the kernel kills every process left in the namespace, and the mounts go with it; this
# shell waits for that, and exits with 128 and the signal's number. unshare's --kill-child ends
# the namespace too where unshare itself is killed.
in_namespace() { # SCRIPT [ARG...]
    # An asynchronous command's standard input would be /dev/null: fd 3 carries this one's, where
    # there is one.
    if [ -e /proc/self/fd/0 ]; then exec 3<&0; else exec 3< /dev/null; fi
    # shellcheck disable=SC2016 # the script of the namespace's shell, which expands it there
    unshare --mount --propagation private --pid --fork --kill-child sh -c '
        trap "exit 129" HUP
        trap "exit 130" INT
        trap "exit 143" TERM
        script=$1
        shift
        exec 3<&0
        sh -c "$script" sh "$@" <&3 3<&- &
        wait $!' sh "$@" <&3 3<&- &
    namespace_unshare=$!
    exec 3<&-
    trap 'namespace_stop HUP 129' HUP
    trap 'namespace_stop INT 130' INT
    trap 'namespace_stop TERM 143' TERM
    namespace_status=0
    wait $namespace_unshare || namespace_status=$?
    trap - HUP INT TERM
    return $namespace_status
}

# Passes SIGNAL on to the namespace's first process, waits for unshare to end, and exits STATUS.
namespace_stop() { # SIGNAL STATUS
    # shellcheck disable=SC2013 # the file is a list of process numbers
    for first in $(cat "/proc/$namespace_unshare/task/$namespace_unshare/children" 2> /dev/null); do
        kill -s "$1" "$first" 2> /dev/null
    done
    wait "$namespace_unshare"
    exit "$2"
}

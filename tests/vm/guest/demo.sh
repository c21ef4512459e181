#!/bin/sh
# demo.sh: run noteoff-sweep in the guest against a port watched by aseqdump, and show both sides.
#
# arg=INTERVAL on the kernel command line is the tool's argument; without it the tool gets none.
# The tool's exit status goes to /results/tool.status too, for the host to exit with.
. /guest-lib.sh
load_modules snd-seq
aseqdump > /tmp/aseqdump.txt 2>&1 < /dev/null &
dump=$!
# aseqdump's own output reaches the file only when it ends, so wait for its client instead.
wait_until has_line /proc/asound/seq/clients '*"aseqdump"*' ||
    setup_failed "aseqdump did not start: $(head -n 1 /tmp/aseqdump.txt)"

echo "\$ noteoff-sweep${arg+ $arg}"
if [ -n "${arg+set}" ]; then
    noteoff-sweep "$arg" < /dev/null
else
    noteoff-sweep < /dev/null
fi
status=$?
echo "(exit status $status)"
echo $status > /results/tool.status

usleep 200000
kill $dump
wait $dump 2> /dev/null
echo
echo "What aseqdump's port received:"
cat /tmp/aseqdump.txt

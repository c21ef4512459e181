#!/bin/sh
# demo.sh: run noteoff-sweep in the guest against a port watched by aseqdump, and show both sides.
#
# arg=INTERVAL on the kernel command line is the tool's argument; without it the tool gets none.
modprobe snd-seq
aseqdump > /tmp/aseqdump.txt 2>&1 < /dev/null &
dump=$!
# aseqdump's own output reaches the file only when it ends, so wait for its client instead.
tries=0
until grep -q '"aseqdump"' /proc/asound/seq/clients; do
    tries=$((tries + 1))
    if [ $tries -gt 1000 ]; then
        echo "aseqdump did not start"
        exit 1
    fi
    usleep 10000
done

echo "\$ noteoff-sweep${arg+ $arg}"
if [ -n "${arg+set}" ]; then
    noteoff-sweep "$arg" < /dev/null
else
    noteoff-sweep < /dev/null
fi
echo "(exit status $?)"

usleep 200000
kill $dump
wait $dump 2> /dev/null
echo
echo "What aseqdump's port received:"
cat /tmp/aseqdump.txt

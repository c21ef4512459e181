#!/bin/sh
# init: the test VM's first process; runs the job named on the kernel command line and powers off.
#
# Kernel command line: job=NAME (runs /NAME.sh), and any words for the job, such as tool=PATH.
# The job writes into /results, its output into /results/job.log and its exit status into
# /results/job.status; that folder goes to the host as a tar stream on the second serial port.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /results

for word in $(cat /proc/cmdline); do
    case $word in
        job=* | tool=* | arg=* | reps=*) export "$word" ;;
    esac
done

echo "guest: running job $job"
"/$job.sh" > /results/job.log 2>&1
echo $? > /results/job.status
cat /results/job.log

stty -F /dev/ttyS1 raw -echo
tar -c -C /results . > /dev/ttyS1
sync
poweroff -f

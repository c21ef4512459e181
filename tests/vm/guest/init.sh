#!/bin/sh
# init: the test VM's first process; runs the job named on the kernel command line and powers off.
#
# Kernel command line: job=NAME (runs /NAME.sh), and any words for the job, such as tool=PATH
# and pass=plain;
# job_timeout=SECONDS bounds the job (600 by default).
# The job writes into /results, its output into /results/job.log and its exit status into
# /results/job.status; that folder goes to the host as a tar stream on the second serial port, or
# onto the disk that results=DEVICE names (vda: a virtio disk), once it has loaded the disk's
# drivers that results_modules=MODULE,... names.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /results

# shellcheck disable=SC2013,SC2163 # the command line's words, each NAME=VALUE to export as it is
for word in $(cat /proc/cmdline); do
    case $word in
        job=* | tool=* | pass=* | arg=* | reps=* | results=* | results_modules=* | job_timeout=*) export "$word" ;;
    esac
done

# shellcheck disable=SC2154 # job=, from the kernel's command line
echo "guest: running job $job"
# Bounded, so that a job that hangs still sends what it did, ending with a line that says so.
timeout -s KILL "${job_timeout:-600}" "/$job.sh" > /results/job.log 2>&1
status=$?
[ $status -ne 137 ] || echo "guest: the job did not end within ${job_timeout:-600} s" >> /results/job.log
echo $status > /results/job.status
cat /results/job.log

results=${results:-ttyS1}
if [ "$results" = ttyS1 ]; then
    stty -F /dev/ttyS1 raw -echo
else
    # shellcheck disable=SC2154 # results_modules=, from the kernel's command line
    for module in $(echo "$results_modules" | tr , ' '); do
        modprobe "$module"
    done
    tries=0
    until [ -b "/dev/$results" ] || [ $tries -gt 500 ]; do
        tries=$((tries + 1))
        usleep 10000
    done
fi
tar -c -C /results . > "/dev/$results"
sync
poweroff -f

#!/bin/sh
# run-vm.sh: build the test VM, boot it once under qemu, and unpack what its job left in /results.
#
# Usage: run-vm.sh RESULTS "WORD..." [servers] DEST=SOURCE...
# The WORDs go on the guest kernel's command line (job=NAME picks /NAME.sh); the DEST=SOURCE files
# go into the image (see make-image.sh), beside init.sh and the jobs' helpers in guest-lib.sh.
# "servers" puts the synthesizers and sound servers of tests/servers.txt in too (make-image.sh).
# Exits 77, leaving RESULTS/skipped, where no VM can run here (1 in a strict run, see
# lib/skip.sh), and 1 where the guest could not do its job: its kernel oopsed, panicked or hit a
# BUG (tests/vm/host/guest-oops.sh names it), the VM did not finish in time, or a step of the job
# failed, which the job's last line names. RESULTS/cost.log says what the image
# and the VM took of this machine's time and CPU.
# TARGET_ARCH (this machine's architecture by default) is the VM's: see make-image.sh.
# VM_TIMEOUT bounds the VM's run, in seconds (840 by default, within CTest's 900 for a test);
# the guest's job is bounded 60 s before that, so that its results still come out. VM_CPUS is the
# VM's number of CPUs: 1 by default, at most lib/arch.sh's cpus for the machine.
set -eu
here=$(dirname "$0")
arch=${TARGET_ARCH:-}
. "$here/../../../lib/arch.sh"
. "$here/../../../lib/skip.sh"
vm_timeout=${VM_TIMEOUT:-840}
results=$1
words=$2
shift 2

rm -rf "$results"
mkdir -p "$results"
if ! command -v $qemu > /dev/null || { [ -z "$foreign" ] && ! ls /boot/vmlinu[xz]-* > /dev/null 2>&1; }; then
    missing="$qemu or a kernel in /boot is missing: run scripts/setup.sh"
    if strict_run; then
        echo "run-vm.sh: cannot run, and this run is strict: $missing" >&2
        exit 1
    fi
    echo "skipped: $missing" > "$results/skipped"
    cat "$results/skipped" >&2
    exit 77
fi

. "$here/../../../lib/cost.sh"
cost_start
"$here/make-image.sh" "$results/image" "init=$here/../guest/init.sh" "guest-lib.sh=$here/../guest/guest-lib.sh" "$@"

# Software emulation: KVM is not used, as it may be missing or hang. The kernel console goes to
# console.log; the guest sends its results as a tar stream on the second serial port, or (see
# lib/arch.sh) onto a virtio disk, an empty file of 256 MiB that takes no room until written,
# after loading the disk's drivers.
if [ "$results_device" = ttyS1 ]; then
    set -- -serial "file:$results/results.tar"
else
    words="$words results=$results_device results_modules=$(echo "$results_modules" | tr ' ' ,)"
    truncate -s 256M "$results/results.tar"
    set -- -drive "file=$results/results.tar,format=raw,if=none,id=results" \
        -device "$results_disk,drive=results"
fi
# At most one VM for each core (nproc, which taskset confines) runs at once, across every suite
# and every root of maint/in-debian.sh, whose /dev is this machine's. A guest waits on its
# clock (the table's pauses, the USB synthesizer's transfers, which its timers drive), and its
# virtual CPU, woken for each tick, waits for its core where another VM has it: with more VMs
# than cores the guests fall behind their clocks many times over, and the checks read those
# clocks. (What else runs here gives way to the VMs, below.) It waits for a slot: a lock on one
# of those files in /dev/shm, held while qemu runs; the files are those of the cores that this
# script may run on, so that runs confined to other cores do not wait for each other.
take_vm_slot() {
    [ -d /dev/shm ] && [ -w /dev/shm ] || return 0
    cores=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr , +)
    slots=$(nproc)
    while :; do
        slot=1
        while [ "$slot" -le "$slots" ]; do
            exec 7> "/dev/shm/noteoff-sweep-vm-${cores:-all}-$slot"
            flock -n 7 && return 0
            slot=$((slot + 1))
        done
        exec 7>&-
        sleep 1
    done
}
take_vm_slot

# The guest's job ends 60 s before the VM must, time enough to send its results; a VM bound of a
# minute or less leaves the job to the VM's own bound.
job_timeout=$((vm_timeout > 60 ? vm_timeout - 60 : 2 * vm_timeout))
status=0
# One virtual CPU unless the job asks for more: the tool runs one thread, the table needs no
# second CPU (Malta's one runs every row), and a VM's slot above is one core.
smp=${VM_CPUS:-1}
[ "$smp" -le "$cpus" ] || smp=$cpus
# The checks read the VMs' clocks, while the builds, apt and Debian's checks beside them only end
# later when they wait: so where this script may raise a priority (as root), qemu runs ahead of
# them (nice -10), and they take what the VMs leave of the CPU.
ahead=
[ "$(nice -n -10 nice 2> /dev/null || echo 0)" -ge "$(nice)" ] || ahead="nice -n -10"
# What qemu itself says goes to qemu.log, shown where the VM did not do its job: on a guest's
# panic, qemu-system-ppc64 (Debian 12's and 14's alike) reports the pseries guest's os-term call
# there too ("OS terminated"), which the panic's own line names better.
# shellcheck disable=SC2086 # $machine is several options, $ahead a command and its options
$ahead timeout -k 10 "$vm_timeout" $qemu -accel tcg $machine -m 1024 -smp $smp -nodefaults -display none -no-reboot \
    -kernel "$results/image/vmlinuz" -initrd "$results/image/initrd.gz" \
    -append "console=$console${kernel_options:+ $kernel_options} quiet panic=-1 job_timeout=$job_timeout $words" \
    -serial "file:$results/console.log" "$@" 2> "$results/qemu.log" || status=$?
exec 7>&-
# What the image and the VM cost this machine, kept beside the results (see docs/testing.md).
cost_since "the image and the VM ($(echo "$words" | cut -d ' ' -f 1))" > "$results/cost.log"

# A guest whose kernel oopsed, panicked or hit a BUG fails there, whatever its job did after: the
# kernel's report is named, and not the setup step or the rows that it broke.
if ! oops=$(sh "$here/guest-oops.sh" "$results/console.log"); then
    echo "run-vm.sh: $oops" >&2
    exit 1
fi

if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    cat "$results/qemu.log" >&2
    echo "run-vm.sh: the VM did not end within $vm_timeout s; the end of its console ($results/console.log):" >&2
    tail -n 20 "$results/console.log" >&2
    exit 1
fi
if ! tar -xf "$results/results.tar" -C "$results" 2> /dev/null || ! [ -s "$results/job.status" ]; then
    cat "$results/qemu.log" >&2
    echo "run-vm.sh: the VM did not finish its job ($qemu exited $status); the end of its console ($results/console.log):" >&2
    tail -n 20 "$results/console.log" >&2
    exit 1
fi
if [ "$(cat "$results/job.status")" != 0 ]; then
    echo "run-vm.sh: the guest's job failed: $(tail -n 1 "$results/job.log")" >&2
    echo "run-vm.sh: the guest's console is in $results/console.log" >&2
    exit 1
fi
# Where the job kept each row's cost (rows.cost: the guest's CPU and clock in ms), the rows'
# whole CPU and the five costliest go into cost.log too.
if [ -s "$results/rows.cost" ]; then
    sort -k 2,2nr "$results/rows.cost" | awk '
        { cpu += $2; if (NR <= 5) top = top (NR > 1 ? ", " : "") sprintf("%s %.1f s", $1, $2 / 1000) }
        END { printf "run-vm.sh: its rows took %.0f s of the guest'"'"'s CPU; the most: %s\n", cpu / 1000, top }' >> "$results/cost.log"
fi
rm -rf "$results/image" "$results/results.tar"

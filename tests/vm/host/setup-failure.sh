#!/bin/sh
# setup-failure.sh: check that a guest job that cannot do its work fails the VM's run, and that the
# host says why in one line and points to the console, as try.sh, bench.sh and the table's boots
# then show it:
#   module    a step of setting up fails, as on an image that lacks a module: the step is named,
#             and the job stops there
#   hang      the job hangs: the guest ends it at its bound and still sends its results
#   timeout   the VM itself outlasts its bound (VM_TIMEOUT): qemu is stopped, and the end of the
#             console is shown
#   panic     the guest's kernel panics (the job asks it to, through /proc/sysrq-trigger): the
#             panic is named in one line, with the job's process and the console's line
#
# Usage: setup-failure.sh RESULTS [CASE]   (module by default)
# Exits 0 when that holds, 1 when it does not, 77 when no VM can run here.
set -u
here=$(dirname "$0")
results=$1 case=${2:-module}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fails the check with a message.
fail() {
    echo "FAIL: $*"
    exit 1
}

# The smallest such jobs: the first loads a module that no image holds, the second never ends.
case $case in
module) step='load_modules no-such-module' vm_timeout=840 ;;
hang) step='sleep 100000' vm_timeout=70 ;;      # the job's bound is 60 s less: 10 s
timeout) step='sleep 100000' vm_timeout=3 ;;    # before the guest has even booted
panic) step='echo c > /proc/sysrq-trigger' vm_timeout=840 ;;
*) echo "setup-failure.sh: no case $case" >&2; exit 2 ;;
esac
cat > "$work/broken.sh" <<JOB
#!/bin/sh
. /guest-lib.sh
$step
echo "the job went on after its failed step"
JOB
chmod +x "$work/broken.sh"

status=0
VM_TIMEOUT=$vm_timeout sh "$here/run-vm.sh" "$results" job=broken "broken.sh=$work/broken.sh" 2> "$work/stderr" ||
    status=$?
cat "$work/stderr"
[ $status -eq 77 ] && exit 77
grep -q "cannot run" "$work/stderr" && exit 1
[ $status -eq 1 ] || fail "run-vm.sh exited $status, expected 1"
first=$(head -n 1 "$work/stderr")
case $case in
module | hang)
    grep -q "went on" "$results/job.log" && fail "the job went on after its failed step"
    case $case:$first in
    "module:run-vm.sh: the guest's job failed: guest: modprobe no-such-module failed: "?*) ;;
    "hang:run-vm.sh: the guest's job failed: guest: the job did not end within 10 s") ;;
    *) fail "standard error's first line does not say why the job failed: \"$first\"" ;;
    esac
    [ "$(sed -n 2p "$work/stderr")" = "run-vm.sh: the guest's console is in $results/console.log" ] ||
        fail "standard error's second line does not point to the guest's console"
    lines=$(wc -l < "$work/stderr")
    [ "$lines" -eq 2 ] || fail "standard error has $lines lines, expected 2"
    echo "the job's failure is named, and the job stopped there"
    ;;
timeout)
    # qemu says first that it was stopped; run-vm.sh's line and the console's end follow.
    said=$(sed -n '/^run-vm.sh: /,$p' "$work/stderr")
    [ "$(echo "$said" | head -n 1)" = "run-vm.sh: the VM did not end within 3 s; the end of its console ($results/console.log):" ] ||
        fail "standard error does not say that the VM outlasted its bound: \"$(cat "$work/stderr")\""
    [ "$(echo "$said" | sed 1d)" = "$(tail -n 20 "$results/console.log")" ] ||
        fail "standard error does not end with the console's last lines"
    echo "the VM was stopped at its bound, and the end of its console shown"
    ;;
panic)
    # The process, where the kernel names it: Debian's mips64el kernel dumps no stack as it
    # panics, so its console has no "Comm:" line. (The console's line is as it is, after printk's
    # time where the kernel gives one.)
    # shellcheck disable=SC2125 # a pattern, which the case below matches with
    process="process broken.sh (PID "[0-9]*")"
    grep -q "PID: [0-9]* Comm: " "$results/console.log" || process="a process that it did not name"
    # shellcheck disable=SC2027 # $process is a pattern, so left unquoted there
    case $(wc -l < "$work/stderr"):$(cat "$work/stderr") in
    "1:run-vm.sh: the guest's kernel panicked in "$process", at line "[0-9]*" of $results/console.log: "*"Kernel panic - not syncing: "?*) ;;
    *) fail "standard error is not one line that names the guest's panic: \"$(cat "$work/stderr")\"" ;;
    esac
    echo "the guest's panic is named in one line, with its process where the kernel names it, and the console's line"
    ;;
esac
# The check holds: the image that run-vm.sh keeps for a look into a failed boot (a kernel of tens
# of MB) is of no use, and goes.
rm -rf "$results/image" "$results/results.tar"

#!/bin/sh
# setup-failure.sh: check that a guest job whose step of setting up fails, as on an image that lacks
# a module, fails the VM's run at that step, and that the host names the step in one line and
# points to the console, as try.sh, bench.sh and the table's boots then show it.
#
# Usage: setup-failure.sh RESULTS
# Exits 0 when that holds, 1 when it does not, 77 when no VM can run here.
set -u
here=$(dirname "$0")
results=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fails the check with a message.
fail() {
    echo "FAIL: $*"
    exit 1
}

# The smallest such job: its first step loads a module that no image holds.
cat > "$work/broken.sh" <<'JOB'
#!/bin/sh
. /guest-lib.sh
load_modules no-such-module
echo "the job went on after its failed step"
JOB
chmod +x "$work/broken.sh"

status=0
sh "$here/run-vm.sh" "$results" job=broken "broken.sh=$work/broken.sh" 2> "$work/stderr" || status=$?
cat "$work/stderr"
[ $status -eq 77 ] && exit 77
grep -q "cannot run" "$work/stderr" && exit 1
[ $status -eq 1 ] || fail "run-vm.sh exited $status, expected 1"
grep -q "went on" "$results/job.log" && fail "the job went on after its failed step"
first=$(head -n 1 "$work/stderr")
case $first in
"run-vm.sh: the guest's job failed: guest: modprobe no-such-module failed: "?*) ;;
*) fail "standard error's first line does not name the failed step: \"$first\"" ;;
esac
[ "$(sed -n 2p "$work/stderr")" = "run-vm.sh: the guest's console is in $results/console.log" ] ||
    fail "standard error's second line does not point to the guest's console"
lines=$(wc -l < "$work/stderr")
[ "$lines" -eq 2 ] || fail "standard error has $lines lines, expected 2"
echo "the failed step is named, and the job stopped there"

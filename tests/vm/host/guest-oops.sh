#!/bin/sh
# guest-oops.sh: tell from the guest's console whether its kernel oopsed, panicked or hit a BUG.
#
# Usage: guest-oops.sh CONSOLE
# Prints one line that names the first such fault, the process that it hit and the console's line
# that reported it, and exits 1; exits 0, printing nothing, where the console has none.
# The kernel's own lines are told by their start (after printk's time, where it has one), so that
# a job's output in the console (init.sh copies job.log there) is not taken for one:
#   Kernel panic - not syncing: ...            every architecture
#   kernel BUG at ..., BUG: ...                 BUG() and the x86 and powerpc page faults
#   Unable to handle kernel ..., Oops ...,      the page faults of arm, arm64, s390x, riscv64 and
#   Internal error: Oops ..., general           mips ("CPU 0 Unable to ..."), and x86's
#   protection fault ...                        protection faults
#   ... [#1] ...                                the count that every architecture's report of a
#                                               fault in the kernel gives, as s390x's of a
#                                               program check ("operation exception: 0001 ilc:2
#                                               [#1] SMP")
# The process is the one that the report's "CPU: 0 PID: 100 Comm: receiver" names (with "UID: 0"
# before the PID on newer kernels), or mips' "Process receiver (pid: 100, ...)", within the 40
# lines after the report's first.
awk -v console="$1" '
    function kind(text) {
        if (text ~ /^Kernel panic - not syncing/) return "panicked"
        if (text ~ /^(kernel BUG at |BUG: )/) return "hit a BUG"
        if (text ~ /^((CPU [0-9]+ )?Unable to handle kernel|Oops|Internal error: Oops|general protection fault)/ ||
            text ~ /^[A-Za-z][^:]*:.* \[#[0-9]+\]/) return "oopsed"
        return ""
    }
    {
        raw = $0
        sub(/\r$/, "", raw)
        text = raw
        sub(/^\[ *[0-9]+\.[0-9]+\] /, "", text)
        if (found == "") {
            found = kind(text)
            if (found != "") { line = NR; report = raw }
            next
        }
        if (NR > line + 40) exit
        if (match(text, /PID: [0-9]+ Comm: [^ ]+/)) {
            split(substr(text, RSTART, RLENGTH), f, " ")
            process = f[4] " (PID " f[2] ")"
            exit
        }
        if (match(text, /^Process [^ ]+ \(pid: [0-9]+/)) {
            split(substr(text, RSTART, RLENGTH), f, /[ ,]+/)
            process = f[2] " (PID " f[4] ")"
            exit
        }
    }
    END {
        if (found == "") exit 0
        printf "the guest'"'"'s kernel %s in %s, at line %d of %s: %s\n", found,
            process == "" ? "a process that it did not name" : "process " process, line, console, report
        exit 1
    }' "$1"

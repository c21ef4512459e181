# shellcheck shell=sh
# cost.sh: sourced by the scripts that say what a step of theirs cost (scripts/test.sh,
# maint/in-debian.sh, tests/vm/host/run-vm.sh), so that a run's CPU can be followed step by step.
#
# Usage: . lib/cost.sh; cost_start; then cost_since WHAT, which prints one line "SCRIPT: WHAT
# took N s, with M s of CPU": the user and system time of the children that the script has
# waited for since cost_start. Neither is called in a subshell ($(...)), whose own children
# times would count instead.

# Sets cost_cpu to the CPU seconds of this shell's children so far (the second line of times).
# (A file of its own, made by mktemp: subshells share $$.)
cost_read() {
    cost_file=$(mktemp "${TMPDIR:-/tmp}/noteoff-sweep-cost.XXXXXX")
    times > "$cost_file"
    cost_cpu=$(awk 'END { for (i = 1; i <= 2; i++) { split($i, f, /[ms]/); t += f[1] * 60 + f[2] } printf "%.1f", t }' "$cost_file")
    rm -f "$cost_file"
}

cost_start() {
    cost_began=$(date +%s)
    cost_read
    cost_cpu_began=$cost_cpu
}

cost_since() { # WHAT
    cost_read
    echo "$(basename "$0"): $1 took $(($(date +%s) - cost_began)) s, with $(awk -v a="$cost_cpu" -v b="$cost_cpu_began" \
        'BEGIN { printf "%.0f", a - b }') s of CPU"
}

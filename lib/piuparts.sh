# shellcheck shell=sh
# piuparts.sh: sourced by maint/qa.sh and maint/apt-check.sh, which both run piuparts on the
# package: one way to run it, bounded and with its mounts in a namespace of its own.
#
# Usage: . lib/piuparts.sh; piuparts_bounded TMPDIR MIRROR ARG...
#   TMPDIR   where piuparts makes its roots
#   MIRROR   the Debian mirror's URI (maint/mirror.sh), for -m
#   ARG      piuparts' other options and the package

# piuparts for at most 30 minutes. On Debian 13, installing any package through apt leaves
# debconf's /var/cache/debconf/tmp.ci behind, which Debian 12's piuparts would take for what the
# package left.
# piuparts writes its roots' sources itself: where maint/mirror.sh accepts a suite's expired
# Valid-Until (a snapshot's testing or unstable), piuparts' option does so for the run of that suite.
piuparts_bounded() { # TMPDIR MIRROR ARG...
    piuparts_tmp=$1 piuparts_mirror=$2 piuparts_valid=
    shift 2
    piuparts_suite=
    for piuparts_arg in "$@"; do
        if [ "$piuparts_suite" = next ]; then
            maint/mirror.sh "$piuparts_arg" | grep -q 'check-valid-until=no' && piuparts_valid=--no-check-valid-until
            piuparts_suite=
        fi
        [ "$piuparts_arg" != -d ] || piuparts_suite=next
    done
    timeout 1800 unshare --mount --propagation private piuparts --tmpdir="$piuparts_tmp" \
        -m "$piuparts_mirror main" --ignore=/var/cache/debconf/tmp.ci/ ${piuparts_valid:+"$piuparts_valid"} "$@"
}

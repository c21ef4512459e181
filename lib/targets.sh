# shellcheck shell=sh disable=SC2034 # it sets variables for the scripts that source it
# targets.sh: sourced by the scripts that build, test, check or release for several Debian
# releases; it reads lib/targets, the one table of releases and architectures.
#
# Usage: . lib/targets.sh   (from the project's root)
# Sets: host_suite (this machine's release's codename: sid on unstable), host_arch. Functions:
#   target_releases          every release's number, in the table's order
#   target_suite RELEASE     a release's suite, given its number or suite; empty if unknown
#   target_number RELEASE    its number
#   target_previous RELEASE  the release that upgrades to it, or nothing
#   target_archs RELEASE     its architectures, separated by blanks
#   target_suffix RELEASE    its build's version suffix
#   target_other             the first release in the table that is not this machine's
#   targets_only LIST        from then on, the functions above give only the targets of LIST
#                            (NUMBER-ARCH, separated by commas: a script's --targets), and the
#                            releases that have one of them; where a word is no target of
#                            lib/targets, it sets target_unknown to it, and returns 1
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# Testing and unstable share one os-release, testing's codename without a number: a system whose
# apt takes unstable's packages, and not testing's, is sid.
. lib/mirror.sh
if [ -z "$(. /etc/os-release && echo "${VERSION_ID:-}")" ] && [ -z "$(mirror_of "$host_suite")" ] &&
    [ -n "$(mirror_of sid)$(mirror_of unstable)" ]; then
    host_suite=sid
fi
host_arch=$(dpkg --print-architecture)

# The rows without comments, their fields trimmed: NUMBER|SUITE|PREVIOUS|ARCHS|SUFFIX; with
# targets_only, each row's architectures are those of its targets, and a row without any is gone.
target_only=
target_rows() {
    sed -e '/^#/d' -e '/^ *$/d' -e 's/ *| */|/g' -e 's/^ *//' -e 's/ *$//' lib/targets |
        awk -F'|' -v OFS='|' -v only=" $target_only " '
            only == "  " { print; next }
            { n = split($4, a, " "); $4 = ""; for (i = 1; i <= n; i++) if (index(only, " " $1 "-" a[i] " ")) $4 = $4 ($4 == "" ? "" : " ") a[i] }
            $4 != "" { print }'
}

# One field (1 to 5) of the row whose number or suite is RELEASE.
target_field() { # RELEASE FIELD
    target_rows | awk -F'|' -v r="$1" -v f="$2" '$1 == r || $2 == r { print ($f == "-" ? "" : $f); exit }'
}

target_releases() { target_rows | cut -d'|' -f1 | tr '\n' ' '; }
target_suite() { target_field "$1" 2; }
target_number() { target_field "$1" 1; }
# (a release that targets_only left out is none)
target_previous() { target_suite "$(target_field "$1" 3)"; }
target_archs() { target_field "$1" 4; }
target_suffix() { target_field "$1" 5; }
target_other() {
    target_rows | awk -F'|' -v host="$host_suite" '$2 != host { print $1; exit }'
}
targets_only() { # LIST
    for target_unknown in $(echo "$1" | tr ',' ' '); do
        echo " $(target_archs "${target_unknown%%-*}") " | grep -q " ${target_unknown#*-} " || return 1
    done
    target_unknown= target_only=$(echo "$1" | tr ',' ' ')
}

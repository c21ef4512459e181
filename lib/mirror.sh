# shellcheck shell=sh
# mirror.sh: sourced by the scripts that take packages from another suite of the Debian mirror
# that this machine's apt uses (maint/mirror.sh, scripts/setup.sh).
#
# Usage: . lib/mirror.sh; then mirror_of SUITE prints the URI that serves SUITE among apt's
# sources, or nothing. apt reads both formats of sources, so nothing here parses them, and no host
# name is written anywhere.
mirror_of() { # SUITE
    # shellcheck disable=SC2016 # apt's own fields, which apt-get fills in
    apt-get indextargets --no-release-info --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' |
        awk -v suite="$1" '$1 == "deb" && $2 == suite { print $3; exit }'
}

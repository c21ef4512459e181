#!/bin/sh
# mirror.sh: print apt's source lines for a Debian suite, from the mirror that this machine's apt
# uses: the suite, its -updates and its -security suite, one a line.
#
# Usage: mirror.sh SUITE   (such as bookworm or trixie)
# apt reads both formats of sources, so nothing here parses them, and no host name is written
# anywhere. Exits 1 when apt's sources name no mirror for this machine's own release.
set -eu
suite=$1

# The URI that serves SUITE among this machine's apt sources.
mirror_of() { # SUITE
    apt-get indextargets --no-release-info --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' |
        awk -v suite="$1" '$1 == "deb" && $2 == suite { print $3; exit }'
}

host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(mirror_of "$host_suite")
security=$(mirror_of "$host_suite-security")
if [ -z "$mirror" ]; then
    echo "mirror.sh: apt's sources name no Debian mirror for this machine's release (\"$host_suite\")" >&2
    exit 1
fi
echo "deb $mirror $suite main"
echo "deb $mirror $suite-updates main"
[ -z "$security" ] || echo "deb $security $suite-security main"

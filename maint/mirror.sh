#!/bin/sh
# mirror.sh: print apt's source lines for a Debian suite, from the mirror that this machine's apt
# uses: the suite, its -updates and its -security suite (unstable's alone), one a line.
#
# Usage: mirror.sh SUITE [ARCH]   (such as bookworm or trixie; ARCH: a foreign architecture that
#                                  the root of these sources will hold beside this machine's)
# A line may carry apt's options in brackets after "deb", so the mirror's address is not always
# its second word: lib/mirror.sh's mirror_of finds it in apt's sources. Exits 1 when apt's sources
# name no mirror for this machine's own release.
# With ARCH, the -security suite is left out where it does not carry ARCH (Debian 12's has no
# armel, mips64el or s390x): its libc6 for this machine's architecture would then be newer than
# ARCH's, and dpkg holds a Multi-Arch: same package such as libc6 at one version for all
# architectures, so none of ARCH's libraries could be installed.
set -eu
suite=$1 arch=${2:-}

. "$(dirname "$0")/../lib/mirror.sh"

host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(mirror_of "$host_suite")
security=$(mirror_of "$host_suite-security")
if [ -z "$mirror" ]; then
    echo "mirror.sh: apt's sources name no Debian mirror for this machine's release (\"$host_suite\")" >&2
    exit 1
fi
# The mirror's forky and sid are a snapshot whose Release files' Valid-Until has passed: accepted
# for them alone.
# Unstable has no -updates or -security suite.
options= updates=yes
case $suite in
forky) options="[check-valid-until=no] " ;;
sid | unstable) options="[check-valid-until=no] " updates= security= ;;
esac
echo "deb $options$mirror $suite main"
[ -z "$updates" ] || echo "deb $options$mirror $suite-updates main"
if [ -n "$security" ] && [ -n "$arch" ]; then
    release=$(mktemp)
    if timeout 120 /usr/lib/apt/apt-helper download-file "${security%/}/dists/$suite-security/InRelease" "$release" > /dev/null 2>&1 &&
        ! grep -m 1 '^Architectures:' "$release" | grep -qw -- "$arch"; then
        security=
    fi
    rm -f "$release"
fi
[ -z "$security" ] || echo "deb $options$security $suite-security main"

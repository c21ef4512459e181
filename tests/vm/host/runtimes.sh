#!/bin/sh
# runtimes.sh: the check of a sanitizer that the sanitized pass goes without, as lib/arch.sh
# says that Debian has no runtime of it for the architecture: it skips, saying so, where this
# release's archive indeed has no such package for the architecture, and fails where it has one,
# as the pass then left out a sanitizer that could have run.
#
# Usage: runtimes.sh ARCH PACKAGE FACT SKIPPED   (libasan8 or libubsan1; FACT is lib/arch.sh's
#                                                 asan=no or ubsan=no; SKIPPED the skip's words)
set -u
arch=$1 package=$2 fact=$3 skipped=$4
. "$(dirname "$0")/../../../lib/skip.sh"
# apt's lists must know the architecture, or an absent package would prove nothing: libc6 is
# in every release for every architecture.
if ! apt-cache show "libc6:$arch" > /dev/null 2>&1; then
    skip "apt's lists know no package of $arch, so whether this release has $package for it cannot be told (scripts/setup.sh --arch $arch adds the architecture)"
fi
version=$(apt-cache show --no-all-versions "$package:$arch" 2> /dev/null | sed -n 's/^Version: //p' | head -n 1)
if [ -n "$version" ]; then
    echo "FAIL: this release's archive has $package for $arch ($version), but lib/arch.sh says $fact there, so the sanitized pass ran without it; remove $fact from lib/arch.sh's $arch case"
    exit 1
fi
skip_by_name "$skipped"

#!/bin/sh
# reproducible.sh: build the Debian package twice with reprotest, the second time with another
# build path, time, time zone, locale and umask, and check that the .deb files are the same bytes.
#
# Usage: reproducible.sh [OUTDIR]   (build/reproducible by default)
# It builds the source that scripts/package.sh builds (lib/source.sh: git archive HEAD with this
# machine's release's changelog entry), and keeps in OUTDIR only
# reprotest's log (reprotest.log) and, where the builds differ, both builds and diffoscope's
# report of what differs. Exits 0 when the builds are the same, 1 when they differ or fail.
set -eu
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build/reproducible}" && cd "${1:-build/reproducible}" && pwd)
scripts/setup.sh > /dev/null
scripts/setup.sh reprotest faketime diffoscope-minimal locales-all > /dev/null
. lib/targets.sh
. lib/source.sh

rm -rf "$out/source" "$out/store" "$out/tmp" "$out/reprotest.log"
mkdir -p "$out/tmp"
source=$(unpack_source "$out/source" "$host_suite")
status=0
TMPDIR=$out/tmp reprotest --vary=-all,+build_path,+time,+timezone,+locales,+umask \
    --store-dir="$out/store" --min-cpus="$(nproc)" \
    --build-command="DEB_BUILD_OPTIONS=parallel=$(nproc) dpkg-buildpackage -b -us -uc" \
    "$source" '../*.deb' -- null \
    > "$out/reprotest.log" 2>&1 || status=$?
rm -rf "$out/source" "$out/tmp"
if [ $status -ne 0 ]; then
    tail -n 30 "$out/reprotest.log" >&2
    echo "reproducible.sh: the two builds differ or failed; reprotest's log and what it kept are in $out" >&2
    exit 1
fi
rm -rf "$out/store"
grep -h '^[0-9a-f]\{64\}  ' "$out/reprotest.log" || true
echo "reproducible.sh: both builds gave the same .deb files"

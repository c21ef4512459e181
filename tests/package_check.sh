#!/bin/sh
# package_check.sh: check what the build installs, that its man page renders cleanly, and its Debian package.
#
# Usage: package_check.sh CASE BUILD_DIR SOURCE_DIR, with CASE one of install, man-page, deb.
# Exits 0 when the case holds, 1 when it fails, 77 when a tool it needs is missing.
set -eu
case=$1 build=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fails the check with a message.
fail() {
    echo "FAIL: $*"
    exit 1
}

# Compares a listing of files with the one expected.
expect_files() { # ACTUAL EXPECTED
    [ "$1" = "$2" ] || fail "files: got
$1
expected
$2"
}

case $case in
install)
    DESTDIR="$work" cmake --install "$build" --prefix /usr > /dev/null
    expect_files "$(cd "$work" && find . -type f | sort)" "./usr/bin/noteoff-sweep
./usr/share/man/man1/noteoff-sweep.1"
    [ -x "$work/usr/bin/noteoff-sweep" ] || fail "usr/bin/noteoff-sweep is not executable"
    ;;
man-page)
    command -v man > /dev/null || { echo "skipped: man is not installed"; exit 77; }
    page=$source/src/noteoff-sweep.1
    MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > "$work/page" 2> "$work/warnings"
    [ -s "$work/warnings" ] && fail "man reports: $(cat "$work/warnings")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section\$" "$work/page" || fail "the page has no section $section"
    done
    ;;
deb)
    command -v dpkg-shlibdeps > /dev/null || { echo "skipped: dpkg-dev is not installed"; exit 77; }
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 ||
        fail "cpack failed: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/*.deb)
    expect_files "$(dpkg-deb -c "$deb" | awk '!/\/$/ { print $6 }' | sort)" "./usr/bin/noteoff-sweep
./usr/share/man/man1/noteoff-sweep.1"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$depends" | grep -q 'librtmidi[0-9]' || fail "Depends is \"$depends\", expected the RtMidi runtime package"
    echo "$(basename "$deb"): Depends: $depends"
    ;;
*)
    echo "package_check.sh: no case $case" >&2
    exit 2
    ;;
esac

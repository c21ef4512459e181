#!/bin/sh
# package_check.sh: check what the build installs, that its man page renders cleanly, and its Debian package
# (built from a copy of the tree by scripts/package.sh, checked by lintian, installed, run and purged;
# where NOTEOFF_SWEEP_PACKAGE names a folder of scripts/package.sh's files of this HEAD, as
# maint/with-package.sh gives it, that build is the one checked).
#
# Usage: package_check.sh CASE BUILD_DIR SOURCE_DIR, with CASE one of install, man-page, deb,
# test-depends.
# For a cross-build (TARGET_ARCH set, as its tests have it), deb checks that architecture's
# package: dpkg installs it here as a foreign one, and TARGET_EMULATOR runs the installed tool.
# Exits 0 when the case holds, 1 when it fails, 77 when a tool it needs is missing (or, for deb,
# without root, or where the package was installed by something else than this test), which in
# a strict run fails too (see lib/skip.sh).
set -eu
case=$1 build=$2 source=$3
. "$source/lib/skip.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs the EXIT trap on exit, but not when a signal ends it: Ctrl+C goes through exit too.
trap 'exit 130' INT TERM HUP
# Left while this test has the package installed, so that a run that was killed outright (where
# no trap runs) is told from a package that the machine's owner installed.
stamp=/var/tmp/noteoff-sweep-package-check.installed

# Fails the check with a message.
fail() {
    echo "FAIL: $*"
    exit 1
}

# True while dpkg lists the package as installed.
package_installed() {
    dpkg-query -W -f '${Status}' noteoff-sweep 2> /dev/null | grep -q 'ok installed'
}

# dpkg with ARGS, tried again while another program holds its lock (an apt-get install of
# scripts/setup.sh beside this test, in a run of CI's), for 10 minutes at most.
dpkg_waiting() { # ARG...
    tries=0
    until dpkg "$@" > "$work/dpkg" 2>&1; do
        grep -q 'lock' "$work/dpkg" && [ $tries -lt 300 ] || return 1
        tries=$((tries + 1))
        sleep 2
    done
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
    command -v man > /dev/null || skip "man is not installed: run scripts/setup.sh"
    page=$build/noteoff-sweep.1 # the source with its version filled in
    MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > "$work/page" 2> "$work/warnings"
    [ -s "$work/warnings" ] && fail "man reports: $(cat "$work/warnings")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section\$" "$work/page" || fail "the page has no section $section"
    done
    ;;
deb)
    for tool in dpkg-buildpackage dh lintian; do
        command -v $tool > /dev/null || skip "$tool is not installed: run scripts/setup.sh"
    done
    [ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
    if package_installed && [ -e $stamp ]; then
        echo "an earlier run of this test was killed with the package installed: purging it first"
        dpkg_waiting --purge noteoff-sweep || fail "dpkg --purge of the package left behind failed: $(cat "$work/dpkg")"
    fi
    package_installed && skip "noteoff-sweep is installed already, not by this test, which installs and removes it"
    rm -f $stamp
    if [ -n "${NOTEOFF_SWEEP_PACKAGE:-}" ]; then
        # The build of this HEAD that CI made for the other checks (maint/with-package.sh), by
        # the same scripts/package.sh, is the one checked.
        built=$(cat "$NOTEOFF_SWEEP_PACKAGE/commit" 2> /dev/null || echo none)
        head=$(git -c safe.directory="$source" -C "$source" rev-parse HEAD)
        [ "$built" = "$head" ] || fail "the package in $NOTEOFF_SWEEP_PACKAGE (NOTEOFF_SWEEP_PACKAGE) is of commit $built, not of HEAD, $head"
        cp -a "$NOTEOFF_SWEEP_PACKAGE" "$work/deb"
        echo "the package that maint/with-package.sh built of HEAD, in $NOTEOFF_SWEEP_PACKAGE"
    else
        "$source/scripts/package.sh" ${TARGET_ARCH:+-a "$TARGET_ARCH"} "$work/deb" > /dev/null ||
            fail "scripts/package.sh failed"
        for left in "$source"/obj-* "$source/debian/noteoff-sweep" "$source/debian/files"; do
            [ -e "$left" ] && fail "the package build left $left in the source tree"
        done
    fi
    deb=$(ls "$work"/deb/noteoff-sweep_*.deb)
    expect_files "$(dpkg-deb -c "$deb" | awk '!/\/$/ { print $6 }' | sort)" "./usr/bin/noteoff-sweep
./usr/share/doc/noteoff-sweep/changelog.Debian.gz
./usr/share/doc/noteoff-sweep/copyright
./usr/share/man/man1/noteoff-sweep.1.gz"
    arch=$(dpkg-deb -f "$deb" Architecture)
    [ "$arch" = "${TARGET_ARCH:-$(dpkg --print-architecture)}" ] || fail "the package's Architecture is $arch"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$depends" | grep -q 'librtmidi[0-9]' || fail "Depends is \"$depends\", expected the RtMidi runtime package"
    echo "$(basename "$deb"): Depends: $depends"

    # Every tag, pedantic ones too, is shown; an error or a warning fails the check, but for the
    # newer Standards-Version that an older release's lintian sees (the package follows the newest
    # release's policy, as a backport does).
    # Its status is 1 where it found an error, which the tags show; 2 and more where it failed.
    status=0
    lintian --info --display-info --pedantic --suppress-tags newer-standards-version "$work"/deb/*.changes > "$work/lintian" 2>&1 || status=$?
    grep -v '^running with root privileges' "$work/lintian" || true
    [ $status -le 1 ] || fail "lintian itself failed, with exit status $status"
    grep -q '^[EW]: ' "$work/lintian" && fail "lintian reports errors or warnings"

    trap 'dpkg_waiting --purge noteoff-sweep && rm -f $stamp; rm -rf "$work"' EXIT
    touch $stamp
    dpkg_waiting -i "$deb" || fail "dpkg -i failed: $(cat "$work/dpkg")"
    status=0
    ${TARGET_EMULATOR:+"$TARGET_EMULATOR"} /usr/bin/noteoff-sweep > "$work/usage" 2>&1 || status=$?
    [ $status -eq 1 ] || fail "the installed tool without an argument exited $status, expected 1"
    [ "$(cat "$work/usage")" = "Usage: /usr/bin/noteoff-sweep interval
interval is ms between messages" ] || fail "the installed tool printed \"$(cat "$work/usage")\", expected its usage"
    man -a -w noteoff-sweep 2> /dev/null | grep -qx /usr/share/man/man1/noteoff-sweep.1.gz ||
        fail "man does not find the package's page: man -aw gives \"$(man -a -w noteoff-sweep 2>&1)\""
    dpkg_waiting --purge noteoff-sweep || fail "dpkg --purge failed: $(cat "$work/dpkg")"
    [ -e /usr/bin/noteoff-sweep ] && fail "/usr/bin/noteoff-sweep is still there after dpkg --purge"
    [ -e /usr/share/man/man1/noteoff-sweep.1.gz ] && fail "the man page is still there after dpkg --purge"
    package_installed && fail "dpkg still lists noteoff-sweep as installed"
    echo "installed, run, found by man and purged cleanly"
    ;;
test-depends)
    # The sequencer test boots the testbed's own architecture: for each one of lib/targets, its
    # Depends (as autopkgtest reduces them for that testbed) must name the qemu and the kernel
    # that lib/arch.sh boots there, qualified with the kernel's architecture where that is
    # another one, and the packages of the synthesizers and sound servers of tests/servers.txt
    # that this release has; its Architecture field must name that testbed. Where lib/targets gives
    # no testbed (or cannot be read), it fails.
    perl -MDpkg::Deps -e 1 2> /dev/null || skip "perl's Dpkg::Deps is missing: run scripts/setup.sh"
    control=$source/debian/tests/control
    stanza=$(awk '/^Tests: sequencer$/ { on = 1 } on && /^$/ { exit } on && !/^#/' "$control")
    depends=$(echo "$stanza" | awk '/^Depends:/ { on = 1; sub(/^Depends:/, "") } /^[A-Z][a-zA-Z-]*:/ && !/^Depends:/ { on = 0 } on' | tr '\n' ' ')
    testbeds=$(echo "$stanza" | sed -n 's/^Architecture: //p')
    [ -n "$depends" ] || fail "debian/tests/control has no sequencer test with Depends"
    cd "$source" # lib/targets.sh reads lib/targets from the project's root
    . lib/targets.sh
    servers_table=$source/tests/servers.txt
    . "$source/lib/servers.sh"
    # shellcheck disable=SC2119 # without an architecture: the testbed's own packages
    servers=$(servers_packages 2> "$work/servers") || fail "$(cat "$work/servers")"
    checked=0
    for testbed in $(for number in $(target_releases); do target_archs "$number"; done | tr ' ' '\n' | sort -u); do
        echo " $testbeds " | grep -q " $testbed " || fail "the sequencer test's Architecture does not name $testbed"
        reduced=$(perl -MDpkg::Deps -e 'print deps_parse($ARGV[0], reduce_arch => 1, host_arch => $ARGV[1])->output()' "$depends" "$testbed")
        (
            arch=$testbed
            . "$source/lib/arch.sh"
            kernel=$kernel_package
            [ "$kernel_arch" = "$arch" ] || kernel=$kernel_package:$kernel_arch
            for package in $qemu_package $kernel $servers; do
                echo ", $reduced," | grep -Eq "[ ,|]$package( \(|[ ,|])" ||
                    fail "on $arch, the sequencer test's Depends are \"$reduced\": no $package"
            done
            echo "$arch: $qemu_package, $kernel, and tests/servers.txt's $(echo "$servers" | sort -u | paste -s -d ' ')"
        ) || exit 1
        checked=$((checked + 1))
    done
    [ $checked -gt 0 ] || fail "lib/targets gives no testbed to check"
    ;;
*)
    echo "package_check.sh: no case $case" >&2
    exit 2
    ;;
esac

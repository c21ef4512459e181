#!/bin/sh
# qa.sh: put the Debian package through Debian's own checks on one release: lintian on the source
# package, a reproducible build (reprotest), both autopkgtest tests in a fresh root of that
# release, and piuparts' install and purge. (The upgrade from the previous release goes through
# the apt repository: maint/apt-check.sh.)
#
# Usage: qa.sh [RELEASE]   (12, 13, or a suite's name; this machine's release by default)
#
# The package and its source package are the build of lib/packages.sh for this machine's
# architecture, the very files that the release publishes: made from git archive HEAD on that
# release, here where it is this machine's, otherwise in the clean root of maint/in-debian.sh
# (where the reproducibility check runs too), and taken as they are where HEAD's build is there. autopkgtest runs with its
# null server inside a fresh minimal root that mmdebstrap makes for it and throws away; piuparts
# makes its own roots from a minimal tarball. Every root comes from the mirror that apt uses here
# (maint/mirror.sh), every mount is made in a mount namespace of its own and so ends with it,
# however the check ends, and all that is written goes to build/qa/SUITE/ (and to the in-debian
# root) except what scripts/setup.sh installs. Prints one line a check, with its time, and last
# "N passed, N failed"; exits 1 when a check failed. Needs root (it asks sudo otherwise).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
cd "$(dirname "$0")/.."

. lib/targets.sh
. lib/packages.sh
. lib/piuparts.sh
suite=$(target_suite "${1:-$host_suite}")
[ -n "$suite" ] || { echo "qa.sh: \"${1:-$host_suite}\" is no release of lib/targets" >&2; exit 2; }

qa=$(pwd)/build/qa/$suite
rm -rf "$qa"
mkdir -p "$qa/tmp"
scripts/setup.sh > /dev/null
scripts/setup.sh mmdebstrap piuparts dpkg-dev > /dev/null
mirror=$(maint/mirror.sh "$suite" | awk 'NR == 1 { print $2 }')

# The package of SUITE for this machine's architecture: the one build of lib/packages.sh, which
# maint/apt-check.sh and the release take too.
deb_of() { # SUITE
    packages_deb "$1" "$host_arch"
}

# Runs a command of the project's on SUITE: here, or in the in-debian root's clone of HEAD.
on_suite() { # COMMAND...
    if [ "$suite" = "$host_suite" ]; then
        "$@"
    else
        maint/in-debian.sh -r "$suite" "$@"
    fi
}

# lintian, pedantic, on the source package of the build (its .dsc, .orig.tar.gz and
# .debian.tar.xz), with SUITE's lintian: what it says of debian/ as a whole, debian/tests/control
# too (the package's own test looks at the .deb). An error or a warning fails it, and so does a
# lintian that fails itself (status 2 and above; 1 is tags of its own fail-on level); its tags
# come last. (The package follows the newest release's policy, which an older release's lintian
# does not know of yet: it would warn of a newer Standards-Version, as it does for a backport.)
# The files are copied to where SUITE's lintian runs: here, or in the in-debian root.
lintian_source() {
    inside=$qa/lintian-source
    [ "$suite" = "$host_suite" ] || inside=$(pwd)/build/debian-$suite/root/src/qa-lintian-source
    rm -rf "$inside"
    mkdir -p "$inside"
    source_dir=$(packages_dir "$suite" "$host_arch")
    cp "$source_dir"/noteoff-sweep_*.dsc "$source_dir"/noteoff-sweep_*.orig.tar.gz \
        "$source_dir"/noteoff-sweep_*.debian.tar.xz "$inside/"
    where=$inside
    [ "$suite" = "$host_suite" ] || where=/src/qa-lintian-source
    on_suite sh -c 'scripts/setup.sh lintian > /dev/null
        status=0
        lintian --pedantic --info --display-info --suppress-tags newer-standards-version "$1"/*.dsc > "$1/lintian" 2>&1 || status=$?
        grep -v "^running with root privileges" "$1/lintian" || true
        [ $status -lt 2 ] || { echo "lintian failed itself, with status $status"; exit 1; }
        ! grep "^[EW]: " "$1/lintian"' sh "$where"
}

# Both autopkgtest tests of the build's source package, against the package, in a fresh minimal root
# of SUITE with its own autopkgtest, run with the null server; its log and results end up in
# $qa/autopkgtest. The root, its packages and both tests have 40 minutes.
autopkgtest_check() {
    stage=$qa/autopkgtest-in
    rm -rf "$stage" "$qa/autopkgtest"
    mkdir -p "$stage/src" "$qa/autopkgtest"
    rmdir "$stage/src"
    dpkg-source --no-copy -x "$(ls "$(packages_dir "$suite" "$host_arch")"/noteoff-sweep_*.dsc)" "$stage/src" > /dev/null
    cp "$(deb_of "$suite")" "$stage/"
    maint/mirror.sh "$suite" | TMPDIR="$qa/tmp" timeout 2400 unshare --mount --propagation private \
        mmdebstrap --quiet --variant=minbase --include=autopkgtest \
        --customize-hook="copy-in $stage /srv" \
        --customize-hook='chroot "$1" env -u TMPDIR sh -c "cd /srv/autopkgtest-in &&
            { autopkgtest --output-dir=/srv/out ./*.deb ./src/ -- null > /srv/log 2>&1; echo \$? > /srv/status; }"' \
        --customize-hook="copy-out /srv/log /srv/status /srv/out $qa/autopkgtest" \
        "$suite" /dev/null -
    rm -rf "$stage"
    cat "$qa/autopkgtest/log"
    [ "$(cat "$qa/autopkgtest/status")" = 0 ]
}

# A minimal root of SUITE as a tarball, for piuparts.
base_tarball() { # SUITE
    [ -e "$qa/base-$1.tar.gz" ] ||
        maint/mirror.sh "$1" | TMPDIR="$qa/tmp" timeout 900 unshare --mount --propagation private \
            mmdebstrap --quiet --variant=minbase "$1" "$qa/base-$1.tar.gz" -
}

# piuparts installs and purges the package in a fresh root of SUITE.
piuparts_install() {
    base_tarball "$suite"
    piuparts_bounded "$qa/tmp" "$mirror" --basetgz="$qa/base-$suite.tar.gz" -d "$suite" --no-upgrade-test \
        "$(deb_of "$suite")"
}

# Runs one check with its output in $qa/NAME.log, and prints its verdict and time.
passed=0 failed=0
check() { # NAME COMMAND...
    name=$1 start=$(date +%s)
    shift
    # In the background, so that the check stops at its first failed command (set -e holds
    # there, as it would not in a condition).
    ("$@") > "$qa/$name.log" 2>&1 < /dev/null &
    status=0
    wait $! || status=$?
    if [ $status -eq 0 ]; then
        passed=$((passed + 1))
        echo "PASS: $name on $suite ($(($(date +%s) - start)) s)"
    else
        failed=$((failed + 1))
        echo "FAIL: $name on $suite ($(($(date +%s) - start)) s): $(tail -n 1 "$qa/$name.log"); all of it in $qa/$name.log"
    fi
}

echo "qa.sh: Debian's checks of the package on $suite, in $qa"
check package packages_build "$suite" "$host_arch"
# What runs on SUITE writes to build/qa/SUITE/: here, or in the in-debian root's clone.
check lintian-source lintian_source
check reproducible on_suite maint/reproducible.sh "build/qa/$suite/reproducible"
check autopkgtest autopkgtest_check
check piuparts-install-purge piuparts_install
rm -rf "$qa/tmp"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

#!/bin/sh
# qa.sh: put the Debian package through Debian's own checks on one release: lintian on the source
# package, a reproducible build (reprotest), both autopkgtest tests in a fresh root of that
# release, and piuparts: install and purge, and on a release after Debian 12 the upgrade from the
# previous release's package.
#
# Usage: qa.sh [RELEASE]   (12, 13, or a suite's name; this machine's release by default)
#
# The package is built on that release: here where it is this machine's, otherwise in the clean
# root of maint/in-debian.sh, where the reproducibility check runs too. autopkgtest runs with its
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
suite=$(target_suite "${1:-$host_suite}")
[ -n "$suite" ] || { echo "qa.sh: \"${1:-$host_suite}\" is no release of lib/targets" >&2; exit 2; }
previous=$(target_previous "$suite")

qa=$(pwd)/build/qa/$suite
rm -rf "$qa"
mkdir -p "$qa/tmp"
scripts/setup.sh > /dev/null
scripts/setup.sh mmdebstrap piuparts dpkg-dev > /dev/null
mirror=$(maint/mirror.sh "$suite" | awk 'NR == 1 { print $2 }')

# Builds the package on SUITE into $qa/deb-SUITE with scripts/package.sh.
package() { # SUITE
    if [ "$1" = "$host_suite" ]; then
        scripts/package.sh "$qa/deb-$1"
    else
        rm -rf "build/debian-$1/root/src/qa-deb"
        maint/in-debian.sh -r "$1" scripts/package.sh /src/qa-deb
        rm -rf "$qa/deb-$1"
        cp -r "build/debian-$1/root/src/qa-deb" "$qa/deb-$1"
    fi
}

# The package that was built for SUITE.
deb_of() { # SUITE
    ls "$qa/deb-$1"/noteoff-sweep_*.deb
}

# Runs a command of the project's on SUITE: here, or in the in-debian root's clone of HEAD.
on_suite() { # COMMAND...
    if [ "$suite" = "$host_suite" ]; then
        "$@"
    else
        maint/in-debian.sh -r "$suite" "$@"
    fi
}

# lintian, pedantic, on the source package that dpkg-source makes of a copy of the tree: what it
# says of debian/ as a whole, debian/tests/control too (the package's own test looks at the .deb).
# An error or a warning fails it, and its tags come last. Its argument is the folder to work in.
lintian_source='set -e
scripts/setup.sh lintian dpkg-dev > /dev/null
dir=$1
rm -rf "$dir"
mkdir -p "$dir/noteoff-sweep"
tar -c --exclude=./build --exclude=./.git -f - . | tar -x -C "$dir/noteoff-sweep"
(cd "$dir" && dpkg-source -b noteoff-sweep > /dev/null)
lintian --pedantic --info --display-info "$dir"/*.dsc > "$dir/lintian" 2>&1 || true
grep -v "^running with root privileges" "$dir/lintian" || true
! grep "^[EW]: " "$dir/lintian"'

# Both autopkgtest tests of the source tree at HEAD, against the package, in a fresh minimal root
# of SUITE with its own autopkgtest, run with the null server; its log and results end up in
# $qa/autopkgtest.
autopkgtest_check() {
    stage=$qa/autopkgtest-in
    rm -rf "$stage" "$qa/autopkgtest"
    mkdir -p "$stage/src" "$qa/autopkgtest"
    git -c safe.directory="$(pwd)" archive HEAD | tar -x -C "$stage/src"
    cp "$(deb_of "$suite")" "$stage/"
    maint/mirror.sh "$suite" | TMPDIR="$qa/tmp" unshare --mount --propagation private \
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
        maint/mirror.sh "$1" | TMPDIR="$qa/tmp" unshare --mount --propagation private \
            mmdebstrap --quiet --variant=minbase "$1" "$qa/base-$1.tar.gz" -
}

# piuparts, in a mount namespace of its own, with its roots in $qa/tmp. On Debian 13, installing
# any package through apt leaves debconf's /var/cache/debconf/tmp.ci behind, which Debian 12's
# piuparts would take for what the package left.
piuparts_run() { # ARG...
    unshare --mount --propagation private piuparts --tmpdir="$qa/tmp" -m "$mirror main" \
        --ignore=/var/cache/debconf/tmp.ci/ "$@"
}

# piuparts installs and purges the package in a fresh root of SUITE.
piuparts_install() {
    base_tarball "$suite"
    piuparts_run --basetgz="$qa/base-$suite.tar.gz" -d "$suite" --no-upgrade-test "$(deb_of "$suite")"
}

# piuparts installs the previous release's package on that release (from a small local
# repository), upgrades the root to SUITE, installs SUITE's package over it, and purges it.
piuparts_upgrade() {
    package "$previous"
    repo=$qa/repo-$previous
    rm -rf "$repo"
    mkdir -p "$repo"
    cp "$(deb_of "$previous")" "$repo/"
    (cd "$repo" && dpkg-scanpackages --multiversion . > Packages)
    base_tarball "$previous"
    piuparts_run --basetgz="$qa/base-$previous.tar.gz" -d "$previous" -d "$suite" \
        --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" "$(deb_of "$suite")"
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
check package package "$suite"
# What runs on SUITE writes to build/qa/SUITE/: here, or in the in-debian root's clone.
check lintian-source on_suite sh -c "$lintian_source" sh "build/qa/$suite/lintian-source"
check reproducible on_suite maint/reproducible.sh "build/qa/$suite/reproducible"
check autopkgtest autopkgtest_check
check piuparts-install-purge piuparts_install
[ -z "$previous" ] || check "piuparts-upgrade-from-$previous" piuparts_upgrade
rm -rf "$qa/tmp"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

#!/bin/sh
# qa.sh: put the Debian package through Debian's own checks on one release, the jobs of Debian's
# packaging CI that run offline: builds from the source package in fresh minimal roots (as the
# build daemons build it, without its tests, twice in one tree, the binaries of any architecture
# alone, those of Architecture: all alone, cross-built for i386 and arm64), blhc on the build's
# log, a reproducible build (reprotest, with every variation), lintian at the pedantic level,
# both autopkgtest tests in a fresh root of that release, and piuparts' install and purge. (The
# upgrade from the previous release goes through the apt repository: maint/apt-check.sh.)
#
# Usage: qa.sh [RELEASE] [-a ARCH]   (a release of lib/targets by its number or suite, or unstable
#                                     (sid) as an upload's target; this machine's release by
#                                     default)
# With -a ARCH, another architecture than this machine's, only ARCH's package and the package's
# autopkgtest tests on a testbed of ARCH: a root of ARCH whose programs, autopkgtest, the
# compiler and the test VM's qemu among them, run here under qemu's user mode (qemu-user-static,
# through the kernel's binfmt_misc, registered for the run where it is not already).
#
# The package and its source package are the build of lib/packages.sh for this machine's
# architecture, the very files that the release publishes: made from git archive HEAD on that
# release, here where it is this machine's, otherwise in the packages' clean root of
# maint/in-debian.sh (where lintian runs too), and taken as they are where HEAD's build is there.
# autopkgtest runs with its null server inside a fresh minimal root that mmdebstrap makes for it
# and throws away; piuparts makes its own roots from a minimal tarball; the builds and reprotest
# run in fresh roots, each an overlay on one root that mmdebstrap makes with only
# build-essential, the build's tools (maint/build-jobs.sh, which installs the Build-Depends
# there). Those and autopkgtest's get lib/roots.sh's settings, as CI makes many roots at once,
# and autopkgtest's throws away mmdebstrap's downloads before its tests install theirs. Every root
# comes from the mirror that apt uses here (maint/mirror.sh), every mount is
# made in a mount namespace of its own and so ends with it, however the check ends, and all that
# is written goes to build/qa/SUITE/ (and to the in-debian root) except what scripts/setup.sh
# installs. The checks that make roots of their own go on beside the others: autopkgtest's, and
# the builds', each cross-build's and reprotest's one after another.
# Prints one line a check, with its time (a job of a shared root: its own, and the first one the
# root's too), "N/A" and why for a job that does not apply to this package, and last "N passed,
# N failed"; exits 1 when a check failed. Needs root (it asks sudo otherwise).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
cd "$(dirname "$0")/.."

arch=
. lib/arch.sh
testbed=$arch
. lib/targets.sh
. lib/packages.sh
. lib/piuparts.sh
. lib/roots.sh
. lib/mirror.sh
# Unstable (sid), where an upload to Debian goes, is no release of lib/targets: its build is the
# upload's, with debian/changelog's version and no release's suffix (lib/source.sh).
case ${1:-} in
unstable | sid) suite=sid ;;
*) suite=$(target_suite "${1:-$host_suite}") ;;
esac
[ -n "$suite" ] || { echo "qa.sh: \"${1:-$host_suite}\" is no release of lib/targets, nor unstable" >&2; exit 2; }

qa=$(pwd)/build/qa/$suite${foreign:+-$testbed}
roots_remove "$qa"
mkdir -p "$qa/tmp"
scripts/setup.sh > /dev/null
scripts/setup.sh mmdebstrap piuparts dpkg-dev > /dev/null
mirror=$(mirror_of "$host_suite")
if [ -n "$foreign" ]; then
    scripts/setup.sh qemu-user-static arch-test > /dev/null
    # Where binfmt_misc has no handler for ARCH yet, this run registers qemu's, and removes it
    # as it ends.
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt
    if ! [ -e "$binfmt/$emulator" ]; then
        [ -e "/usr/lib/binfmt.d/$emulator.conf" ] || { echo "qa.sh: qemu-user-static has no /usr/lib/binfmt.d/$emulator.conf" >&2; exit 1; }
        cat "/usr/lib/binfmt.d/$emulator.conf" > $binfmt/register
        trap 'echo -1 > "$binfmt/$emulator"' EXIT
        trap 'exit 130' INT TERM HUP
    fi
fi

# The package of SUITE for this machine's architecture: the one build of lib/packages.sh, which
# maint/apt-check.sh and the release take too.
deb_of() { # SUITE
    packages_deb "$1" "$host_arch"
}

# Copies the build's source package (its .dsc, .orig.tar.gz and .debian.tar.xz) into DIR.
copy_source() { # DIR
    source_dir=$(packages_dir "$suite" "$host_arch")
    cp "$source_dir"/noteoff-sweep_*.dsc "$source_dir"/noteoff-sweep_*.orig.tar.gz \
        "$source_dir"/noteoff-sweep_*.debian.tar.xz "$1/"
}

# Runs a command of the project's on SUITE: here, or in the clone of HEAD in the in-debian root
# where lib/packages.sh builds (not the release's, where its suite may be running).
on_suite() { # COMMAND...
    if [ "$suite" = "$host_suite" ]; then
        "$@"
    else
        maint/in-debian.sh -r "$suite" -n packages "$@"
    fi
}

# lintian, pedantic, on the build's source package (its .dsc, .orig.tar.gz and .debian.tar.xz)
# and its .deb, with SUITE's lintian: what it says of debian/ as a whole, debian/tests/control
# too, and of the binary package. An error or a warning fails it, and so does a
# lintian that fails itself (status 2 and above; 1 is tags of its own fail-on level); its tags
# come last. (The package follows the newest release's policy, which an older release's lintian
# does not know of yet: it would warn of a newer Standards-Version, as it does for a backport.)
# The files are copied to where SUITE's lintian runs: here, or in the in-debian root.
lintian_check() {
    # (first, so that where the package's build failed no folder of the root is made, which
    # in-debian.sh would take for a root)
    deb=$(deb_of "$suite")
    inside=$qa/lintian
    [ "$suite" = "$host_suite" ] || inside=$(pwd)/$(packages_root_of "$suite")/src/qa-lintian
    rm -rf "$inside"
    mkdir -p "$inside"
    copy_source "$inside"
    cp "$deb" "$inside/"
    where=$inside
    [ "$suite" = "$host_suite" ] || where=/src/qa-lintian
    # shellcheck disable=SC2016 # the script of the suite's shell, which expands it there
    on_suite sh -c 'scripts/setup.sh lintian > /dev/null
        status=0
        lintian --pedantic --info --display-info --suppress-tags newer-standards-version "$1"/*.dsc "$1"/*.deb > "$1/lintian" 2>&1 || status=$?
        grep -v "^running with root privileges" "$1/lintian" || true
        [ $status -lt 2 ] || { echo "lintian failed itself, with status $status"; exit 1; }
        ! grep "^[EW]: " "$1/lintian"' sh "$where"
}

# Both autopkgtest tests of the build's source package, against the package of the testbed's
# architecture, in a fresh minimal root of SUITE and of that architecture with its own
# autopkgtest, run with the null server; its log and results end up in $qa/autopkgtest. The root,
# its packages and both tests have 40 minutes, and 8 hours on another architecture's testbed.
autopkgtest_check() {
    stage=$qa/autopkgtest-in
    rm -rf "$stage" "$qa/autopkgtest"
    mkdir -p "$stage/src" "$qa/autopkgtest"
    rmdir "$stage/src"
    dpkg-source --no-copy -x "$(ls "$(packages_dir "$suite" "$host_arch")"/noteoff-sweep_*.dsc)" "$stage/src" > /dev/null
    cp "$(packages_deb "$suite" "$testbed")" "$stage/"
    bound=2400
    [ -z "$foreign" ] || bound=28800
    # shellcheck disable=SC2016 # mmdebstrap's hook, whose shell expands it
    maint/mirror.sh "$suite" | TMPDIR="$qa/tmp" timeout $bound unshare --mount --propagation private \
        mmdebstrap --quiet --variant=minbase --arch="$testbed" --include=autopkgtest \
        --customize-hook="$root_settings" --customize-hook="copy-in $stage /srv" \
        --customize-hook='chroot "$1" env -u TMPDIR sh -c "apt-get clean && cd /srv/autopkgtest-in &&
            { autopkgtest --output-dir=/srv/out ./*.deb ./src/ -- null > /srv/log 2>&1; echo \$? > /srv/status; }"' \
        --customize-hook="copy-out /srv/log /srv/status /srv/out $qa/autopkgtest" \
        "$suite" /dev/null -
    rm -rf "$stage"
    cat "$qa/autopkgtest/log"
    [ "$(cat "$qa/autopkgtest/status")" = 0 ]
}

# The start of every buildd root of SUITE with the same SOURCES (all of them here: a cross-build's
# sources are those that carry its ARCH, which Debian 12's security suite carries for i386 and
# arm64): what mmdebstrap --variant=buildd makes, build-essential alone, with its package lists,
# made once into a folder that each root then lays an overlay on, instead of each root
# downloading and installing the same packages again, or holding a copy of them. The first root
# to need it makes it; the others wait. What it holds the same as the release's base of
# maint/in-debian.sh (its compiler, most of all) it shares with it (lib/roots.sh).
buildd_base() { # SOURCES
    base=$qa/buildd-$(echo "$1" | cksum | cut -d ' ' -f 1)
    (
        flock 8
        [ -e "$base/etc" ] || {
            rm -rf "$base.new"
            echo "$1" | TMPDIR="$qa/tmp" timeout 900 unshare --mount --propagation private \
                mmdebstrap --quiet --variant=buildd --skip=cleanup/apt/lists --aptopt='Acquire::GzipIndexes "true"' \
                    "$suite" "$base.new" - &&
                roots_share "$base.new" &&
                mv "$base.new" "$base"
        }
    ) 8> "$base.lock"
}

# Runs maint/build-jobs.sh in a fresh root of SUITE, an overlay on what mmdebstrap makes with
# build-essential alone (--variant=buildd, see buildd_base), on the build's source package,
# once for each NAME; its jobs' results end up in $qa/NAME/ (see build-jobs.sh). The root, its
# packages and its jobs have 30 minutes.
build_root() { # NAME [MODE [ARCH]]
    stage=$qa/$1-in
    rm -rf "$stage" "$qa/${1:?}"
    mkdir -p "$stage"
    copy_source "$stage"
    cp maint/build-jobs.sh "$stage/"
    name=$1
    shift
    # (a cross-build's root holds ARCH too: its sources are those that carry it)
    sources=$(maint/mirror.sh "$suite" ${2:+"$2"})
    buildd_base "$sources"
    layer=$qa/tmp/$name-root
    rm -rf "$layer"
    mkdir -p "$layer/upper" "$layer/work" "$layer/root"
    # The overlay lives in the namespace of this root's mmdebstrap, and its layer goes with it.
    # shellcheck disable=SC2016 # the namespace's script and mmdebstrap's hook, whose shells expand it
    echo "$sources" | TMPDIR="$qa/tmp" timeout 1800 unshare --mount --propagation private sh -c '
        mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root" &&
            shift 2 && exec mmdebstrap "$@"' sh "$base" "$layer" \
        --quiet --variant=custom --skip=setup,update,cleanup,check/empty \
        --customize-hook="$root_settings" --customize-hook="copy-in $stage /srv" \
        --customize-hook='chroot "$1" sh /srv/'"$name"'-in/build-jobs.sh /srv/'"$name"'-in '"$*" \
        --customize-hook="copy-out /srv/$name-in/out $qa/$name-in" \
        "$suite" "$layer/root" -
    rm -rf "$layer"
    mv "$stage/out" "$qa/$name"
    rm -rf "$stage"
}

# Runs a check's COMMAND, its output in $qa/NAME.bg.log, its time and then its status in
# NAME.bg.seconds and NAME.bg.status, for the checks that wait for it (background_ended).
recorded() { # NAME COMMAND...
    name=$1
    shift
    start=$(date +%s) status=0
    # In the background, so that the command stops at its first failed step (set -e holds there,
    # as it would not in a condition).
    ("$@") > "$qa/$name.bg.log" 2>&1 < /dev/null &
    wait $! || status=$?
    echo $(($(date +%s) - start)) > "$qa/$name.bg.seconds"
    echo $status > "$qa/$name.bg.status"
}

# Starts a check's COMMAND in the background (recorded), so that the checks that make roots of
# their own go on beside the others; awaited waits for it to end.
background() { # NAME COMMAND...
    (recorded "$@") &
}

# Waits until the command NAME that background started has ended.
background_ended() { # NAME
    while ! [ -e "$qa/$1.bg.status" ]; do
        sleep 1
    done
}

# Waits for a command started by background, shows its output, and gives its status and its
# time (for check).
awaited() { # NAME
    background_ended "$1"
    cat "$qa/$1.bg.log"
    echo "$(cat "$qa/$1.bg.seconds") s" > "$qa/$1.seconds"
    [ "$(cat "$qa/$1.bg.status")" = 0 ]
}

# One job of build-jobs.sh in the root NAME that background makes: its log, its verdict and its
# time (for check: the job's own, and the root's where the job is the root's first), or why it
# does not apply.
build_job() { # JOB NAME
    job=$1 out=$qa/$2
    background_ended "$2"
    if ! [ -e "$out/$job.status" ]; then
        tail -n 20 "$out/build-dep.log" "$qa/$2.bg.log" 2> /dev/null
        echo "the root $2 ran no job $job (see $qa/$2.bg.log)"
        exit 1
    fi
    cat "$out/$job.log"
    [ ! -e "$out/$job.na" ] || cp "$out/$job.na" "$qa/$job.na"
    if [ "$(cat "$out/first")" = "$job" ]; then
        echo "$(cat "$out/$job.seconds") s; the root and all its jobs: $(cat "$qa/$2.bg.seconds") s" > "$qa/$job.seconds"
    else
        echo "$(cat "$out/$job.seconds") s" > "$qa/$job.seconds"
    fi
    [ "$(cat "$out/$job.status")" = 0 ]
}

# A cross-build for ARCH in a root of its own, but where ARCH is this machine's own.
cross_job() { # ARCH
    if [ "$1" = "$host_arch" ]; then
        echo "$1 is this machine's architecture, whose build is a native one" > "$qa/cross-$1.na"
        return 0
    fi
    build_job "cross-$1" "cross-$1"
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

# Runs one check with its output in $qa/NAME.log, and prints its verdict and time: the check's
# own where it leaves it in $qa/NAME.seconds; a check that leaves $qa/NAME.na does not apply,
# for the reason that it holds, and counts as neither passed nor failed.
passed=0 failed=0 not_applicable=0
check() { # NAME COMMAND...
    name=$1 start=$(date +%s)
    rm -f "$qa/$name.seconds" "$qa/$name.na"
    shift
    # In the background, so that the check stops at its first failed command (set -e holds
    # there, as it would not in a condition).
    ("$@") > "$qa/$name.log" 2>&1 < /dev/null &
    status=0
    wait $! || status=$?
    seconds="$(($(date +%s) - start)) s"
    [ ! -e "$qa/$name.seconds" ] || seconds=$(cat "$qa/$name.seconds")
    if [ $status -eq 0 ] && [ -e "$qa/$name.na" ]; then
        not_applicable=$((not_applicable + 1))
        echo "N/A: $name on $suite: $(cat "$qa/$name.na")"
    elif [ $status -eq 0 ]; then
        passed=$((passed + 1))
        echo "PASS: $name on $suite ($seconds)"
    else
        failed=$((failed + 1))
        echo "FAIL: $name on $suite ($seconds): $(tail -n 1 "$qa/$name.log"); all of it in $qa/$name.log"
    fi
}

echo "qa.sh: Debian's checks of the package on $suite, in $qa"
check package packages_build "$suite" "$host_arch"
if [ -n "$foreign" ]; then
    check "package-$testbed" packages_build "$suite" "$testbed"
    check "autopkgtest-$testbed" autopkgtest_check
    echo "$passed passed, $failed failed"
    [ $failed -eq 0 ]
    exit
fi
# What makes roots of its own goes on in the background, beside the other checks: autopkgtest's
# root, and the roots of the builds, the two cross-builds and reprotest one after another, as
# together they take less time than autopkgtest's, and the disk then holds one of them at once
# (up to 1.3 GB each), not all four.
crosses="i386 arm64" # the cross-builds of Debian's packaging CI
build_roots() {
    recorded build-root build_root build-root
    for cross in $crosses; do
        [ "$cross" = "$host_arch" ] || recorded "cross-$cross" build_root "cross-$cross" cross "$cross"
    done
    recorded reprotest build_root reprotest reprotest
    # Their base is of no more use, while autopkgtest's root may go on for minutes.
    roots_remove "$qa"/buildd-*
}
background autopkgtest autopkgtest_check
build_roots &
check lintian lintian_check
check piuparts-install-purge piuparts_install
for job in build twice nocheck any all blhc; do
    check "$job" build_job "$job" build-root
done
for cross in $crosses; do
    check "cross-$cross" cross_job "$cross"
done
check reprotest build_job reprotest reprotest
check autopkgtest awaited autopkgtest
wait
rm -rf "$qa/tmp"
roots_remove "$qa"/buildd-*
echo "$passed passed, $failed failed$([ $not_applicable -eq 0 ] || echo ", $not_applicable not applicable")"
[ $failed -eq 0 ]

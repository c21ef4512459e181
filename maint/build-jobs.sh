#!/bin/sh
# build-jobs.sh: the builds of Debian's packaging CI, run by maint/qa.sh inside a fresh root that
# mmdebstrap made with only build-essential (--variant=buildd): it installs the source package's
# Build-Depends there, builds the package from its .dsc as the build daemons do, and checks the
# build's log with blhc.
#
# Usage: build-jobs.sh DIR [cross ARCH | reprotest]   (DIR holds the .dsc and its files)
# Without ARCH, the jobs are: build (dpkg-buildpackage, source and binaries), twice (the same
# again in the tree of the first, as a maintainer who builds twice does), nocheck (a new tree,
# DEB_BUILD_OPTIONS=nocheck), any (a new tree, -B), all (-A, where there is an Architecture: all
# package), and blhc (on the first build's log, with blhc installed once the builds are done).
# With cross ARCH, one job, cross-ARCH: ARCH is added to dpkg, the root gets the cross toolchain
# (crossbuild-essential-ARCH, which apt-get build-dep -a does not bring: sbuild and Debian's CI
# add it, as build-essential is there for a native build), apt-get build-dep -a ARCH brings
# ARCH's libraries, and the package is cross-built for it (-a ARCH), as Debian's cross-builds
# are (nocheck, the cross profile); its .deb must be of ARCH.
# With reprotest, one job, reprotest: reprotest builds the package twice, the second time with
# every variation that it has (--vary=+all: build path, time, time zone, locale, umask, file
# order through disorderfs, kernel, domain and host name, CPUs, home, environment, and the user
# and group, as a second user made here), and the .deb files must be the same bytes; where they
# differ, DIR/out/reprotest/ keeps both builds and diffoscope's report.
# For each job, DIR/out/JOB.log gets its output, JOB.status its exit status, JOB.seconds its
# time, or JOB.na why it does not apply; out/first names the first build. Without ARCH, the first
# job is build-dep, the Build-Depends installed, and where that fails no other job runs. Exits 0
# once the jobs have run, whatever each gave.
set -u
dir=$1 mode=${2:-} arch=${3:-}
cd "$dir"
mkdir -p out
dsc=$(ls ./*.dsc)
export DEBIAN_FRONTEND=noninteractive
parallel=parallel=$(nproc)

# Runs one job in a subshell that stops at its first failed command; out/first names the first
# build.
job() { # NAME COMMAND...
    name=$1
    shift
    [ -e out/first ] || [ "$name" = build-dep ] || echo "$name" > out/first
    start=$(date +%s)
    (set -e; "$@") > "out/$name.log" 2>&1 < /dev/null
    echo $? > "out/$name.status"
    echo $(($(date +%s) - start)) > "out/$name.seconds"
}

# Unpacks the source package into a new tree, and builds it there with DEB_BUILD_OPTIONS
# BUILD_OPTIONS and dpkg-buildpackage's OPTIONS.
build_new() { # TREE BUILD_OPTIONS OPTIONS...
    tree=$1
    export DEB_BUILD_OPTIONS="$2"
    shift 2
    dpkg-source -x "$dsc" "$tree"
    cd "$tree"
    dpkg-buildpackage -us -uc "$@"
}

# Builds again in the tree of the first build: its clean target must leave the tree buildable.
build_again() {
    cd tree-build
    export DEB_BUILD_OPTIONS="$parallel"
    dpkg-buildpackage -us -uc
}

# Only where debian/control has a package of Architecture: all.
build_all() {
    dpkg-source -x "$dsc" tree-all
    if ! grep -q '^Architecture: all' tree-all/debian/control; then
        echo "no package of Architecture: all in debian/control" > out/all.na
        return 0
    fi
    cd tree-all
    DEB_BUILD_OPTIONS=$parallel dpkg-buildpackage -us -uc -A
}

# blhc on the log of the first build, as Debian's CI reads the log of its build job.
blhc_check() {
    apt-get install -y --no-install-recommends blhc > /dev/null
    blhc --debian --line-numbers out/build.log
}

# Cross-builds the package for ARCH in a root that has only what that takes.
cross_build() {
    dpkg --add-architecture "$arch"
    apt-get update -q
    apt-get install -y --no-install-recommends "crossbuild-essential-$arch"
    apt-get build-dep -y -a "$arch" "$dsc"
    build_new tree-cross "nocheck $parallel" -a "$arch" -Pcross,nocheck -B
    built=$(dpkg-deb -f ../noteoff-sweep_*_"$arch".deb Architecture)
    [ "$built" = "$arch" ] || { echo "the .deb is of $built, not $arch"; exit 1; }
}

# reprotest's two builds, the second one varied in all that reprotest can vary. Its user_group
# variation builds as another user, through "sudo -h localhost", which Debian 12's sudo refuses
# unless this machine's name is one of localhost's in /etc/hosts (which mmdebstrap's root of
# Debian 12 does not have); disorderfs needs FUSE's device and /etc/mtab; the other user writes to TMPDIR. Each
# build unpacks the .dsc in its copy of a folder that holds only the source package, so that
# the .deb files, written beside the tree, are in that folder too, which the other user owns.
reprotest_builds() {
    apt-get build-dep -y "$dsc"
    apt-get install -y --no-install-recommends reprotest disorderfs faketime sudo locales-all \
        diffoscope-minimal fakeroot
    id reprotest-builder > /dev/null 2>&1 || useradd --user-group --create-home reprotest-builder
    grep -qs '^127[.]0[.]0[.]1[[:space:]]' /etc/hosts || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >> /etc/hosts
    grep -qw "$(hostname)" /etc/hosts || sed -i "/^127[.]0[.]0[.]1[[:space:]]/ s/\$/ $(hostname)/" /etc/hosts
    [ -e /dev/fuse ] || mknod -m 666 /dev/fuse c 10 229
    [ -e /etc/mtab ] || ln -s ../proc/self/mounts /etc/mtab
    mkdir -p out/tmp reprotest-source
    cp "$dsc" ./*.orig.tar.* ./*.debian.tar.* reprotest-source/
    chmod 1777 out/tmp
    status=0
    TMPDIR=$(pwd)/out/tmp reprotest --vary=+all,user_group.available+=reprotest-builder:reprotest-builder,domain_host.use_sudo=1 \
        --store-dir=out/reprotest \
        --build-command="dpkg-source -x $dsc tree && cd tree && DEB_BUILD_OPTIONS=$parallel dpkg-buildpackage -b -us -uc" \
        reprotest-source '*.deb' -- null || status=$?
    rm -rf out/tmp
    [ $status -ne 0 ] || rm -rf out/reprotest
    return $status
}

case $mode in
cross)
    job "cross-$arch" cross_build
    exit 0 ;;
reprotest)
    job reprotest reprotest_builds
    exit 0 ;;
esac
job build-dep apt-get build-dep -y "$dsc"
[ "$(cat out/build-dep.status)" = 0 ] || exit 0
job build build_new tree-build "$parallel"
job twice build_again
job nocheck build_new tree-nocheck "nocheck $parallel" -b
job any build_new tree-any "$parallel" -B
job all build_all
job blhc blhc_check

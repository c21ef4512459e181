# shellcheck shell=sh
# packages.sh: sourced by maint/qa.sh, maint/apt-check.sh and maint/release.sh: the one build of
# HEAD's Debian package for each release and architecture, kept so that Debian's checks, the
# repository's checks and the release all take the same files, and none builds them again.
#
# Usage: . lib/targets.sh; . lib/packages.sh   (from the project's root; needs root for the
# roots of maint/in-debian.sh). Functions:
#   packages_dir SUITE ARCH    the folder of that build: build/packages/SUITE-ARCH, holding
#                              scripts/package.sh's files and "commit", HEAD's id when it was
#                              made; what the build printed is in build/packages/SUITE-ARCH.log
#   packages_build SUITE ARCH  makes that build where it is not HEAD's yet: for this machine's
#                              architecture here on this machine's release, otherwise in the
#                              packages' root of maint/in-debian.sh (-n packages: not the root
#                              where the release's suite runs); for another architecture in
#                              ARCH's own root, where its suite runs (maint/with-package.sh
#                              builds it there first), so that its cross toolchain is installed
#                              once; one process at a time builds it, the others wait and take it
#   packages_deb SUITE ARCH    its noteoff-sweep_*.deb
#   packages_root_of SUITE     the packages' root of maint/in-debian.sh for SUITE
#   packages_all               every build of lib/targets, all at once; prints one line a
#                              build that failed, and returns 1 if any did
packages_root=$(pwd)/build/packages

packages_dir() { # SUITE ARCH
    echo "$packages_root/$1-$2"
}

packages_deb() { # SUITE ARCH
    ls "$(packages_dir "$1" "$2")"/noteoff-sweep_*_"$2".deb
}

# The root of maint/in-debian.sh -r SUITE -n packages, where the builds of a release other than
# this machine's go (and maint/qa.sh runs its lintian).
packages_root_of() { # SUITE
    echo "build/debian-$1-packages/root"
}

# The build's folder is written beside its place and moved there whole with HEAD's id, so that
# a build that failed or was stopped is never taken for one. Each step's status is tested, as
# this may run where set -e is off (in a condition); a build has 30 minutes (a first one in a
# root installs the cross toolchains there). One that fails shows its log's last lines.
packages_build() { # SUITE ARCH
    dir=$(packages_dir "$1" "$2")
    head=$(git -c safe.directory="$(pwd)" rev-parse HEAD) || return 1
    mkdir -p "$packages_root" || return 1
    (
        flock 8 || exit 1
        [ "$(cat "$dir/commit" 2> /dev/null)" != "$head" ] || exit 0
        # What the build prints goes to its log, written by the one that holds the lock.
        exec > "$dir.log" 2>&1
        rm -rf "$dir.new" "$dir" || exit 1
        # shellcheck disable=SC2154 # from lib/targets.sh, which the scripts source before this one
        if [ "$2" = "$host_arch" ] && [ "$1" = "$host_suite" ]; then
            timeout 1800 scripts/package.sh "$dir.new" || exit 1
        else
            # This architecture's build of another release goes into a root of its own, not
            # the one where the release's suite runs for minutes. Another architecture's goes
            # into its suite's root, which needs its cross toolchain too (and where the
            # release's security suite does not carry ARCH, as for Debian 12's armel, only that
            # root can install ARCH's libraries, see maint/mirror.sh).
            root_option="-n packages" arch_option= inside=$(packages_root_of "$1")
            [ "$2" = "$host_arch" ] || root_option="-a $2" arch_option="-a $2" inside=build/debian-$1-$2/root
            inside=$inside/src/packages-$2
            rm -rf "$inside" || exit 1
            # shellcheck disable=SC2086 # an option and its value, or nothing
            timeout 1800 maint/in-debian.sh -r "$1" $root_option scripts/package.sh $arch_option "/src/packages-$2" || exit 1
            mv "$inside" "$dir.new" || exit 1
        fi
        echo "$head" > "$dir.new/commit" && mv "$dir.new" "$dir"
    ) 8> "$dir.lock" || {
        tail -n 15 "$dir.log" >&2
        return 1
    }
}

packages_all() {
    status=0 builds=
    mkdir -p "$packages_root"
    for number in $(target_releases); do
        suite=$(target_suite "$number")
        for arch in $(target_archs "$number"); do
            (
                packages_build "$suite" "$arch" 2> /dev/null || {
                    echo "the package for $suite on $arch failed: $(tail -n 1 "$(packages_dir "$suite" "$arch").log"); all of it in $(packages_dir "$suite" "$arch").log"
                    exit 1
                }
            ) &
            builds="$builds $!"
        done
    done
    for build in $builds; do
        wait "$build" || status=1
    done
    return $status
}

# packages.sh: sourced by maint/qa.sh, maint/apt-check.sh and maint/release.sh: the one build of
# HEAD's Debian package for each release and architecture, kept so that Debian's checks, the
# repository's checks and the release all take the same files, and none builds them again.
#
# Usage: . lib/targets.sh; . lib/packages.sh   (from the project's root; needs root for the
# roots of maint/in-debian.sh). Functions:
#   packages_dir SUITE ARCH    the folder of that build: build/packages/SUITE-ARCH, holding
#                              scripts/package.sh's files and "commit", HEAD's id when it was made
#   packages_build SUITE ARCH  makes that build where it is not HEAD's yet: here on this
#                              machine's release, otherwise in the packages' root of
#                              maint/in-debian.sh (-n packages: not the root where the
#                              release's suite runs), or ARCH's own where the release's
#                              security suite lacks ARCH;
#                              one process at a time builds it, the others wait and take it
#   packages_deb SUITE ARCH    its noteoff-sweep_*.deb
#   packages_root_of SUITE     the packages' root of maint/in-debian.sh for SUITE
#   packages_all               every build of lib/targets, one lane a release at once; prints
#                              one line a build that failed, and returns 1 if any did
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
# root installs the cross toolchains there).
packages_build() { # SUITE ARCH
    dir=$(packages_dir "$1" "$2")
    head=$(git -c safe.directory="$(pwd)" rev-parse HEAD) || return 1
    mkdir -p "$packages_root" || return 1
    (
        flock 8 || exit 1
        [ "$(cat "$dir/commit" 2> /dev/null)" != "$head" ] || exit 0
        rm -rf "$dir.new" "$dir" || exit 1
        arch_option=
        [ "$2" = "$host_arch" ] || arch_option="-a $2"
        # Where the release's security suite does not carry ARCH (Debian 12's armel), no system
        # with it can install ARCH's libraries beside its own (see maint/mirror.sh): the package
        # is built in ARCH's own root of maint/in-debian.sh, made without it.
        own_root=
        [ -z "$arch_option" ] || [ "$(maint/mirror.sh "$1")" = "$(maint/mirror.sh "$1" "$2")" ] || own_root=yes
        # shellcheck disable=SC2086 # the option and its value, or nothing
        if [ "$1" = "$host_suite" ] && [ -z "$own_root" ]; then
            timeout 1800 scripts/package.sh $arch_option "$dir.new" || exit 1
        else
            # The release's own builds go into a root of their own, not the one where the
            # release's suite runs for minutes; ARCH's own root is that of ARCH's suite, which
            # has its toolchain, and whose suite (started first) has mostly ended by then.
            root_option="-n packages" inside=$(packages_root_of "$1")
            [ -z "$own_root" ] || root_option="-a $2" inside=build/debian-$1-$2/root
            inside=$inside/src/packages-$2
            rm -rf "$inside" || exit 1
            timeout 1800 maint/in-debian.sh -r "$1" $root_option scripts/package.sh $arch_option "/src/packages-$2" || exit 1
            mv "$inside" "$dir.new" || exit 1
        fi
        echo "$head" > "$dir.new/commit" && mv "$dir.new" "$dir"
    ) 8> "$dir.lock"
}

packages_all() {
    status=0 lanes=
    mkdir -p "$packages_root"
    for number in $(target_releases); do
        suite=$(target_suite "$number")
        (
            for arch in $(target_archs "$number"); do
                packages_build "$suite" "$arch" > "$packages_root/$suite-$arch.log" 2>&1 || {
                    echo "the package for $suite on $arch failed: $(tail -n 1 "$packages_root/$suite-$arch.log"); all of it in $packages_root/$suite-$arch.log"
                    exit 1
                }
            done
        ) &
        lanes="$lanes $!"
    done
    for lane in $lanes; do
        wait "$lane" || status=1
    done
    return $status
}

# shellcheck shell=sh disable=SC2034 # it sets variables for the scripts that source it
# roots.sh: sourced by the scripts that make Debian roots with mmdebstrap and keep them for a
# while (maint/in-debian.sh, maint/apt-check.sh), or many at once (maint/qa.sh), for the settings
# that such roots get.
#
# root_settings is a customize hook of mmdebstrap ($1 the root). The root's apt keeps no package
# that it has installed, so that roots at once do not each hold their downloads (set once
# mmdebstrap is done with its own, which it installs from apt's cache), nor fetches the packages'
# descriptions in English, which no run reads, nor writes its caches of the package lists
# (pkgcache.bin and srcpkgcache.bin, 40 to 70 MB each a root), which it makes again in memory
# in a second; it keeps the package lists compressed, as it downloads them (a third of their size),
# and reads them so only when they change. Its dpkg does not sync each file that it unpacks:
# only a crash of this machine could lose what it wrote, and a root is made afresh in minutes,
# while a dozen roots syncing at once make every other task here wait on the disk.
# shellcheck disable=SC2016 # $1 is the hook's, the root
root_settings='printf "%s\n" "APT::Keep-Downloaded-Packages \"false\";" "Acquire::Languages \"none\";" "Dir::Cache::pkgcache \"\";" "Dir::Cache::srcpkgcache \"\";" "Acquire::GzipIndexes \"true\";" > "$1/etc/apt/apt.conf.d/90roots"
        rm -f "$1/var/cache/apt/pkgcache.bin" "$1/var/cache/apt/srcpkgcache.bin"
        echo force-unsafe-io > "$1/etc/dpkg/dpkg.cfg.d/90unsafe-io"'

# roots_share NEW...: the files of NEW (roots just made, named DIR.new until they are done, which
# nothing uses yet) that a finished root of build/ holds the same become hard links to that
# root's, so that the disk holds them once: the same file of the same package, as hardlink
# compares them (content, mode, owner, time and extended attributes, which hold a file's
# capabilities). The releases' bases of maint/in-debian.sh, the buildd bases of maint/qa.sh and
# the minimal roots of maint/apt-check.sh share most of their files (the two bases of Debian 12
# nearly all), and each is a lower layer that nothing writes. Only files of 4 KB and more, so
# that hardlink compares fewer: they are a third of the files that the five bases of a full
# matrix share, and hold 1.37 of their 1.4 GB. One process at a time shares, or removes such a
# root (roots_remove), under build/roots.lock: so each finished root has been shared with all
# those before it, and hardlink, which keeps the first of equal files that it finds, keeps the
# finished roots' files and changes NEW's alone.
roots_share() { # NEW...
    command -v hardlink > /dev/null || { echo "roots.sh: no hardlink here (util-linux); $* keeps its own copies" >&2; return 0; }
    mkdir -p build
    (
        flock 7
        finished=
        for shared_root in build/debian-*-base-*[0-9] build/qa/*/buildd-*[0-9] build/apt-check/base-*; do
            if [ -d "$shared_root" ] && ! [ -L "$shared_root" ]; then
                case $shared_root in *.new) ;; *) finished="$finished $shared_root" ;; esac
            fi
        done
        # shellcheck disable=SC2086 # one word a root
        hardlink --quiet --respect-xattrs --minimum-size 4K $finished "$@" ||
            echo "roots.sh: hardlink failed on $*, which keeps its own copies of what it has not linked" >&2
    ) 7> build/roots.lock
}

# roots_remove ROOT...: removes roots that roots_share may share with, once no share is under way.
roots_remove() { # ROOT...
    mkdir -p build
    (
        flock 7
        rm -rf "$@"
    ) 7> build/roots.lock
}

# shellcheck shell=sh
# source.sh: sourced by the scripts that build or check the Debian package (scripts/package.sh,
# maint/release.sh and the check scripts): the one source that every package is built from. It is `git archive HEAD`, which is the release's tarball and, under
# another name, the .orig.tar.gz of the 3.0 (quilt) source package; each release's build gets a
# debian/changelog entry of its own on top, whose version ends with that release's suffix in
# lib/targets (1.0.0-1~deb12u1), so that a system upgraded to the next release gets that
# release's build, and a later upload to Debian itself replaces both.
#
# Usage: . lib/targets.sh; . lib/source.sh   (from the project's root, a git tree). Functions:
#   upstream_version         the version in CMakeLists.txt's project()
#   debian_version           debian/changelog's top entry, 1.0.0-1
#   release_version SUITE    the version of SUITE's build, 1.0.0-1~deb12u1
#   make_orig FILE           writes the source tarball of HEAD to FILE
#   unpack_source DIR SUITE  the orig tarball and the unpacked source of SUITE's build in DIR;
#                            prints the unpacked folder
source_git="git -c safe.directory=$(pwd)"

upstream_version() {
    sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1
}

debian_version() {
    dpkg-parsechangelog -S Version
}

release_version() { # SUITE
    echo "$(debian_version)$(target_suffix "$1")"
}

# The tarball's bytes depend on HEAD alone: git archive takes each file's time from the commit.
make_orig() { # FILE
    $source_git archive --format=tar.gz --prefix="noteoff-sweep-$(upstream_version)/" -o "$1" HEAD
}

# The release's entry in the unpacked source's debian/changelog, dated by HEAD's commit (a second
# after the top entry where the commit is older), so that the build's bytes depend on HEAD alone.
add_release_entry() { # SOURCE_DIR SUITE
    suffix=$(target_suffix "$2")
    [ -n "$suffix" ] || return 0
    top=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp)
    when=$($source_git log -1 --format=%ct HEAD)
    [ "$when" -gt "$top" ] || when=$((top + 1))
    changelog=$1/debian/changelog
    {
        echo "noteoff-sweep ($(debian_version)$suffix) $2; urgency=medium"
        echo
        echo "  * Build for Debian $(target_number "$2") \"$2\"."
        echo
        echo " -- $(dpkg-parsechangelog -l "$changelog" -S Maintainer)  $(LC_ALL=C date -u -R -d "@$when")"
        echo
        cat "$changelog"
    } > "$changelog.new"
    mv "$changelog.new" "$changelog"
}

unpack_source() { # DIR SUITE
    orig=$1/noteoff-sweep_$(upstream_version).orig.tar.gz
    mkdir -p "$1"
    make_orig "$orig"
    tar -x -z -C "$1" -f "$orig"
    add_release_entry "$1/noteoff-sweep-$(upstream_version)" "$2"
    echo "$1/noteoff-sweep-$(upstream_version)"
}

#!/bin/sh
# apt-check.sh: check the release's apt repository and its files as a user gets them, in fresh
# minimal roots of each release of lib/targets: the README's steps install the package, a system
# upgraded to the next release gets that release's build on every architecture, apt refuses a
# repository that was tampered with, the README's steps for the release's files refuse files
# that were, piuparts checks the upgrade through the repository, and git verifies the tag.
#
# Usage: apt-check.sh [--targets LIST]
# With --targets, the release and the checks are of those targets alone (NUMBER-ARCH, separated by
# commas), as CI's quick matrix has it: the packages of its own runs, and no others to build.
# The repository is the one that maint/release.sh makes, of the packages of lib/packages.sh
# (the builds that maint/qa.sh checks and the release publishes), signed with a throwaway
# Ed25519 key made for this run, and served over HTTP on 127.0.0.1 alone by python3's
# http.server, which this script stops. The release is made in a throwaway clone of HEAD in
# build/apt-check/, which takes HEAD's builds, so that its tag stays there. The checks, at once,
# each in a root of its own (but source, which needs none):
#   install-SUITE            the README's steps (no trusted=yes: apt verifies the signature,
#                            with gpgv on Debian 12 and sqv under apt 3.0 on Debian 13); the
#                            release's version is installed, gives its usage with status 1,
#                            deb-src gives its source package, and apt purge leaves none of its
#                            files
#   install-SUITE-ARCH       for an architecture that neither the release before SUITE nor the
#                            one after it has (a foreign one, added to dpkg as on a PC): the
#                            README's steps install SUITE's build with its Depends, and it runs
#                            through qemu's user-mode emulator
#   upgrade-PREVIOUS-SUITE-ARCH   for each architecture of both releases (a foreign one added to
#                            dpkg, as on a PC): the package from PREVIOUS's suite, then the system's sources
#                            and the repository's suite moved to SUITE and apt full-upgrade; the
#                            package is then SUITE's build with SUITE's Depends, and runs (a
#                            foreign one through qemu's user-mode emulator)
#   refused-SUITE            a changed byte in a Packages file, a changed .deb in the pool and a
#                            repository signed by another key: each makes apt fail with its own
#                            error, and nothing is installed
#   release-files-SUITE      the README's steps under "From a release's files", as pasted into
#                            a shell (no set -e), on SUITE's package for this machine: they
#                            refuse SHA256SUMS changed to match a changed .deb, a changed .deb
#                            listed in it, a changed tarball and SHA256SUMS signed by another
#                            key, each with its own line (gpgv's on Debian 12, sqv's on Debian 13,
#                            or sha256sum's), and install nothing; on the release's own files
#                            they install its version, which runs
#   piuparts-upgrade-PREVIOUS-SUITE   piuparts installs the package from the repository on
#                            PREVIOUS, upgrades the root to SUITE, and purges it
#   source                   git verify-tag, with the repository's key alone, verifies the
#                            release's tag on HEAD and refuses one signed by another key, and
#                            refuses the release's tag with another key alone; gpgv verifies the
#                            tarball's signature with the repository's key
# Every root comes from the mirror that apt uses here (maint/mirror.sh), each check's is an
# overlay on one minimal root of its release, every mount lives in a mount namespace of its own
# (the overlays in this script's, so that they end with it, however it ends), and everything is
# written to build/apt-check/. Prints one line a check and last "N passed, N failed"; exits 1
# when a check failed. Needs root (it asks sudo).
set -eu
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
[ -n "${APT_CHECK_NAMESPACE:-}" ] || exec env APT_CHECK_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
cd "$(dirname "$0")/.."
. lib/targets.sh
. lib/source.sh
. lib/piuparts.sh
. lib/roots.sh
. lib/mirror.sh
targets=
if [ "${1:-}" = --targets ] && [ $# -eq 2 ]; then
    targets=$2
    targets_only "$targets" || { echo "apt-check.sh: \"$target_unknown\" is no target of lib/targets (NUMBER-ARCH, such as 12-amd64)" >&2; exit 2; }
elif [ $# -gt 0 ]; then
    echo "apt-check.sh: unknown arguments \"$*\"; usage: apt-check.sh [--targets LIST]" >&2
    exit 2
fi
# A lib/targets that gives no release would leave the source's check alone, which would pass.
[ -n "$(target_releases)" ] || { echo "apt-check.sh: lib/targets gives no release to check"; echo "0 passed, 1 failed"; exit 1; }

check=$(pwd)/build/apt-check
roots_remove "$check"
mkdir -p "$check/tmp"
scripts/setup.sh mmdebstrap piuparts apt-utils gnupg python3 xz-utils git dpkg-dev > /dev/null

# A throwaway Ed25519 signing key without a passphrase in the GnuPG home DIR; prints its fingerprint.
make_key() { # DIR
    mkdir -p "$1" && chmod 700 "$1"
    GNUPGHOME=$1 gpg --batch --quiet --passphrase '' --quick-gen-key \
        'noteoff-sweep test archive <test@noteoff-sweep.invalid>' ed25519 sign never 2> /dev/null
    GNUPGHOME=$1 gpg --batch --with-colons --list-secret-keys 2> /dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# The shell block of the README's section HEADING (an awk pattern) for the repository at URL, as
# root runs it.
readme_block() { # HEADING URL
    awk -v heading="^### $1" '$0 ~ heading { found = 1 } found && /^```$/ && inside { exit }
        inside { print } found && /^```sh$/ { inside = 1 }' README.md |
        sed -e "s|^repo=[^ ]*|repo=$2|" -e 's/sudo //g'
}

# The README's steps under "From the repository" for the repository at URL, as root runs them,
# installing PACKAGE (noteoff-sweep, or with :ARCH).
readme_steps() { # URL PACKAGE
    readme_block 'From the repository' "$1" | sed "s/apt install noteoff-sweep\$/apt install $2/"
}

# The README's steps under "From a release's files", with the repository at URL, installing the
# package file DEB.
files_steps() { # URL DEB
    readme_block "From a release.s files" "$1" | sed "s|\./noteoff-sweep_[^ ]*\.deb|./$2|"
}

# Runs a shell script in ROOT as root would, with /proc and /dev, in a mount and a PID namespace
# of its own (lib/namespace.sh: nothing it mounts or starts outlives it, even when it is stopped),
# for at most SECONDS: timeout's signal ends the namespace whole.
in_root() { # ROOT SECONDS SCRIPT
    # shellcheck disable=SC2016 # the namespace's and the root's scripts, whose shells expand it
    timeout -k 10 "$2" sh -c '. lib/namespace.sh && in_namespace "$@"' sh '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" || exit 1
        exec chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
            PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -ec "$2"' "$1" "$3"
}

# A fresh root of SUITE in DIR, an overlay on its minimal root whose changes go to DIR.layer,
# which answers yes to apt; with ARCH, the minimal root made for that architecture where there is
# one (see below).
new_root() { # SUITE DIR [ARCH]
    base=$check/base-$1
    [ -z "${3:-}" ] || ! [ -e "$check/base-$1-$3" ] || base=$check/base-$1-$3
    mkdir -p "$2" "$2.layer/upper" "$2.layer/work"
    mount -t overlay overlay -o "lowerdir=$base,upperdir=$2.layer/upper,workdir=$2.layer/work" "$2"
    cp -L /etc/resolv.conf "$2/etc/resolv.conf"
    printf '%s\n' 'APT::Get::Assume-Yes "true";' 'Dpkg::Options { "--force-confdef"; "--force-confold"; };' \
        > "$2/etc/apt/apt.conf.d/90apt-check"
}

# Removes a root of new_root, where there is one.
remove_root() { # DIR
    ! mountpoint -q "$1" || umount -l "$1"
    rm -rf "$1" "$1.layer"
}

# Fails a check with a message.
fail() {
    echo "FAIL: $*"
    exit 1
}

# qemu's user-mode emulator for ARCH, from lib/arch.sh, which sees none of the caller's words.
emulator_of() { # ARCH
    arch=$1
    set --
    . lib/arch.sh
    echo "$emulator"
}

# The static user-mode emulator for ARCH of SUITE's qemu, copied into ROOT (a root of SUITE) as
# /tmp/EMULATOR: taken once a release from its package, which the first check of that release
# downloads (Debian 12's qemu-user-static, whose files are EMULATOR-static; from Debian 13 on
# that package is empty or gone, and qemu-user's own are static), rather than each root installing
# qemu-user, whose 470 MB of emulators each foreign check's root would hold at once.
copy_emulator() { # ROOT SUITE ARCH
    emulator=$(emulator_of "$3")
    file=$check/emulators/$2-$emulator
    mkdir -p "$check/emulators"
    (
        flock 9
        [ -s "$file" ] && exit 0
        for package in qemu-user-static qemu-user; do
            # (Debian 14 has no qemu-user-static at all)
            in_root "$1" 600 "cd /tmp && apt-get download $package" > "$1/tmp/$package.log" 2>&1 || continue
            for name in "$emulator-static" "$emulator"; do
                dpkg-deb --fsys-tarfile "$1"/tmp/"$package"_*.deb | tar -x -O "./usr/bin/$name" > "$file.new" 2> /dev/null &&
                    [ -s "$file.new" ] && chmod 755 "$file.new" && mv "$file.new" "$file" && break 2
            done
            rm -f "$1"/tmp/"$package"_*.deb
        done
        rm -f "$1"/tmp/qemu-user*.deb
        [ -s "$file" ] && exit 0
        fail "neither qemu-user-static nor qemu-user of $2 gave $emulator: $(tail -n 1 "$1/tmp/qemu-user.log")"
    ) 9> "$file.lock" || exit 1
    cp "$file" "$1/tmp/$emulator"
}

# Checks that the installed tool in ROOT, of architecture ARCH, gives its usage and status 1; a
# foreign one runs through the emulator of ROOT's release SUITE.
tool_runs() { # ROOT ARCH [SUITE]
    status=0
    if [ "$2" = "$host_arch" ]; then
        in_root "$1" 60 'exec /usr/bin/noteoff-sweep' > "$1/tmp/usage" 2>&1 || status=$?
    else
        # The root's own release's emulator runs it, inside the root: an older one may not know
        # the instructions of a newer release's programs (Debian 12's qemu 7.2 stops Debian 14's
        # loong64 tool with SIGILL). It is given the root's own loader, as the root resolves it: a
        # program's interpreter may be an absolute link (mips64el's /lib64/ld.so.1).
        copy_emulator "$1" "$3" "$2"
        interpreter=$(readelf -l "$1/usr/bin/noteoff-sweep" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
        loader=$(chroot "$1" readlink -f "$interpreter")
        in_root "$1" 60 "exec /tmp/$emulator $loader /usr/bin/noteoff-sweep" > "$1/tmp/usage" 2>&1 || status=$?
    fi
    [ $status -eq 1 ] || fail "the installed tool without an argument exited $status, expected 1: $(cat "$1/tmp/usage")"
    [ "$(cat "$1/tmp/usage")" = "Usage: /usr/bin/noteoff-sweep interval
interval is ms between messages" ] || fail "the installed tool printed \"$(cat "$1/tmp/usage")\", expected its usage"
}

# The installed package's version and Depends in ROOT.
installed() { # ROOT
    in_root "$1" 60 "dpkg-query -W -f '\${Status}|\${Version}|\${Depends}' noteoff-sweep 2> /dev/null || true"
}

# The number of packages that dpkg knows in ROOT.
package_count() { # ROOT
    in_root "$1" 60 "dpkg-query -W -f '\${Package}\n'" | wc -l
}

# apt update's output must show the repository's InRelease fetched and no warning or error.
signature_verified() { # LOG
    grep -q "127.0.0.1.* InRelease" "$1" || fail "apt update did not fetch the repository's InRelease: $(tail -n 3 "$1")"
    ! grep -E '^(W|E|Warning|Error): ' "$1" || fail "apt update warned or failed"
}

install_check() { # SUITE
    root=$check/root-install-$1
    new_root "$1" "$root"
    in_root "$root" 900 "$(readme_steps "$url" noteoff-sweep)" > "$root/tmp/steps.log" 2>&1 ||
        fail "the README's steps failed: $(tail -n 5 "$root/tmp/steps.log")"
    cat "$root/tmp/steps.log"
    signature_verified "$root/tmp/steps.log"
    verifier=gpgv
    [ ! -x "$root/usr/bin/sqv" ] || ! in_root "$root" 60 'apt-get --version' | grep -q '^apt 3' || verifier=sqv
    got=$(installed "$root") want=$(release_version "$1")
    [ "$got" = "install ok installed|$want|$(dpkg-deb -f "$(packages_deb "$1" "$host_arch")" Depends)" ] ||
        fail "installed: \"$got\", expected version $want with its build's Depends"
    tool_runs "$root" "$host_arch"
    # deb-src in Types: gives the source package, its files checked against Sources.
    in_root "$root" 300 "sed -i 's/^Types: deb\$/Types: deb deb-src/' /etc/apt/sources.list.d/noteoff-sweep.sources
        apt update && mkdir -p /tmp/source && cd /tmp/source && apt-get source --download-only noteoff-sweep" \
        > "$root/tmp/source.log" 2>&1 || fail "apt-get source failed: $(tail -n 3 "$root/tmp/source.log")"
    # shellcheck disable=SC2015 # either file that is missing fails
    [ -e "$root/tmp/source/noteoff-sweep_$want.dsc" ] && [ -e "$root/tmp/source/noteoff-sweep_$(upstream_version).orig.tar.gz" ] ||
        fail "apt-get source did not give noteoff-sweep_$want.dsc and its .orig.tar.gz: $(ls "$root/tmp/source")"
    files=$(in_root "$root" 60 'dpkg -L noteoff-sweep' | while read -r file; do [ -d "$root$file" ] || echo "$file"; done)
    in_root "$root" 300 'apt purge noteoff-sweep' > "$root/tmp/purge.log" 2>&1 || fail "apt purge failed: $(tail -n 3 "$root/tmp/purge.log")"
    [ -z "$(installed "$root")" ] || fail "dpkg still knows noteoff-sweep after apt purge: $(installed "$root")"
    for file in $files; do
        [ ! -e "$root$file" ] || fail "$file is left after apt purge"
    done
    echo "$want, signature checked by $verifier, runs, its source package through deb-src, purged without a trace" > "$check/install-$1.note"
}

# The README's steps in ROOT, a fresh root of SUITE, for the package of ARCH (a foreign one added to
# dpkg first, as on a PC).
readme_install() { # ROOT SUITE ARCH
    package=noteoff-sweep add=
    new_root "$2" "$1" "$3"
    if [ "$3" != "$host_arch" ]; then
        package=noteoff-sweep:$3 add="dpkg --add-architecture $3"
    fi
    in_root "$1" 900 "$add
$(readme_steps "$url" "$package")" > "$1/tmp/steps.log" 2>&1 ||
        fail "the README's steps failed: $(tail -n 5 "$1/tmp/steps.log")"
    signature_verified "$1/tmp/steps.log"
}

# The package of an architecture that the release before or after SUITE does not have, so that
# no upgrade check takes it: the README's steps install SUITE's build for ARCH, with its Depends
# of that architecture, and it runs through qemu's user-mode emulator.
foreign_install_check() { # SUITE ARCH
    root=$check/root-install-$1-$2
    readme_install "$root" "$1" "$2"
    got=$(installed "$root") want=$(release_version "$1") depends=$(dpkg-deb -f "$(packages_deb "$1" "$2")" Depends)
    [ "$got" = "install ok installed|$want|$depends" ] ||
        fail "installed: \"$got\", expected version $want with its build's Depends"
    tool_runs "$root" "$2" "$1"
    echo "$want ($(echo "$depends" | grep -o 'librtmidi[0-9a-z]*' | head -n 1)), runs" > "$check/install-$1-$2.note"
}

upgrade_check() { # PREVIOUS SUITE ARCH
    root=$check/root-upgrade-$1-$2-$3
    readme_install "$root" "$1" "$3"
    before=$(installed "$root")
    want=$(release_version "$2") depends=$(dpkg-deb -f "$(packages_deb "$2" "$3")" Depends)
    # The next release's sources as maint/mirror.sh gives them (an expired Valid-Until accepted
    # where that suite's snapshot has one), and the repository's suite renamed.
    maint/mirror.sh "$2" "$([ "$3" = "$host_arch" ] || echo "$3")" > "$root/etc/apt/sources.list"
    in_root "$root" 1500 "sed -i 's/\\b$1\\b/$2/g' /etc/apt/sources.list.d/noteoff-sweep.sources
        apt update && apt full-upgrade && apt update" > "$root/tmp/upgrade.log" 2>&1 ||
        fail "the upgrade failed: $(tail -n 5 "$root/tmp/upgrade.log")"
    after=$(installed "$root")
    removed=$(sed -n '/^The following packages will be REMOVED:/,/^[^ ]/p' "$root/tmp/upgrade.log" | grep '^ ' | wc -w)
    [ "$after" = "install ok installed|$want|$depends" ] ||
        fail "after the upgrade: \"$after\" ($removed packages removed), expected version $want with Depends $depends"
    ! grep -E '^(W|E|Warning|Error): ' "$root/tmp/upgrade.log" || fail "apt warned or failed in the upgrade"
    tool_runs "$root" "$3" "$2"
    rtmidi=$(echo "$depends" | grep -o 'librtmidi[0-9a-z]*' | head -n 1)
    echo "$(echo "$before" | cut -d'|' -f2) -> $want ($rtmidi), runs; the upgrade removed $removed other packages" > "$check/upgrade-$1-$2-$3.note"
}

# Each case: its name, what it serves, the pattern of apt's error that it must give (a basic
# regular expression, the rest of the line). A changed Packages file is compressed again, and its
# .xz may then differ from the genuine one in size as well (apt: "File has unexpected size")
# or only in its bytes ("Hash Sum mismatch").
refused_cases='packages|a changed byte in Packages|Hash Sum mismatch\|File has unexpected size
deb|a changed byte in the .deb|Hash Sum mismatch
key|signed by another key|is not signed'

refused_check() { # SUITE
    root=$check/root-refused-$1
    new_root "$1" "$root"
    # The key and the sources as the README sets them up, without its apt update and install.
    in_root "$root" 300 "$(readme_steps "$url" noteoff-sweep | grep -v '^apt update')" > "$root/tmp/steps.log" 2>&1 ||
        fail "the README's steps failed: $(tail -n 5 "$root/tmp/steps.log")"
    in_root "$root" 300 'apt update' > "$root/tmp/update.log" 2>&1 || fail "apt update failed: $(tail -n 5 "$root/tmp/update.log")"
    packages=$(package_count "$root")
    echo "$refused_cases" | while IFS='|' read -r case what pattern; do
        log=$root/tmp/$case.log
        status=0
        in_root "$root" 300 "sed -i 's|^URIs: .*|URIs: $url/$case|' /etc/apt/sources.list.d/noteoff-sweep.sources
            rm -rf /var/lib/apt/lists/127.0.0.1_*
            apt update && apt install noteoff-sweep" > "$log" 2>&1 || status=$?
        cat "$log"
        [ $status -ne 0 ] || fail "$what: apt installed the package"
        grep -E '^(E|Error): ' "$log" | grep -q "$pattern" || fail "$what: apt's errors do not say \"$pattern\""
        now=$(package_count "$root")
        # shellcheck disable=SC2015 # either test that fails fails the case
        [ "$now" -eq "$packages" ] && [ -z "$(installed "$root")" ] || fail "$what: something was installed"
        echo "$case: $(grep -E '^(E|Error): ' "$log" | grep "$pattern" | head -n 1)" >> "$check/refused-$1.note"
    done
}

# Each case of the release's files: its name, what it changes, the pattern of the line that must
# refuse it (a basic regular expression): gpgv's or sqv's for the signature, sha256sum's for a
# file. Each changed .deb is a package that would install, as an attacker's would.
refused_files_cases='sums|SHA256SUMS changed to match a changed .deb|BAD signature\|Message has been manipulated
deb|a changed .deb listed in SHA256SUMS|^noteoff-sweep_[^ ]*\.deb: FAILED$
tarball|a changed tarball|^noteoff-sweep-[^ ]*\.tar\.gz: FAILED$
key|SHA256SUMS changed and signed by another key|No public key\|Missing key'

# The release's files of SUITE's package for this machine, for CASE, in ROOT's /root/CASE, as a
# user downloads them; then the README's steps there, as pasted into a shell, without set -e
# (their own && must stop them), with the key that they download checked to be the repository's.
files_run() { # ROOT SUITE CASE
    deb=$(basename "$(packages_deb "$2" "$host_arch")")
    mkdir "$1/root/$3"
    for file in SHA256SUMS SHA256SUMS.asc "noteoff-sweep-$(upstream_version).tar.gz" "$deb"; do
        cp "$check/files/$3/$file" "$1/root/$3/"
    done
    status=0
    in_root "$1" 600 "set +e
cd /root/$3
$(files_steps "$url" "$deb")" > "$1/tmp/files-$3.log" 2>&1 || status=$?
    cmp -s "$1/root/$3/noteoff-sweep-archive-keyring.pgp" "$check/release/apt/noteoff-sweep-archive-keyring.pgp" ||
        fail "$3: the README's steps did not download the repository's key: $(tail -n 3 "$1/tmp/files-$3.log")"
}

release_files_check() { # SUITE
    root=$check/root-release-files-$1
    new_root "$1" "$root"
    # The system's package lists, where the package's Depends come from.
    in_root "$root" 300 'apt update' > "$root/tmp/update.log" 2>&1 || fail "apt update failed: $(tail -n 5 "$root/tmp/update.log")"
    packages=$(package_count "$root")
    echo "$refused_files_cases" | while IFS='|' read -r case what pattern; do
        files_run "$root" "$1" "$case"
        log=$root/tmp/files-$case.log
        cat "$log"
        [ $status -ne 0 ] || fail "$what: the README's steps went through"
        grep -q "$pattern" "$log" || fail "$what: no line says \"$pattern\""
        if [ "$(package_count "$root")" -ne "$packages" ] || [ -n "$(installed "$root")" ]; then
            fail "$what: something was installed"
        fi
        echo "$case: $(grep "$pattern" "$log" | head -n 1 | sed 's/^ *//')" >> "$check/release-files-$1.note"
    done
    files_run "$root" "$1" genuine
    log=$root/tmp/files-genuine.log
    cat "$log"
    [ $status -eq 0 ] || fail "the README's steps failed on the release's files: $(tail -n 5 "$log")"
    verifier=sqv
    [ ! -x "$root/usr/bin/gpgv" ] || verifier=gpgv
    # gpgv's line, or sqv's, which is the signer's fingerprint.
    grep -qx "gpgv: Good signature from .*\|$key" "$log" || fail "$verifier did not say that the key signed SHA256SUMS: $(head -n 3 "$log")"
    got=$(installed "$root") want=$(release_version "$1")
    [ "$got" = "install ok installed|$want|$(dpkg-deb -f "$(packages_deb "$1" "$host_arch")" Depends)" ] ||
        fail "installed: \"$got\", expected version $want with its build's Depends"
    tool_runs "$root" "$host_arch"
    echo "the release's files: $want, SHA256SUMS.asc verified by $verifier, checksums checked, installed, runs" >> "$check/release-files-$1.note"
}

piuparts_check() { # PREVIOUS SUITE
    mirror=$(mirror_of "$host_suite")
    piuparts_bounded "$check/tmp" "$mirror" --basetgz="$check/piuparts-$1.tar.gz" -d "$1" -d "$2" \
        -m "$url main" --apt noteoff-sweep
    echo "$(release_version "$1") -> $(release_version "$2")" > "$check/piuparts-upgrade-$1-$2.note"
}

# Changes the byte in the middle of FILE.
change_byte() { # FILE
    at=$(($(stat -c %s "$1") / 2))
    byte=$(od -A n -t u1 -j $at -N 1 "$1" | tr -d ' ')
    # shellcheck disable=SC2059 # the format is the byte's octal escape
    printf "\\$(printf %o $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek=$at conv=notrunc 2> /dev/null
}

# The copies of the repository that the refused cases serve, beside the genuine one.
tampered() { # REPO OTHER_KEY_HOME OTHER_KEY
    serve=$check/serve
    mkdir -p "$serve"
    for case in packages deb key; do cp -a "$1" "$serve/$case"; done
    for release in "$serve"/packages/dists/*; do
        for packages in "$release"/main/binary-*/Packages; do
            sed -i 's/^Priority: optional$/Priority: optionaL/' "$packages"
            xz -9 -c "$packages" > "$packages.xz"
        done
    done
    for deb in "$serve"/deb/pool/main/n/noteoff-sweep/*.deb; do
        change_byte "$deb"
    done
    for release in "$serve"/key/dists/*; do
        GNUPGHOME=$2 gpg --batch --quiet --yes -u "$3" --digest-algo SHA512 --clearsign -o "$release/InRelease" "$release/Release"
        GNUPGHOME=$2 gpg --batch --quiet --yes -u "$3" --digest-algo SHA512 --armor --detach-sign -o "$release/Release.gpg" "$release/Release"
    done
    cp -a "$1/." "$serve/"
}

# A .deb packed again with a changed Description: a package that installs, as an attacker's would.
repack_deb() { # FILE
    rm -rf "$check/tmp/repack"
    dpkg-deb --raw-extract "$1" "$check/tmp/repack"
    sed -i 's/^Description: .*/&, changed/' "$check/tmp/repack/DEBIAN/control"
    dpkg-deb --build "$check/tmp/repack" "$1" > /dev/null
    rm -rf "$check/tmp/repack"
}

# The copies of the release's files that release-files-SUITE takes, the genuine ones among them;
# only the packages for this machine are changed, as the check installs those.
tampered_files() { # RELEASE OTHER_KEY_HOME OTHER_KEY
    files=$check/files
    tarball=noteoff-sweep-$(upstream_version).tar.gz
    for case in genuine sums deb tarball key; do
        mkdir -p "$files/$case"
        cp "$1"/SHA256SUMS "$1"/SHA256SUMS.asc "$1/$tarball" "$1"/noteoff-sweep_*.deb "$files/$case/"
    done
    for case in sums deb key; do
        for deb in "$files/$case"/noteoff-sweep_*_"$host_arch".deb; do repack_deb "$deb"; done
    done
    for case in sums key; do
        (cd "$files/$case" && sha256sum "$tarball" noteoff-sweep_*.deb > SHA256SUMS)
    done
    GNUPGHOME=$2 gpg --batch --quiet --yes -u "$3" --digest-algo SHA512 --armor --detach-sign \
        -o "$files/key/SHA256SUMS.asc" "$files/key/SHA256SUMS"
    change_byte "$files/tarball/$tarball"
}

# The release's tag as a user checks it in a clone, with the repository's key alone in a GnuPG
# home of its own, and the tarball's signature as uscan checks it; then the cases that git must
# refuse: a clone whose tag is signed by another key, and the release's tag with that key alone.
source_check() {
    user=$check/user-gnupg keyring=$check/release/apt/noteoff-sweep-archive-keyring.pgp tag=v$(upstream_version)
    mkdir -m 700 "$user"
    GNUPGHOME=$user gpg --batch --quiet --import "$keyring"
    [ "$(git -C "$clone" rev-parse "$tag^{commit}")" = "$(git -C "$clone" rev-parse HEAD)" ] ||
        fail "the tag $tag is not on HEAD: $(git -C "$clone" log -1 --oneline "$tag" 2>&1)"
    GNUPGHOME=$user git -C "$clone" verify-tag "$tag" > "$check/tmp/tag.log" 2>&1 ||
        fail "git verify-tag refused the release's tag: $(cat "$check/tmp/tag.log")"
    cat "$check/tmp/tag.log"
    grep -q "using .* key $key\$" "$check/tmp/tag.log" || fail "the tag is not signed by the release's key: $(cat "$check/tmp/tag.log")"
    tarball=$check/release/noteoff-sweep-$(upstream_version).tar.gz
    gpgv --keyring "$keyring" "$tarball.asc" "$tarball" > "$check/tmp/tarball.log" 2>&1 ||
        fail "gpgv refused the tarball's signature: $(cat "$check/tmp/tarball.log")"
    echo "$tag, on $(git -C "$clone" rev-parse --short HEAD), verified with the repository's key, and the tarball's signature" > "$check/source.note"
    git clone --quiet "$clone" "$check/forged"
    GNUPGHOME=$check/other-gnupg git -C "$check/forged" tag --force --sign --local-user "$other" \
        --message "noteoff-sweep $(upstream_version)" "$tag" HEAD > /dev/null
    tag_cases="forged|$user|$check/forged|a tag signed by another key, with the repository's key
other|$check/other-gnupg|$clone|the release's tag, with another key alone"
    echo "$tag_cases" | while IFS='|' read -r case gnupg_home tree what; do
        status=0
        GNUPGHOME=$gnupg_home git -C "$tree" verify-tag "$tag" > "$check/tmp/tag-$case.log" 2>&1 || status=$?
        cat "$check/tmp/tag-$case.log"
        [ $status -ne 0 ] || fail "$what: git verify-tag accepted it"
        grep -q "Can't check signature: No public key" "$check/tmp/tag-$case.log" ||
            fail "$what: git verify-tag did not say that the key is missing: $(cat "$check/tmp/tag-$case.log")"
        echo "$case: $(grep "Can't check signature" "$check/tmp/tag-$case.log")" >> "$check/source.note"
    done
}

# Runs one check in the background, its output in $check/NAME.log.
names=
start() { # NAME COMMAND...
    name=$1
    shift
    names="$names $name"
    (
        begin=$(date +%s) status=0
        # In the background, so that the check stops at its first failed command (set -e holds
        # there, as it would not in a condition).
        ("$@") > "$check/$name.log" 2>&1 < /dev/null &
        wait $! || status=$?
        # A check's root (root-NAME) is of no more use once it has passed, and the disk holds
        # fewer at once; a failed check's stays until the end, to be looked into.
        [ $status -ne 0 ] || remove_root "$check/root-$name"
        echo "$status $(($(date +%s) - begin))" > "$check/$name.status"
    ) &
}

echo "apt-check.sh: the release's apt repository, in $check${targets:+, of $target_only alone}"
begin=$(date +%s)
key=$(make_key "$check/gnupg")
other=$(make_key "$check/other-gnupg")
. lib/packages.sh
# The release of HEAD, in a clone of it without this checkout's tags, whose build/packages is
# this one's: HEAD's builds, made here first, which the release takes as they are. Its tag,
# signed by the throwaway key, stays in the clone, as does the record of a full CI matrix that
# release.sh asks for. (The key's home is root's, so gpg runs as root, even where sudo started
# this script.)
clone=$check/clone
release() {
    packages_all || return 1
    $source_git clone --quiet --no-tags --no-checkout . "$clone" &&
        git -C "$clone" checkout --quiet --detach "$($source_git rev-parse HEAD)" &&
        git -C "$clone" config user.name 'noteoff-sweep test archive' &&
        git -C "$clone" config user.email test@noteoff-sweep.invalid &&
        mkdir "$clone/build" && ln -s "$packages_root" "$clone/build/packages" || return 1
    # The record that .ci/run leaves where HEAD's full matrix passed, which release.sh asks for:
    # these checks are a run of that matrix, and tests/scripts_check.sh checks the refusal.
    mkdir "$clone/build/ci" && git -C "$clone" rev-parse HEAD > "$clone/build/ci/full-matrix-passed" || return 1
    GNUPGHOME=$check/gnupg timeout 3600 env -u SUDO_USER "$clone/maint/release.sh" --key "$key" --out "$check/release" \
        ${targets:+--targets "$targets"}
}
if ! release > "$check/release.log" 2>&1; then
    tail -n 5 "$check/release.log"
    echo "FAIL: maint/release.sh made no repository; all it printed is in $check/release.log"
    echo "0 passed, 1 failed"
    exit 1
fi
tampered "$check/release/apt" "$check/other-gnupg" "$other"
tampered_files "$check/release" "$check/other-gnupg" "$other"

# The minimal roots, one a release, with lib/roots.sh's settings, made once, on which each check
# lays its own (new_root); piuparts' tarball of one trusts the repository's key, as piuparts'
# sources take no Signed-By. An architecture that the release's security suite does not carry
# (Debian 12's armel, mips64el and s390x) cannot be added to a system that has its updates, whose
# libc6 is newer than that architecture's (see maint/mirror.sh): its checks take a root made
# without that suite, as such a system has it. Each is made as DIR.new, and once all are made,
# what they hold the same as each other and as the releases' bases of maint/in-debian.sh (nearly
# all of it) they share with them (lib/roots.sh), before they take their names.
minimal_root() { # SOURCES DIR
    echo "$1" | TMPDIR=$check/tmp timeout 900 unshare --mount --propagation private \
        mmdebstrap --quiet --variant=minbase --format=directory --include=wget --aptopt='Acquire::Languages "none"' \
            --customize-hook="$root_settings" "$suite" "$2.new" -
}
for number in $(target_releases); do
    suite=$(target_suite "$number")
    sources=$(maint/mirror.sh "$suite")
    minimal_root "$sources" "$check/base-$suite" &
    for arch in $(target_archs "$number"); do
        [ "$arch" != "$host_arch" ] || continue
        own=$(maint/mirror.sh "$suite" "$arch")
        [ "$own" = "$sources" ] || echo "$own" > "$check/sources-$suite-$arch"
    done
    unset own_base
    for arch_sources in "$check"/sources-"$suite"-*; do
        [ -e "$arch_sources" ] || continue
        if [ -z "${own_base:-}" ]; then
            own_base=$check/base-$suite-${arch_sources##*-}
            minimal_root "$(cat "$arch_sources")" "$own_base" &
        else
            echo "$own_base" > "$arch_sources.same"
        fi
    done
done
wait
roots_share "$check"/base-*.new
for new in "$check"/base-*.new; do
    mv "$new" "${new%.new}"
done
# The architectures whose sources are the same take the one root made for the first of them.
for same in "$check"/sources-*.same; do
    [ -e "$same" ] || continue
    arch_sources=${same%.same}
    ln -s "$(cat "$same")" "$check/base-${arch_sources#"$check"/sources-}"
done
for number in $(target_releases); do
    previous=$(target_previous "$number")
    [ -n "$previous" ] || continue
    root=$check/tmp/piuparts-$previous
    mkdir -p "$root"
    cp -a "$check/base-$previous/." "$root/"
    cp "$check/release/apt/noteoff-sweep-archive-keyring.pgp" "$root/etc/apt/trusted.gpg.d/noteoff-sweep.gpg"
    tar -c -z -f "$check/piuparts-$previous.tar.gz" -C "$root" .
    rm -rf "$root"
done
echo "apt-check.sh: the repository and the roots took $(($(date +%s) - begin)) s"

timeout 7200 python3 -u -m http.server --bind 127.0.0.1 --directory "$check/serve" 0 > "$check/http.log" 2>&1 &
server=$!
# The server and the throwaway keys' agents end with this script, however it ends.
# shellcheck disable=SC2154 # home is the trap's own loop's
trap 'kill "$server" 2> /dev/null || true
    for home in "$check/gnupg" "$check/other-gnupg" "$check/user-gnupg"; do GNUPGHOME=$home gpgconf --kill gpg-agent 2> /dev/null || true; done' EXIT
trap 'exit 130' INT TERM
port=
for _ in $(seq 50); do
    port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\) .*/\1/p' "$check/http.log")
    [ -z "$port" ] || break
    sleep 0.1
done
[ -n "$port" ] || { cat "$check/http.log"; echo "apt-check.sh: the HTTP server did not start"; exit 1; }
url=http://127.0.0.1:$port

# Every package of the repository is installed by one check at least: this machine's
# architecture's by install-SUITE, an architecture of two releases in a row by the upgrade from
# one to the next, and one of a single release by install-SUITE-ARCH.
for number in $(target_releases); do
    suite=$(target_suite "$number") previous=$(target_previous "$number")
    start "install-$suite" install_check "$suite"
    start "refused-$suite" refused_check "$suite"
    start "release-files-$suite" release_files_check "$suite"
    next=$(target_rows | awk -F'|' -v suite="$suite" '$3 == suite { print $2; exit }')
    for arch in $(target_archs "$number"); do
        [ "$arch" != "$host_arch" ] || continue
        echo " $(target_archs "$previous") $(target_archs "$next") " | grep -q " $arch " ||
            start "install-$suite-$arch" foreign_install_check "$suite" "$arch"
    done
    [ -n "$previous" ] || continue
    for arch in $(target_archs "$previous"); do
        echo " $(target_archs "$number") " | grep -q " $arch " || continue
        start "upgrade-$previous-$suite-$arch" upgrade_check "$previous" "$suite" "$arch"
    done
    start "piuparts-upgrade-$previous-$suite" piuparts_check "$previous" "$suite"
done
start source source_check
wait_checks() {
    for name in $names; do
        while ! [ -e "$check/$name.status" ]; do sleep 1; done
    done
}
wait_checks

passed=0 failed=0
for name in $names; do
    read -r status seconds < "$check/$name.status"
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "PASS: $name ($seconds s): $(tr '\n' '|' < "$check/$name.note" 2> /dev/null | sed 's/|$//; s/|/; /g')"
    else
        failed=$((failed + 1))
        echo "FAIL: $name ($seconds s): $(tail -n 1 "$check/$name.log"); all of it in $check/$name.log"
    fi
done
for layer in "$check"/root-*.layer; do
    [ ! -e "$layer" ] || remove_root "${layer%.layer}"
done
rm -rf "$check/tmp"
echo "apt-check.sh: $(($(date +%s) - begin)) s in all"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

#!/bin/sh
# scripts_check.sh: check how the project's own scripts meet what a newcomer's machine throws at
# them: apt's lock held by another program, apt failing, a release whose versions disagree, that
# names no signing key, whose tag names another commit or whose commit has no full CI matrix that
# passed, a release of Debian that the mirror lacks, a Debian root that an earlier run left half
# configured, a run of it that is stopped, an architecture that the scripts do not know, the order
# that dpkg gives the versions of each release's build, and a machine that lost its kernel, where
# a VM test must skip, or in a strict run fail; and the runs of .ci/run's two matrices.
#
# Usage: scripts_check.sh CASE SOURCE_DIR, with CASE one of apt-lock, apt-fails, release-version,
# release-no-key, release-tag, release-unchecked, unknown-release, repair, stopped-run,
# unknown-arch, version-order, strict-skip, ci-plan.
# Exits 0 when the case holds, 1 when it fails, 77 when it cannot run here (see lib/skip.sh).
set -u
case=$1 source=$2
. "$source/lib/skip.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fails the check with a message.
fail() {
    echo "FAIL: $*"
    exit 1
}

# Puts an apt-get first on PATH that fails as a held lock makes it fail LOCKED times, and then
# succeeds, or fails with 30 lines of its own when FINALLY is "fail".
fake_apt() { # LOCKED FINALLY
    mkdir -p "$work/bin"
    cat > "$work/bin/apt-get" <<EOF
#!/bin/sh
calls=\$(cat "$work/calls" 2> /dev/null || echo 0)
echo \$((calls + 1)) > "$work/calls"
if [ \$calls -lt $1 ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)"
    exit 100
fi
if [ "$2" = fail ] && [ "\$1" = install ]; then
    for n in \$(seq 30); do echo "apt line \$n"; done
    exit 100
fi
echo "apt-get \$*"
EOF
    chmod +x "$work/bin/apt-get"
}

# A package name that no machine has installed, so that setup.sh has something to install.
missing=noteoff-sweep-check-no-such-package

# True in a root that is not the first process's, such as the one maint/in-debian.sh runs the
# suite in. Where the first process's root cannot be read (a machine's init may deny it even to
# root), a root that is no mount point is a chroot's: no line of mountinfo has it as its target.
in_chroot() {
    if init_root=$(stat -c %d:%i /proc/1/root/. 2> /dev/null); then
        [ "$(stat -c %d:%i /)" != "$init_root" ]
    else
        ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo
    fi
}

# Runs a command and keeps its standard output, standard error and status in $work.
capture() { # COMMAND...
    status=0
    "$@" > "$work/out" 2> "$work/err" < /dev/null || status=$?
}

case $case in
apt-lock)
    fake_apt 2 succeed
    capture env PATH="$work/bin:$PATH" sh "$source/scripts/setup.sh" $missing
    [ $status -eq 0 ] || fail "setup.sh exited $status, expected 0 once the lock was free: $(cat "$work/err")"
    [ "$(cat "$work/calls")" -eq 4 ] || fail "apt-get ran $(cat "$work/calls") times, expected 2 held and 2 that went through"
    waits=$(grep -c 'lock' "$work/err")
    [ "$waits" -eq 1 ] || fail "setup.sh mentioned the lock in $waits lines, expected 1: $(cat "$work/err")"
    grep -q "waiting.*held by process 4242" "$work/err" || fail "setup.sh did not say who holds the lock: $(cat "$work/err")"
    grep -q '^apt-get' "$work/out" "$work/err" && fail "apt's own output was shown although apt succeeded"
    echo "setup.sh waited for the lock, said so once, and showed nothing of apt's"
    ;;
apt-fails)
    fake_apt 0 fail
    capture env PATH="$work/bin:$PATH" sh "$source/scripts/setup.sh" $missing
    [ $status -ne 0 ] || fail "setup.sh exited 0 although apt-get install failed"
    grep -q 'apt line 30' "$work/err" || fail "standard error does not show apt's last line: $(cat "$work/err")"
    grep -q 'apt line 1$' "$work/err" && fail "standard error shows all of apt's output, expected its last lines"
    tail -n 1 "$work/err" | grep -q '^setup.sh: apt-get install failed' ||
        fail "the last line does not say what failed: $(tail -n 1 "$work/err")"
    echo "setup.sh failed with apt's last lines and one line of its own"
    ;;
unknown-arch)
    # Every script that takes --arch reads it through lib/arch.sh, wherever it stands among the
    # arguments; test.sh stands for them.
    capture sh "$source/scripts/test.sh" -L host --arch sparc
    [ $status -eq 2 ] || fail "test.sh --arch sparc exited $status, expected 2"
    [ "$(cat "$work/err")" = 'test.sh: unknown architecture "sparc"; known ones: amd64, arm64, armhf, armel, i386, loong64, riscv64, s390x, ppc64el, mips64el' ] ||
        fail "standard error is \"$(cat "$work/err")\", expected one line that names the architecture"
    [ -s "$work/out" ] && fail "standard output is \"$(cat "$work/out")\", expected nothing"
    echo "one line, status 2, nothing built"
    ;;
strict-skip)
    # A VM test on a machine whose kernel is gone: /boot is hidden behind an empty folder, in a
    # mount namespace of this check's own. It skips in an ordinary run, and fails in a strict one
    # (CI set), naming what is missing. This machine's own VM, whatever the build's architecture.
    [ "$(id -u)" -eq 0 ] || skip "hiding /boot in a mount namespace needs root"
    mkdir "$work/empty"
    # Private, so that the hidden /boot is seen by this check alone. A chroot's / is no mount
    # point whose propagation could be changed; maint/in-debian.sh's root already lives in a
    # private mount namespace of its own.
    propagation=private
    in_chroot && propagation=unchanged
    for run in ordinary strict; do
        strict=
        [ $run = ordinary ] || strict=CI=true
        status=0
        # shellcheck disable=SC2086 # $strict is one assignment or none
        # shellcheck disable=SC2016 # the script of the namespace's shell, which expands it there
        env -u CI -u AUTOPKGTEST_TMP -u NOTEOFF_SWEEP_STRICT -u TARGET_ARCH -u TARGET_SYSTEM -u TARGET_EMULATOR $strict \
            unshare --mount --propagation $propagation sh -c 'mount --bind "$1" /boot && shift && exec sh "$@"' sh \
            "$work/empty" "$source/tests/vm/host/setup-failure.sh" "$work/results-$run" > "$work/$run" 2>&1 < /dev/null ||
            status=$?
        if [ $run = ordinary ]; then
            [ $status -eq 77 ] || fail "without CI, the VM test exited $status, expected 77 (skipped): $(cat "$work/$run")"
            grep -q '^skipped: .*a kernel in /boot is missing' "$work/$run" || fail "the skip does not say why: $(cat "$work/$run")"
        else
            [ $status -eq 1 ] || fail "with CI set, the VM test exited $status, expected 1 (failed): $(cat "$work/$run")"
            grep -q 'cannot run, and this run is strict: .*a kernel in /boot is missing' "$work/$run" ||
                fail "the failure does not name what is missing: $(cat "$work/$run")"
        fi
    done
    echo "with /boot hidden, the VM test skips in an ordinary run and fails under CI, naming the kernel"
    ;;
release-version)
    [ "$(id -u)" -eq 0 ] || skip "maint/release.sh needs root"
    git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || skip "the source is not a git tree (or git is missing: run scripts/setup.sh)"
    # A clone whose debian/changelog gives a version of its own.
    git -c safe.directory="$source" clone --quiet "$source" "$work/tree"
    sed -i '1s/(\([^)-]*\)-/(\1.1-/' "$work/tree/debian/changelog"
    version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$work/tree/CMakeLists.txt")
    revision=$(sed -n '1s/^[^(]*([^)]*-\([^)-]*\)).*/\1/p' "$work/tree/debian/changelog")
    capture sh "$work/tree/maint/release.sh" --key 0000000000000000000000000000000000000000
    [ $status -eq 1 ] || fail "release.sh exited $status, expected 1"
    # (setup.sh's line, where it first installs what release.sh needs, is progress, not the error.)
    [ "$(grep -v '^setup.sh: ' "$work/err")" = "release.sh: CMakeLists.txt gives version $version but debian/changelog's top entry $version.1-$revision; make it $version-REVISION" ] ||
        fail "standard error is \"$(cat "$work/err")\", expected one line that gives both versions"
    [ -e "$work/tree/build/release" ] && fail "release.sh made build/release although the versions differ"
    echo "one line with both versions, status 1, no release made"
    ;;
release-tag)
    [ "$(id -u)" -eq 0 ] || skip "maint/release.sh needs root"
    git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || skip "the source is not a git tree (or git is missing: run scripts/setup.sh)"
    # A clone whose release tag is on the commit before HEAD, as when a version was released
    # and then committed to without a new version.
    git -c safe.directory="$source" clone --quiet --no-tags "$source" "$work/tree"
    version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$work/tree/CMakeLists.txt")
    git -C "$work/tree" tag "v$version"
    git -C "$work/tree" -c user.name=check -c user.email=check@noteoff-sweep.invalid commit --quiet --allow-empty -m 'after the release'
    tagged=$(git -C "$work/tree" rev-parse --short=12 HEAD~1) head=$(git -C "$work/tree" rev-parse --short=12 HEAD)
    capture sh "$work/tree/maint/release.sh" --key 0000000000000000000000000000000000000000
    [ $status -eq 1 ] || fail "release.sh exited $status, expected 1"
    [ "$(grep -v '^setup.sh: ' "$work/err")" = "release.sh: the tag v$version is on $tagged, not on HEAD ($head); release that commit, or give HEAD a version of its own in CMakeLists.txt and debian/changelog" ] ||
        fail "standard error is \"$(cat "$work/err")\", expected one line that names both commits"
    [ "$(git -C "$work/tree" rev-parse --short=12 "v$version^{commit}")" = "$tagged" ] || fail "release.sh moved the tag v$version"
    [ -e "$work/tree/build/release" ] && fail "release.sh made build/release although the tag is on another commit"
    echo "one line with both commits, status 1, the tag left where it was, no release made"
    ;;
release-unchecked)
    [ "$(id -u)" -eq 0 ] || skip "maint/release.sh needs root"
    git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || skip "the source is not a git tree (or git is missing: run scripts/setup.sh)"
    # A clone without a record of a full CI matrix that passed, with the record of the commit
    # before HEAD, and with HEAD's own, which release.sh takes, going on to its next check (the
    # signing key, which this GnuPG home lacks).
    git -c safe.directory="$source" clone --quiet --no-tags "$source" "$work/tree"
    git -C "$work/tree" -c user.name=check -c user.email=check@noteoff-sweep.invalid commit --quiet --allow-empty -m 'after the full matrix'
    mkdir -m 700 "$work/gnupg"
    key=0000000000000000000000000000000000000000
    refused="release.sh: HEAD ($(git -C "$work/tree" rev-parse --short=12 HEAD)) has no full CI matrix that passed: run .ci/run --full on it first"
    for record in none HEAD~1 HEAD; do
        rm -rf "$work/tree/build"
        if [ $record != none ]; then
            mkdir -p "$work/tree/build/ci"
            git -C "$work/tree" rev-parse $record > "$work/tree/build/ci/full-matrix-passed"
        fi
        expected=$refused
        [ $record != HEAD ] || expected="release.sh: the GnuPG home $work/gnupg has no secret key \"$key\""
        capture env GNUPGHOME="$work/gnupg" sh "$work/tree/maint/release.sh" --key $key
        [ $status -eq 1 ] || fail "with the record of $record, release.sh exited $status, expected 1"
        [ "$(grep -v '^setup.sh: ' "$work/err")" = "$expected" ] ||
            fail "with the record of $record, standard error is \"$(cat "$work/err")\", expected \"$expected\""
        [ -e "$work/tree/build/release" ] && fail "release.sh made build/release with the record of $record"
    done
    echo "without a record, and with the commit before HEAD's, one line that says how to get it, status 1, no release made; with HEAD's, on to the key"
    ;;
release-no-key)
    capture sh "$source/maint/release.sh"
    [ $status -eq 2 ] || fail "release.sh without --key exited $status, expected 2"
    # shellcheck disable=SC2015 # either test that fails fails the case
    [ "$(wc -l < "$work/err")" -eq 1 ] && grep -q '^release.sh: .*release.sh --key FINGERPRINT' "$work/err" ||
        fail "standard error is \"$(cat "$work/err")\", expected one line that says how to give the key"
    echo "one line that says how to give the key, status 2"
    ;;
version-order)
    # Each release's build sorts above the plain upstream version (the first release's single
    # files), above the build of the release that upgrades to it, and below a later upload to
    # Debian itself (debian/changelog's own version): the versions that lib/source.sh gives.
    cd "$source" || exit 1
    . lib/targets.sh
    . lib/source.sh
    pairs=
    for number in $(target_releases); do
        version=$(release_version "$number")
        pairs="$pairs$(upstream_version) $version
$version $(debian_version)
"
        previous=$(target_previous "$number")
        [ -z "$previous" ] || pairs="$pairs$(release_version "$previous") $version
"
    done
    [ -n "$pairs" ] || fail "lib/targets gives no release"
    echo "$pairs" | while read -r lower higher; do
        [ -n "$lower" ] || continue
        dpkg --compare-versions "$lower" lt "$higher" || fail "dpkg --compare-versions puts $lower at or above $higher"
        echo "$lower < $higher"
    done || exit 1
    ;;
ci-plan)
    # .ci/run --plan where nproc gives 2 cores and where it gives .ci/plan's full_cores (as many
    # as the machine has, where it has fewer), against what lib/targets and the architectures'
    # facts ask for. The full matrix: every target, Debian's checks of each release and of
    # unstable, and the repository's. The quick one: this machine's architecture on every release,
    # a target of each kind that a target of another architecture has (32-bit, big-endian, a
    # sanitizer runtime of its own: dpkg-architecture, lib/arch.sh's asan), Debian's checks of the
    # newest release, the repository's, and every run that one of them waits for.
    command -v taskset > /dev/null || skip "taskset is missing: run scripts/setup.sh"
    command -v dpkg-architecture > /dev/null || skip "dpkg-architecture is missing: run scripts/setup.sh"
    cd "$source" || exit 1
    . lib/targets.sh
    . .ci/plan
    newest=
    for number in $(target_releases); do
        newest=$number
        echo "qa-$number" >> "$work/expected"
        for target in $(target_archs "$number"); do
            echo "$number-$target" >> "$work/expected"
            if [ "$target" = "$host_arch" ]; then
                echo "$number-$target" >> "$work/host"
                continue
            fi
            if ! bits=$(dpkg-architecture -a "$target" -qDEB_HOST_ARCH_BITS 2> /dev/null) ||
                ! endian=$(dpkg-architecture -a "$target" -qDEB_HOST_ARCH_ENDIAN 2> /dev/null); then
                fail "dpkg-architecture does not know $target"
            fi
            asan=$(set --; arch=$target arch_release=$number; . lib/arch.sh; echo "$asan")
            [ "$bits" != 32 ] || echo "32-bit $number-$target" >> "$work/kinds"
            [ "$endian" != big ] || echo "big-endian $number-$target" >> "$work/kinds"
            [ "$asan" != yes ] || echo "foreign-runtime $number-$target" >> "$work/kinds"
        done
    done
    [ -s "$work/host" ] || fail "lib/targets gives no target of this machine's architecture"
    [ -s "$work/kinds" ] || fail "lib/targets gives no target that is 32-bit, big-endian or has a sanitizer runtime of its own"
    printf '%s\n' qa-unstable apt >> "$work/expected"
    sort -o "$work/expected" "$work/expected"
    kinds=$(cut -d ' ' -f 1 "$work/kinds" | sort -u | paste -s -d ' ')
    # The CPUs that this process may run on, one a line.
    awk '/^Cpus_allowed_list:/ { n = split($2, r, ","); for (i = 1; i <= n; i++) {
        m = split(r[i], b, "-"); for (c = b[1]; c <= b[m]; c++) print c } }' /proc/self/status > "$work/cpus"
    cpus=$(wc -l < "$work/cpus")
    [ "$cpus" -ge 2 ] || skip "this process may run on $cpus CPU, and the plan is checked on 2"
    for cores in 2 $((cpus < full_cores ? cpus : full_cores)); do
        taskset -c "$(head -n "$cores" "$work/cpus" | paste -s -d ,)" .ci/run --plan > "$work/plan" 2>&1 ||
            fail "on $cores cores, .ci/run --plan failed: $(cat "$work/plan")"
        # The runs that each matrix would start, "ID: LABEL: COMMAND[ (once AFTER has ended)]",
        # as "ID[ AFTER]".
        for matrix in full quick; do
            awk -v m=$matrix '/^The (full|quick) matrix/ { on = $2 == m } on && /^[^ ]+: / {
                sub(/:.*\(once /, " "); sub(/:.*/, ""); sub(/ has ended\)$/, ""); print }' "$work/plan" > "$work/$matrix"
        done
        [ "$(cut -d ' ' -f 1 "$work/full" | sort)" = "$(cat "$work/expected")" ] ||
            fail "on $cores cores, the full matrix runs $(cut -d ' ' -f 1 "$work/full" | paste -s -d ' '), expected $(paste -s -d ' ' "$work/expected")"
        for id in $(cat "$work/host") "qa-$newest" apt $(cut -s -d ' ' -f 2 "$work/quick"); do
            grep -q "^$id\( \|$\)" "$work/quick" || fail "on $cores cores, the quick matrix has no $id: it runs $(cut -d ' ' -f 1 "$work/quick" | paste -s -d ' ')"
        done
        covered=$(awk 'NR == FNR { run[$1] = 1; next } $2 in run { print $1 }' "$work/quick" "$work/kinds" | sort -u | paste -s -d ' ')
        [ "$covered" = "$kinds" ] ||
            fail "on $cores cores, the quick matrix has targets of the kinds \"$covered\", expected \"$kinds\": it runs $(cut -d ' ' -f 1 "$work/quick" | paste -s -d ' ')"
        matrix=quick
        [ "$cores" -lt "$full_cores" ] || matrix=full
        grep -q "^This machine, with $cores cores, runs the $matrix matrix" "$work/plan" ||
            fail "on $cores cores, .ci/run does not say that it runs the $matrix matrix: $(tail -n 1 "$work/plan")"
        echo "on $cores cores, the $matrix matrix; the full one: $(wc -l < "$work/full") runs; the quick one: $(cut -d ' ' -f 1 "$work/quick" | paste -s -d ' ')"
    done
    ;;
unknown-release | repair | stopped-run)
    [ "$(id -u)" -eq 0 ] || skip "maint/in-debian.sh needs root"
    # In a Debian root made by in-debian.sh itself, a second root inside it is not made.
    if in_chroot; then
        skip_by_name "a nested root: this runs in a chroot, where maint/in-debian.sh makes no root of its own"
    fi
    if [ "$case" = unknown-release ]; then
        # The options in either order: -a first once made -r the command.
        capture "$source/maint/in-debian.sh" -a "$(dpkg --print-architecture)" -r nosuchsuite true
        [ $status -eq 2 ] || fail "in-debian.sh exited $status, expected 2: $(cat "$work/err")"
        [ "$(cat "$work/err")" = "in-debian.sh: the Debian mirror that apt uses here has no release \"nosuchsuite\" (try $(cd "$source" && . lib/targets.sh && target_releases | sed 's/ *$//; s/ /, /g'), or a suite's name such as bookworm)" ] ||
            fail "standard error is \"$(cat "$work/err")\", expected one line that names the release"
        [ -e "$source/build/debian-nosuchsuite" ] && fail "in-debian.sh left $source/build/debian-nosuchsuite behind"
        echo "one line, status 2, nothing left behind"
        exit 0
    fi
    # In the root of the release that is not this machine's, which CI makes anyway.
    other=$(cd "$source" && . lib/targets.sh && target_other)
    if [ "$case" = stopped-run ]; then
        # The root is made first, which takes minutes where its release's tarball is not there yet.
        capture "$source/maint/in-debian.sh" -r "$other" true
        [ $status -eq 0 ] || fail "could not make the Debian $other root: $(tail -n 5 "$work/err")"
        # A command that leaves a process in the background, stopped as kill stops a run: the
        # script, its namespace's processes and its mounts must all be gone within 10 s.
        marker=$$$(date +%N | cut -c 1-4)
        "$source/maint/in-debian.sh" -r "$other" sh -c "sleep 1${marker}1 & sleep 1${marker}2" \
            > "$work/out" 2> "$work/err" &
        script=$!
        # However this check ends, the run ends whole (or so the check says).
        trap 'kill -TERM $script 2> /dev/null; rm -rf "$work"' EXIT
        tries=0
        until [ "$(pgrep -fc "^sleep 1${marker}[12]$")" -eq 2 ]; do
            tries=$((tries + 1))
            [ $tries -le 600 ] || fail "the command did not start within 60 s: $(tail -n 5 "$work/out" "$work/err")"
            sleep 0.1
        done
        root=$(cd "$source" && pwd)/build/debian-$(cd "$source" && . lib/targets.sh && target_suite "$other")/root
        kill -TERM $script
        tries=0
        while [ -n "$(pgrep -f "^sleep 1${marker}[12]$")" ] || kill -0 $script 2> /dev/null; do
            tries=$((tries + 1))
            [ $tries -le 100 ] || fail "10 s after SIGTERM, still running: $(pgrep -af "sleep 1${marker}[12]|in-debian.sh -r $other sh -c sleep 1$marker")"
            sleep 0.1
        done
        wait $script
        status=$?
        [ $status -eq 143 ] || fail "in-debian.sh exited $status after SIGTERM, expected 143: $(cat "$work/err")"
        grep -q " $root/" /proc/mounts && fail "mounts under $root outlived the run: $(grep " $root/" /proc/mounts)"
        echo "SIGTERM ended the script, the processes in its namespace and its mounts"
        exit 0
    fi
    # A package without maintainer scripts, marked as dpkg leaves it when it is stopped mid-way.
    capture "$source/maint/in-debian.sh" -r "$other" sed -i '/^Package: hostname$/,/^$/s/^Status: .*/Status: install ok half-configured/' /var/lib/dpkg/status
    [ $status -eq 0 ] || fail "could not make or mark the Debian $other root: $(tail -n 5 "$work/err")"
    capture "$source/maint/in-debian.sh" -r "$other" dpkg --audit
    [ $status -eq 0 ] || fail "in-debian.sh exited $status: $(tail -n 5 "$work/err")"
    grep -q '^in-debian.sh: an earlier run was stopped while dpkg worked in this root; repairing it$' "$work/out" ||
        fail "in-debian.sh did not say that it repaired the root: $(cat "$work/out")"
    [ "$(grep -vc '^in-debian.sh:' "$work/out")" -eq 0 ] || fail "dpkg --audit still reports: $(cat "$work/out")"
    echo "the half-configured root was repaired before the command ran"
    ;;
*)
    echo "scripts_check.sh: no case $case" >&2
    exit 2
    ;;
esac

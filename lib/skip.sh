# shellcheck shell=sh
# skip.sh: sourced by the tests that may find something missing here; a skip must not pass for a
# run that was meant to test it all.
#
# Usage: . lib/skip.sh; then skip REASON or skip_by_name REASON, each of which ends the test.
# A run is strict where CI is set (as CI sets it), in an autopkgtest (AUTOPKGTEST_TMP), and under
# scripts/test.sh --strict (NOTEOFF_SWEEP_STRICT): there skip fails the test, naming what was
# missing. skip_by_name is for the few causes that lie in the host itself, which no install
# mends (docs/testing.md lists them): it skips in every run.

# True in a run where no test may skip for what is missing.
strict_run() {
    [ -n "${CI:-}${AUTOPKGTEST_TMP:-}${NOTEOFF_SWEEP_STRICT:-}" ]
}

# Ends the test as skipped (77) with REASON, or as failed (1) in a strict run.
skip() { # REASON...
    if strict_run; then
        echo "FAIL: cannot run, and this run is strict: $*"
        exit 1
    fi
    echo "skipped: $*"
    exit 77
}

# Ends the test as skipped, in any run, for a cause in the host that docs/testing.md names.
skip_by_name() { # REASON...
    echo "skipped: $*"
    exit 77
}

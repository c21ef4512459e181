// skip.hpp: how the project's C++ tests end when they cannot run here (as lib/skip.sh does for
// its scripts): skipped, or failed in a strict run, where a skip must not pass for a test.
#pragma once
#include <cstdlib>
#include <iostream>
#include <string>

namespace skipping {

// A run that was meant to test it all: CI, an autopkgtest, or scripts/test.sh --strict.
inline bool strictRun()
{
    for (const char *name : {"CI", "AUTOPKGTEST_TMP", "NOTEOFF_SWEEP_STRICT"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// The exit status of a test that cannot run for REASON: 77 (skipped), or 1 in a strict run.
inline int skip(const std::string &reason)
{
    if (strictRun()) {
        std::cout << "FAIL: cannot run, and this run is strict: " << reason << '\n';
        return 1;
    }
    std::cout << "skipped: " << reason << '\n';
    return 77;
}

// The exit status of a test skipped in every run, for a cause in the host that
// docs/testing.md names.
inline int skipByName(const std::string &reason)
{
    std::cout << "skipped: " << reason << '\n';
    return 77;
}

} // namespace skipping

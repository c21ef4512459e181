#!/bin/sh
# shell_check.sh: shellcheck on every shell file that git tracks, with the settings of .shellcheckrc.
# Usage: shell_check.sh SOURCE
# A shell file is one whose name ends in .sh, whose first line starts a shell, or whose first line
# names its shell to shellcheck (a file that is only sourced, such as .ci/plan).
set -eu
cd "$1"
. lib/skip.sh
command -v shellcheck > /dev/null || skip "shellcheck is not installed (scripts/setup.sh installs it)"
git ls-files --error-unmatch .shellcheckrc > /dev/null 2>&1 ||
    skip "not a git work tree with .shellcheckrc: git lists the files that it checks"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files | while IFS= read -r file; do
    if [ "${file%.sh}" != "$file" ] ||
        { [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)|^# shellcheck shell='; }; then
        echo "$file"
    fi
done > "$list"
[ -s "$list" ] || { echo "FAIL: git lists no shell file to check"; exit 1; }
tr '\n' '\0' < "$list" | xargs -0 shellcheck || { echo "FAIL: shellcheck has the findings above"; exit 1; }
echo "shellcheck: $(wc -l < "$list") shell files, no finding"

#!/bin/sh
# docs_check.sh: check that every relative link in the project's Markdown files leads to a file
# that exists and, where it names an anchor (#...), to a heading of that file; and that every
# section of docs/testing.md that the README names exists. The README names one by a link whose
# text is its heading, [Add a row](docs/testing.md#add-a-row), so that a section renamed or gone
# fails here even where its old anchor would still lead somewhere.
#
# Usage: docs_check.sh SOURCE_DIR
# Exits 0 when every link resolves, 1 when one does not (each such link is named) or when it finds
# no link, or no section that the README names.
set -eu
cd "$1"
status=0 checked=0 sections=0

# The headings of a Markdown file, one a line.
headings() { # FILE
    sed -n 's/^#\{1,6\} \{1,\}//p' "$1"
}

# The anchors of the headings read one a line, as the usual renderers make them: lower case,
# punctuation dropped, each blank a hyphen.
to_anchors() {
    tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

anchors() { # FILE
    headings "$1" | to_anchors
}

for file in $(git ls-files --cached --others --exclude-standard '*.md' 2> /dev/null || find . -name '*.md' -not -path './build/*'); do
    dir=$(dirname "$file")
    # Every (target) that follows a ] on a line: links and images alike.
    # shellcheck disable=SC2013 # a link's target has no blank
    for target in $(grep -o '\](\([^)]*\))' "$file" | sed 's/^](//; s/)$//'); do
        case $target in
        http://* | https://* | mailto:*) continue ;;
        esac
        checked=$((checked + 1))
        path=${target%%#*}
        anchor=
        [ "$path" = "$target" ] || anchor=${target#*#}
        if [ -z "$path" ]; then
            path=$file
        else
            path=$dir/$path
        fi
        if ! [ -e "$path" ]; then
            echo "FAIL: $file links to $target: there is no $path"
            status=1
        elif [ -n "$anchor" ] && ! anchors "$path" | grep -qx -- "$anchor"; then
            echo "FAIL: $file links to $target: $path has no heading with the anchor #$anchor"
            status=1
        fi
    done
done

# Each [TITLE](docs/testing.md#ANCHOR) of the README, its lines joined, as a link may wrap: TITLE
# must be a heading of docs/testing.md, and ANCHOR that heading's.
links=$(tr '\n' ' ' < README.md | grep -o '\[[^]]*\](docs/testing\.md#[^)]*)' || true)
while IFS= read -r link; do
    [ -n "$link" ] || continue
    sections=$((sections + 1))
    title=${link%%](*}
    title=${title#[}
    anchor=${link##*#}
    anchor=${anchor%)}
    if ! headings docs/testing.md | grep -qxF -- "$title"; then
        echo "FAIL: README.md names the section \"$title\" of docs/testing.md, which has no such heading"
        status=1
    elif [ "$(echo "$title" | to_anchors)" != "$anchor" ]; then
        echo "FAIL: README.md names the section \"$title\" of docs/testing.md, but links to #$anchor"
        status=1
    fi
done << EOF
$links
EOF
# A check that found no link, or no section that the README names, checked nothing.
[ $checked -gt 0 ] || { echo "FAIL: the Markdown files have no relative link"; status=1; }
[ $sections -gt 0 ] || { echo "FAIL: README.md names no section of docs/testing.md"; status=1; }
[ $status -ne 0 ] || echo "every link resolves, and every section of docs/testing.md that the README names is there"
exit $status

#!/bin/sh
# docs_check.sh: check that every relative link in the project's Markdown files leads to a file
# that exists and, where it names an anchor (#...), to a heading of that file.
#
# Usage: docs_check.sh SOURCE_DIR
# Exits 0 when every link resolves, 1 when one does not (each such link is named).
set -eu
cd "$1"
status=0

# The anchors of a Markdown file's headings, one a line, as the usual renderers make them:
# lower case, punctuation dropped, each blank a hyphen.
anchors() { # FILE
    sed -n 's/^#\{1,6\} \{1,\}//p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for file in $(git ls-files --cached --others --exclude-standard '*.md' 2> /dev/null || find . -name '*.md' -not -path './build/*'); do
    dir=$(dirname "$file")
    # Every (target) that follows a ] on a line: links and images alike.
    for target in $(grep -o '\](\([^)]*\))' "$file" | sed 's/^](//; s/)$//'); do
        case $target in
        http://* | https://* | mailto:*) continue ;;
        esac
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
[ $status -ne 0 ] || echo "every link resolves"
exit $status

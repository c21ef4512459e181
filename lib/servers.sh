# shellcheck shell=sh
# servers.sh: sourced by the scripts that install, unpack, put into the test VM or start the
# synthesizers and sound servers of tests/servers.txt, the one table of them; it reads the table
# with the shell's own commands, as the guest does too (as /servers.sh, with /servers.txt), where
# a fork costs dearly under emulation.
#
# Usage: servers_table=FILE; . lib/servers.sh   (FILE: tests/servers.txt, or the guest's copy)
# Functions:
#   servers_each FUNCTION   calls FUNCTION once for each row, with the row's cells set (below);
#                           fails, saying so in one line, where FUNCTION does or the table has
#                           no row
#   server_row WORD         sets the cells of WORD's row; false where the table has none
#   server_here [FOREIGN]   true where the row set is one of this machine's release (as lib/arch.sh
#                           takes it, or its number in lib/targets) and, where FOREIGN is set
#                           (another architecture's VM), has packages of another architecture
#   server_foreign_packages ARCH   the row's packages of another architecture, as apt names them
#   server_modules          the kernel modules that the row's sound needs in the VM
#   servers_packages [ARCH] the packages of every row here (server_here), one a line: this
#                           machine's, or with ARCH those of ARCH's VM
#   servers_modules [FOREIGN]   the kernel modules of every row here, one a line
# The cells: server_word, server_releases, server_packages, server_foreign, server_files,
# server_sound, server_start, server_client, server_ready, server_release; blanks around them are
# trimmed, and "-" is empty.

servers_table=${servers_table:?set servers_table to the table before sourcing servers.sh}

# Reads the next row of fd 8 into the cells; false at the table's end.
server_next() {
    # shellcheck disable=SC2034 # the cells that the scripts which source this read
    while IFS='|' read -r server_word server_releases server_packages server_foreign server_files \
        server_sound server_start server_client server_ready server_release <&8; do
        for cell in word releases packages foreign files sound start client ready release; do
            eval "value=\$server_$cell"
            value=${value#"${value%%[! ]*}"}
            value=${value%"${value##*[! ]}"}
            [ "$value" != - ] || value=
            eval "server_$cell=\$value"
        done
        case $server_word in '' | '#'*) continue ;; esac
        return 0
    done
    return 1
}

servers_each() { # FUNCTION
    servers_rows=0
    exec 8< "$servers_table"
    while server_next; do
        servers_rows=$((servers_rows + 1))
        "$1" || { exec 8<&-; return 1; }
    done
    exec 8<&-
    if [ $servers_rows -eq 0 ]; then
        echo "$servers_table has no row of a synthesizer or sound server" >&2
        return 1
    fi
}

server_row() { # WORD
    exec 8< "$servers_table"
    while server_next; do
        [ "$server_word" != "$1" ] || { exec 8<&-; return 0; }
    done
    exec 8<&-
    return 1
}

# This machine's release: its number in os-release, or, on testing and unstable, whose os-release
# has none, that of its codename in lib/targets.
servers_release=
server_here() { # [FOREIGN]
    if [ -z "$servers_release" ]; then
        servers_release=${arch_release:-$(. /etc/os-release && echo "${VERSION_ID:-}")}
        if [ -z "$servers_release" ]; then
            codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
            while IFS='| ' read -r number suite _; do
                [ "$suite" != "$codename" ] || servers_release=$number
            done < "$(dirname "$servers_table")/../lib/targets"
        fi
    fi
    case " $server_releases " in
    " all " | *" $servers_release "*) ;;
    *) return 1 ;;
    esac
    [ -z "${1:-}" ] || [ -n "$server_foreign" ]
}

server_foreign_packages() { # ARCH
    for package in $server_foreign; do
        case $package in
        *:all) echo "${package%:all}" ;;
        *) echo "$package:$1" ;;
        esac
    done
}

server_modules() {
    case $server_sound in
    aloop) echo snd-aloop ;;
    esac
}

servers_packages() { # [ARCH]
    servers_foreign=${1:-}
    servers_each server_packages_here
}
server_packages_here() {
    server_here "$servers_foreign" || return 0
    if [ -n "$servers_foreign" ]; then
        server_foreign_packages "$servers_foreign"
    else
        for package in $server_packages; do
            echo "$package"
        done
    fi
}

servers_modules() { # [FOREIGN]
    servers_foreign=${1:-}
    servers_each server_modules_here
}
server_modules_here() {
    ! server_here "$servers_foreign" || server_modules
}

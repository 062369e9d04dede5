#!/usr/bin/env bash
# For every subcommand of ostrabel, its usage lines, its option help, its
# part of the manual page and the bash completion name the options that the
# tool's table gives it (`ostrabel complete options`), read back from what the
# build made: the program's help, the page, the completion script run in bash.
# Nothing here binds a port or sends.
#
#   options_agreement_test.sh OSTRABEL MAN_PAGE.1.gz COMPLETION_SCRIPT
set -euo pipefail
tool=$1 page=$2 completion=$3
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
# The words of $2 (one a line, sorted) against $1's, told as a diff.
same() {
    local what=$1 want=$2 got=$3
    if ! diff <(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort) <(tr ' ' '\n' <<<"$got" | sed '/^$/d' | sort) >/dev/null; then
        fail "$what: the table has [$(echo $want)], this has [$(echo $got)]"
    fi
}
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "FAIL: $bash_completion is missing (scripts/install-deps installs bash-completion)" >&2; exit 1; }
# What the completion offers for the words given, the last being completed.
complete_words() {
    bash -c '
        source "$1"; source "$2"; tool=$3; shift 3
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _ostrabel "$tool" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' complete "$bash_completion" "$completion" "$tool" "$@"
}

table=$("$tool" complete options)
subcommands=$(cut -d' ' -f1 <<<"$table")
[ -n "$subcommands" ] || { echo "FAIL: 'ostrabel complete options' lists no subcommand" >&2; exit 1; }
# The page, with roff's escaped hyphens as the help prints them.
man=$(gzip -dc "$page" | sed 's/\\-/-/g')

same "the overview's subcommands" "$subcommands" \
    "$("$tool" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')"
same "the completion's subcommands" "$subcommands help --help --version" "$(complete_words ostrabel "")"
same "the manual page's subcommands" "$subcommands" "$(awk '/^\.SS / { print $2 }' <<<"$man")"

while read -r sub options; do
    help=$("$tool" help "$sub")
    [ "$help" = "$("$tool" "$sub" --help)" ] || fail "$sub: 'ostrabel help $sub' and '$sub --help' differ"
    usage=$(awk '/^$/ { exit } { print }' <<<"$help")
    same "$sub: the usage lines" "$options" "$(grep -oE -- '--[a-z-]+' <<<"$usage" || true)"
    same "$sub: the option help" "$options" "$(grep -oE '^  --[a-z-]+' <<<"$help" | tr -d ' ' || true)"
    # The page's synopsis: the line that begins "ostrabel SUB" and the
    # indented lines that continue it.
    synopsis=$(awk -v name="$sub" '
        /^\.SH SYNOPSIS/ { on = 1; next }
        on && /^\.fi/ { exit }
        on && /^ostrabel / { mine = ($2 == name) }
        on && mine { print }' <<<"$man")
    [ -n "$synopsis" ] || fail "$sub: the manual page's synopsis has no line for it"
    same "$sub: the manual page's synopsis" "$options" "$(grep -oE -- '--[a-z-]+' <<<"$synopsis" || true)"
    section=$(awk -v name="$sub" '/^\.S[SH] / { mine = ($1 == ".SS" && $2 == name); next } mine { print }' <<<"$man")
    [ -n "$section" ] || fail "$sub: the manual page has no section for it"
    same "$sub: the manual page's options" "$options" "$(grep -oE '^  --[a-z-]+' <<<"$section" | tr -d ' ' || true)"
    same "$sub: the completion's options" "$options --help" "$(complete_words ostrabel "$sub" --)"
    # An option that the help shows with a value is completed as one: what
    # follows it is never the options again.
    for option in $(grep -oE '^  --[a-z-]+ [A-Z]+' <<<"$help" | awk '{ print $1 }'); do
        ! complete_words ostrabel "$sub" "$option" "" | grep -q -- '^--' ||
            fail "$sub: the completion offers options after $option, which takes a value"
    done
done <<<"$table"

# The values that the table offers from a fixed set, and the hooks for the
# inventory's MACs and addresses, here of an inventory that does not exist:
# nothing to offer, and nothing made to offer it.
same "the completion of --format" "table json csv" "$(complete_words ostrabel search --format "")"
same "the completion of the inventory's --format" "table json csv ansible plan" \
    "$(complete_words ostrabel inventory --format "")"
same "the completion of set-mode's mode" "client server" "$(complete_words ostrabel set-mode "")"
store_home=$(mktemp -d)
trap 'rm -rf "$store_home"' EXIT
export XDG_STATE_HOME=$store_home
unset OSTRABEL_INVENTORY
same "the completion after --mac" "" "$(complete_words ostrabel set-client --mac "")"
same "the completion after --ip" "" "$(complete_words ostrabel set-client --ip "")"
[ -z "$("$tool" complete macs set-client)" ] || fail "'ostrabel complete macs' prints MACs that nothing keeps"
[ -z "$(ls -A "$store_home")" ] || fail "the completion made files in the state folder: $(ls -A "$store_home")"

[ "$failed" -eq 0 ] && echo "every subcommand's usage, help, manual page and completion name the table's options"
exit "$failed"

#!/bin/sh
# readerctl's completion for one shell, against the program's help: at the end of
# each line of the table below, the shell offers exactly the words expected (the
# commands and options as the help names them, the formats as `readerctl formats`
# lists them, the switches' values). Skipped (status 77) when the shell is not
# installed.
#
# Usage: completion_test.sh bash|zsh|fish READERCTL COMPLETIONS-DIR
set -eu
shell=$1
readerctl=$2
completions=$3
command -v "$shell" >/dev/null 2>&1 || { echo "skipped: $shell is not installed"; exit 77; }
# The completion runs `readerctl` as typed: the one under test.
PATH=$(dirname "$readerctl"):$PATH
export PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# offered LINE: the words that the shell offers at the end of LINE, one a line, as
# they would stand on the line unquoted (an "--option=" before them taken off).
offered() {
    case $shell in
        bash)
            # bash splits a word at "=" (COMP_WORDBREAKS) and calls the function that
            # `complete -p readerctl` names with the words up to the cursor.
            bash -c '
                . "$1/readerctl.bash"
                function=$(complete -p readerctl | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
                line=${2//=/ = }
                read -ra COMP_WORDS <<<"$line"
                [[ $line == *" " ]] && COMP_WORDS+=("")
                COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                COMP_LINE=$line COMP_POINT=${#line}
                "$function" readerctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
                printf "%s\n" "${COMPREPLY[@]}"' _ "$completions" "$1"
            ;;
        fish)
            fish --no-config -c 'source $argv[1]/readerctl.fish; complete -C$argv[2]' "$completions" "$1" | cut -f1
            ;;
        zsh)
            # zsh completes only in its line editor: an interactive zsh on a
            # pseudo-terminal gets the line and a Tab, and prints each match that
            # its completion adds between two marks.
            zsh -f -c '
                zmodload zsh/zpty
                zpty z zsh -f -i
                zpty -w z "fpath=(${(q)1} \$fpath); PROMPT=; autoload -U compinit; compinit -u -d ${(q)3}/zcompdump"
                zpty -w z "bindkey \"^I\" complete-word; zstyle \":completion:*\" insert-tab false"
                zpty -w z "compadd() { if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -A hits \"\$@\"; print -rl -- \"<mat\"\"ch>\"\${^hits}; builtin compadd \"\$@\"; }"
                zpty -w z "begun() { print -r -- \"<beg\"\"in>\"; }; ended() { print -r -- \"<e\"\"nd>\"; exit; }; compprefuncs=(begun); comppostfuncs=(ended)"
                zpty -n -w z "$2"$'"'\t'"'
                zpty -r -m z output "*<end>*" || exit 2
                print -r -- "$output" | tr -d "\r" | sed -n "/<begin>\$/,/^<end>\$/s/^<match>//p"' _ "$completions" "$1" "$work"
            ;;
    esac | sed -e 's/\\//g' -e 's/^--[a-z-]*=//' | sort -u
}

commands=$("$readerctl" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' | xargs)
restore_options=$("$readerctl" restore --help | sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | xargs)
[ -n "$commands" ] && [ -n "$restore_options" ] || { echo "FAIL: the help names no command or option"; exit 1; }
# The simulated readers' kinds and the supported readers' ids, as the help of
# --simulate and --match names them, and the readers that two simulated ones are.
kinds=$("$readerctl" --help | tr -s ' \n' ' ' | sed -n 's/.*\.\.\.: \([a-z, -]*\);.*/\1/p' | tr -d ',')
ids=$("$readerctl" restore --help | grep -oE '[0-9a-f]{4}:[0-9a-f]{4}' | xargs)
readers="sim1 sim1-serial sim1-port sim2/config sim2/keyboard sim2-serial sim2-port"
[ -n "$kinds" ] && [ -n "$ids" ] || { echo "FAIL: the help names no kind or no ids"; exit 1; }

# The line, then the words expected, separated by "|".
while IFS='|' read -r line expected; do
    offered "$line" >"$work/offered"
    printf '%s\n' $expected | sort -u >"$work/expected"
    if cmp -s "$work/offered" "$work/expected"; then
        printf 'ok: "%s" offers %s\n' "$line" "$(xargs <"$work/offered")"
    else
        printf 'FAIL: "%s" offers [%s], not [%s]\n' "$line" "$(xargs <"$work/offered")" "$(xargs <"$work/expected")"
        failed=1
    fi
done <<TABLE
readerctl |$commands
readerctl fo|formats
readerctl set --fo|--format
readerctl --json watch --c|--count
readerctl restore --|$restore_options
readerctl watch --padding |on off
readerctl set --enter=o|on off
readerctl set --format 10h|10H 10H10D
readerctl set --format=1|1 10 11 12 13 14 10H 10H10D
readerctl --simulate |$kinds
readerctl list --simulate feature,r|feature,report feature,report-beside-keyboard
readerctl restore --match |$ids
readerctl --simulate report,feature-beside-keyboard set --device |$readers
readerctl read --simulate=report --device sim1-|sim1-serial sim1-port
readerctl list --simulate feature,report-|feature,report-beside-keyboard
TABLE
[ "$failed" = 0 ] || exit 1
echo "$shell completes readerctl's commands, options and values"

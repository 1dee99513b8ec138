#!/bin/sh
# readerctl's manual page against the program's help: the commands are the same;
# the synopsis of each command names the options of that command's help; OPTIONS
# describes every option of any help and no other; EXIT STATUS has the help's
# exit codes and no other.
#
# Usage: man_page_test.sh READERCTL MANUAL-PAGE-SOURCE
set -eu
readerctl=$1
manual=$2
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; failed=1; }

# same WHAT HELP MANUAL: the two lists of words, one a line, must hold the same words.
same() {
    printf '%s\n' "$2" | sed '/^$/d' | sort -u >"$work/help"
    printf '%s\n' "$3" | sed '/^$/d' | sort -u >"$work/manual"
    if ! cmp -s "$work/help" "$work/manual"; then
        fail "$1: missing from the manual page [$(comm -23 "$work/help" "$work/manual" | xargs)]," \
             "not in the help [$(comm -13 "$work/help" "$work/manual" | xargs)]"
    fi
}

# The options that `readerctl [COMMAND] --help` names, one a line ("-h,--help" is two).
help_options() {
    "$readerctl" "$@" --help | awk '/^  -/ {n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i]}'
}

# The manual page with its escaped hyphens plain, and one of its sections.
page=$(sed 's/\\-/-/g' "$manual")
section() { printf '%s\n' "$page" | awk -v name="$1" '/^\.SH / {inside = ($0 == ".SH " name); next} inside'; }
# The options named on the lines of standard input, one a line.
options_named() { grep -oE '(^|[ "|[])--?[a-zA-Z][a-z-]*' | sed 's/^[ "|[]//'; }
# The tags of the paragraphs of a section (the line after each .TP).
tags() { section "$1" | awk 'tag {print; tag = 0} /^\.TP/ {tag = 1}'; }

commands=$("$readerctl" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "the help names no command"
same "commands under COMMANDS" "$commands" "$(tags COMMANDS | sed -n 's/^\.B \([a-z][a-z-]*\)$/\1/p')"

# Each form of the synopsis: its command (the first bold word that is no option)
# and its options, as "command option" lines.
synopsis=$(section SYNOPSIS | awk '
    /^\.SY/ {command = ""; next}
    /^\.YS/ {for (i = 1; i <= n; i++) print (command == "" ? "-" : command), options[i]; n = 0; next}
    /^\.B [a-z]/ && command == "" {command = $2; next}
    {
        line = $0
        while (match(line, /(^| |\[)--?[a-zA-Z][a-z-]*/)) {
            option = substr(line, RSTART, RLENGTH); sub(/^[ []/, "", option)
            options[++n] = option
            line = substr(line, RSTART + RLENGTH)
        }
    }')
same "commands of the synopsis" "$commands" "$(printf '%s\n' "$synopsis" | awk '$1 != "-" {print $1}')"
all_options=$(help_options)
for command in $commands; do
    options=$(help_options "$command")
    all_options=$(printf '%s\n%s\n' "$all_options" "$options")
    same "the options of $command in the synopsis" "$(printf '%s\n' "$options" | grep -vx -e -h -e --help)" \
        "$(printf '%s\n' "$synopsis" | awk -v command="$command" '$1 == command {print $2}')"
done
same "the options under OPTIONS" "$all_options" "$(tags OPTIONS | options_named)"

same "the exit codes under EXIT STATUS" \
    "$("$readerctl" --help | sed -n '/^Exit codes:$/,/^$/s/^  \([0-9][0-9]*\) .*/\1/p')" \
    "$(tags 'EXIT STATUS' | sed -n 's/^\.B \([0-9][0-9]*\)$/\1/p')"

[ "$failed" = 0 ] || exit 1
echo "the manual page names every command, option and exit code of the help, and no other"

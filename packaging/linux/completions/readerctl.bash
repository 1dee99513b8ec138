# bash completion for readerctl.
#
# The commands and each command's options are read from the program's own --help
# when a word is completed (through here-strings: no /dev/fd is needed), and the card-number formats from `readerctl formats
# --json`: what is offered is always what the program being completed takes, with
# no list here to fall behind it. Option values: the formats (names and codes),
# on|off for the switches, the readers that `readerctl list --json` lists for
# --device (their paths, serial numbers and ports; the simulated ones of a
# --simulate on the line), the kinds and ids that the help of --simulate and
# --match names, files for the profiles.

# _readerctl_options PROGRAM [COMMAND]: the options that `PROGRAM [COMMAND] --help`
# names, one a line, each followed by " 1" when it takes a value and " 0" when not.
_readerctl_options() {
    local line pattern='^  (-[a-zA-Z],)?(--[a-z][a-z-]*)( [A-Za-z][A-Za-z:|]*( |$))?'
    while IFS= read -r line; do
        [[ $line =~ $pattern ]] || continue
        if [[ -n ${BASH_REMATCH[3]} ]]; then
            printf '%s 1\n' "${BASH_REMATCH[2]}"
        else
            printf '%s 0\n' "${BASH_REMATCH[2]}"
        fi
    done <<<"$("$@" --help 2>/dev/null)"
}

# _readerctl_described OPTION PROGRAM [COMMAND]: the description of OPTION in
# `PROGRAM [COMMAND] --help`, its lines joined by single spaces.
_readerctl_described() {
    local option=$1 line text= inside=0
    shift
    while IFS= read -r line; do
        if [[ $line =~ ^\ \ (-[a-zA-Z],)?(--[a-z][a-z-]*) ]]; then
            ((inside)) && break
            [[ ${BASH_REMATCH[2]} == "$option" ]] && inside=1
        elif ((inside)) && [[ ! $line =~ ^\ \ \ \  ]]; then
            break
        fi
        ((inside)) && text+=" $line"
    done <<<"$("$@" --help 2>/dev/null)"
    read -ra words <<<"$text"
    printf '%s\n' "${words[*]}"
}

# _readerctl_readers PROGRAM [--simulate KINDS]: the names of the readers that
# `PROGRAM list --json` lists (paths of their interfaces, serial numbers, ports),
# one a line.
_readerctl_readers() {
    "$@" list --json 2>/dev/null |
        sed -n 's/^ *"\(path\|keyboard\|serial\|port\)": "\(.*\)",\{0,1\}$/\2/p' | sort -u
}

# _readerctl_commands PROGRAM: the commands that `PROGRAM --help` names, one a line.
_readerctl_commands() {
    "$1" --help 2>/dev/null | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'
}

# _readerctl_formats PROGRAM: the card-number formats' codes and names, one a line.
_readerctl_formats() {
    "$1" formats --json 2>/dev/null | sed -n -e 's/^ *"code": \([0-9]*\),\{0,1\}$/\1/p' -e 's/^ *"name": "\(.*\)",\{0,1\}$/\1/p'
}

# _readerctl_offer CURRENT WORD...: the words that begin with CURRENT (in any letter
# case, its quotes and backslashes aside) into COMPREPLY, quoted for the command line.
_readerctl_offer() {
    local current=${1//\\/} word quoted
    current=${current#[\"\']}
    shift
    for word; do
        [[ -n $word && ${word,,} == "${current,,}"* ]] || continue
        printf -v quoted '%q' "$word"
        COMPREPLY+=("$quoted")
    done
}

_readerctl() {
    COMPREPLY=()
    local program=${COMP_WORDS[0]} cword=$COMP_CWORD
    local current=${COMP_WORDS[cword]} previous=
    ((cword > 0)) && previous=${COMP_WORDS[cword - 1]}
    # The program as typed, so that a build's readerctl completes its own options.
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    type -P -- "$program" >/dev/null 2>&1 || program=readerctl

    # --option=value: bash splits the word at "=".
    if [[ $current == = ]]; then
        current=
    elif [[ $previous == = ]] && ((cword > 1)); then
        previous=${COMP_WORDS[cword - 2]}
    fi

    local -a commands
    mapfile -t commands <<<"$(_readerctl_commands "$program")"
    local command= word i
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] && continue
        for candidate in "${commands[@]}"; do
            [[ $word == "$candidate" ]] && command=$word && break 2
        done
    done

    local -a names
    local name takes value_option=
    while read -r name takes; do
        names+=("$name")
        [[ $name == "$previous" && $takes == 1 ]] && value_option=$name
    done <<<"$(_readerctl_options "$program" ${command:+"$command"})"

    if [[ -n $value_option ]]; then
        case $value_option in
            --format)
                local -a formats
                mapfile -t formats <<<"$(_readerctl_formats "$program")"
                _readerctl_offer "$current" "${formats[@]}"
                ;;
            --padding | --enter | --power-save)
                _readerctl_offer "$current" on off
                ;;
            --device)
                # The simulated readers where the line simulates them.
                local -a simulate=() readers
                for ((i = 1; i < cword; i++)); do
                    if [[ ${COMP_WORDS[i]} == --simulate ]]; then
                        simulate=(--simulate "${COMP_WORDS[i + 1]}")
                        [[ ${simulate[1]} == = ]] && simulate[1]=${COMP_WORDS[i + 2]}
                    fi
                done
                mapfile -t readers <<<"$(_readerctl_readers "$program" "${simulate[@]}")"
                _readerctl_offer "$current" "${readers[@]}"
                ;;
            --simulate)
                # KINDS is comma-separated: the kinds after the last comma typed.
                local described kind before=
                described=$(_readerctl_described --simulate "$program")
                [[ $described =~ \.\.\.:\ ([a-z,\ -]+)\; ]] || return 0
                [[ $current == *,* ]] && before=${current%,*},
                local -a kinds=()
                for kind in ${BASH_REMATCH[1]//,/ }; do kinds+=("$before$kind"); done
                _readerctl_offer "$current" "${kinds[@]}"
                ;;
            --match)
                local -a ids
                mapfile -t ids <<<"$(_readerctl_described --match "$program" ${command:+"$command"} |
                    grep -oE '[0-9a-f]{4}:[0-9a-f]{4}')"
                _readerctl_offer "$current" "${ids[@]}"
                ;;
            --profile | --save-profile)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY <<<"$(compgen -f -- "$current")"
                [[ -n ${COMPREPLY[0]} ]] || COMPREPLY=()
                ;;
        esac
        return 0
    fi

    if [[ -z $command && $current != -* ]]; then
        _readerctl_offer "$current" "${commands[@]}"
    else
        _readerctl_offer "$current" "${names[@]}"
    fi
    return 0
}

complete -F _readerctl readerctl

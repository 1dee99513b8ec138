# bash completion for readerctl.
#
# The commands and each command's options are read from the program's own --help
# when a word is completed (through here-strings: no /dev/fd is needed), and the card-number formats from `readerctl formats
# --json`: what is offered is always what the program being completed takes, with
# no list here to fall behind it. Option values: the formats (names and codes),
# on|off for the switches, the hidraw nodes for --device, files for the profiles,
# the kinds of simulated readers (from the help) for --simulate.

# _readerctl_options PROGRAM [COMMAND]: the options that `PROGRAM [COMMAND] --help`
# names, one a line, each followed by " 1" when it takes a value and " 0" when not.
_readerctl_options() {
    local line pattern='^  (-[a-zA-Z],)?(--[a-z][a-z-]*)( [A-Z][A-Z:]*( |$))?'
    while IFS= read -r line; do
        [[ $line =~ $pattern ]] || continue
        if [[ -n ${BASH_REMATCH[3]} ]]; then
            printf '%s 1\n' "${BASH_REMATCH[2]}"
        else
            printf '%s 0\n' "${BASH_REMATCH[2]}"
        fi
    done <<<"$("$@" --help 2>/dev/null)"
}

# _readerctl_commands PROGRAM: the commands that `PROGRAM --help` names, one a line.
_readerctl_commands() {
    "$1" --help 2>/dev/null | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'
}

# _readerctl_formats PROGRAM: the card-number formats' codes and names, one a line.
_readerctl_formats() {
    "$1" formats --json 2>/dev/null | sed -n -e 's/^ *"code": \([0-9]*\),\{0,1\}$/\1/p' -e 's/^ *"name": "\(.*\)",\{0,1\}$/\1/p'
}

# _readerctl_kinds PROGRAM: the kinds of simulated readers that `PROGRAM --help`
# names for --simulate, one a line.
_readerctl_kinds() {
    "$1" --help 2>/dev/null | sed -n 's/^  --simulate KINDS .*, \.\.\.: \([a-z, -]*\);.*/\1/p' | tr -s ', ' '\n\n'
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
            --simulate)
                # The next kind after those typed, comma-separated.
                local -a kinds
                mapfile -t kinds <<<"$(_readerctl_kinds "$program")"
                local typed=
                [[ $current == *,* ]] && typed=${current%,*},
                _readerctl_offer "$current" "${kinds[@]/#/$typed}"
                ;;
            --device)
                local -a nodes=()
                [[ $(uname -s) == Linux ]] && nodes=(/dev/hidraw*)
                [[ -e ${nodes[0]-} ]] && _readerctl_offer "$current" "${nodes[@]}"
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

# fish completion for readerctl.
#
# The commands and each command's options, with their descriptions, are read from
# the program's own --help when a word is completed, and the card-number formats
# from `readerctl formats --json`: what is offered is always what the program being
# completed takes. Option values: the formats (names and codes), on|off for the
# switches, the readers that `readerctl list --json` lists for --device (their
# paths, serial numbers and ports; the simulated ones of a --simulate on the line),
# the kinds and ids that the help of --simulate and --match names, files for the
# profiles.

# __readerctl_help PROGRAM [COMMAND]: the help's options, one a line as
# "--name<TAB>takes<TAB>description" (takes 1 or 0), and its commands as
# "name<TAB>description".
function __readerctl_help
    set -l pending
    set -l in_commands 0
    $argv --help 2>/dev/null | while read -l line
        if test -n "$pending"
            # A description put on a line of its own, under the option.
            printf '%s\t%s\n' $pending (string trim -- $line)
            set pending
            continue
        end
        if test "$line" = Subcommands:
            set in_commands 1
        else if test -z "$line"
            set in_commands 0
        else if test $in_commands = 1; and set -l found (string match -r -- '^  ([a-z][a-z-]*) +(.*)$' $line)
            printf '%s\t%s\n' $found[2] $found[3]
        else if string match -qr -- '^  (?:-[a-zA-Z],)?(?<name>--[a-z][a-z-]*)(?<type> [A-Za-z][A-Za-z:|]*(?= |$))?(?: Excludes: \S*)?(?: +(?<description>.*))?$' $line
            set -l takes 0
            test -n "$type"; and set takes 1
            if test -z "$description"
                set pending (string join \t -- $name $takes)
            else
                printf '%s\t%s\t%s\n' $name $takes $description
            end
        end
    end
end

# __readerctl_described OPTION PROGRAM [COMMAND]: the description of OPTION in
# `PROGRAM [COMMAND] --help`, its lines joined by single spaces.
function __readerctl_described
    set -l option $argv[1]
    set -l inside 0
    set -l text
    $argv[2..-1] --help 2>/dev/null | while read -l line
        if set -l found (string match -r -- '^  (?:-[a-zA-Z],)?(--[a-z][a-z-]*)' $line)
            test $inside = 1; and break
            test "$found[2]" = "$option"; and set inside 1
        else if test $inside = 1; and not string match -q -- '    *' $line
            break
        end
        test $inside = 1; and set -a text (string trim -- $line)
    end
    string join ' ' -- $text
end

function __readerctl_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    command -q -- $program; or set program readerctl

    set -l commands
    for entry in (__readerctl_help $program)
        string match -q -- '-*' $entry; or set -a commands $entry
    end
    set -l command
    for word in $words[2..-1]
        string match -q -- '-*' $word; and continue
        for entry in $commands
            if test (string split -f1 \t -- $entry) = $word
                set command $word
                break
            end
        end
        test -n "$command"; and break
    end

    set -l options
    set -l value_options
    for entry in (__readerctl_help $program $command)
        string match -q -- '-*' $entry; or continue
        set -l parts (string split \t -- $entry)
        set -a options (string join \t -- $parts[1] $parts[3])
        test "$parts[2]" = 1; and set -a value_options $parts[1]
    end

    # The option whose value is being completed: the word before, or --option=.
    set -l option
    set -l prefix
    if set -l found (string match -r -- '^(--[a-z-]+)=' $current); and contains -- $found[2] $value_options
        set option $found[2]
        set prefix "$option="
    else if test (count $words) -gt 1; and contains -- $words[-1] $value_options
        set option $words[-1]
    end

    if test -n "$option"
        switch $option
            case --format
                set -l code
                $program formats --json 2>/dev/null | while read -l line
                    if set -l found (string match -r -- '^ *"code": ([0-9]+),?$' $line)
                        set code $found[2]
                    else if set -l found (string match -r -- '^ *"name": "(.*)",?$' $line)
                        printf '%s%s\tcode %s\n' "$prefix" $found[2] $code
                        printf '%s%s\t%s\n' "$prefix" $code $found[2]
                    end
                end
            case --padding --enter --power-save
                for value in on off
                    printf '%s%s\n' "$prefix" $value
                end
            case --device
                # The simulated readers where the line simulates them.
                set -l simulate
                for i in (seq 2 (count $words))
                    if test "$words[$i]" = --simulate; and test $i -lt (count $words)
                        set simulate --simulate $words[(math $i + 1)]
                    else if string match -q -- '--simulate=*' $words[$i]
                        set simulate --simulate (string replace -- --simulate= '' $words[$i])
                    end
                end
                $program $simulate list --json 2>/dev/null |
                    string replace -rf -- '^ *"(?:path|keyboard|serial|port)": "(.*)",?$' '$1' | sort -u |
                    while read -l name
                        printf '%s%s\treader\n' "$prefix" $name
                    end
            case --simulate
                # KINDS is comma-separated: the kinds after the last comma typed.
                set -l value (string replace -- "$prefix" '' $current)
                set -l before (string match -r -- '^.*,' $value)
                if set -l found (string match -r -- '\.\.\.: ([a-z, -]+);' (__readerctl_described --simulate $program))
                    for kind in (string split -- ', ' $found[2])
                        printf '%s%s%s\n' "$prefix" "$before" $kind
                    end
                end
            case --match
                for id in (__readerctl_described --match $program $command | string match -ra -- '[0-9a-f]{4}:[0-9a-f]{4}')
                    printf '%s%s\n' "$prefix" $id
                end
            case --profile --save-profile
                __fish_complete_path (string replace -- $prefix '' $current)
        end
        return
    end

    if test -z "$command"; and not string match -q -- '-*' $current
        printf '%s\n' $commands
    else
        printf '%s\n' $options
    end
end

complete -c readerctl -f -a '(__readerctl_complete)'

/*
 * Turns the program's arguments into an Options with the command to run, or answers them itself
 * (help, version, usage error) and gives an exit status. ReadCommandLine builds a CLI11 parser
 * whose options write straight into the caller's Options; the Add helpers each give a command one
 * group of options, so that commands sharing a group spell it alike. Validators refuse malformed
 * values during the parse. HelpFormatter lays out the help, and ParseProblem rewords the library's
 * errors, going through the raw arguments again with FindStray to find the word at fault.
 */
#include "app/readerctl/command_line.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>

#include "app/readerctl/history.h"
#include "app/readerctl/report.h"
#include "app/readerctl/settings.h"
#include "app/readerctl/simulate.h"

namespace readerctl {
namespace {

// Shown as the footer of the program's help and of each command's. Its lines are broken by hand,
// since Wrapped is not applied to it; keep them within kHelpWidth.
const char* const kExitCodes =
    "Exit codes:\n"
    "  0    every reader configured (or, for list, a reader that may be opened is\n"
    "       attached)\n"
    "  1    at least one reader failed: not opened (busy, gone, unusable), not\n"
    "       written, no answer, refused\n"
    "  2    usage error or invalid setting; nothing was sent\n"
    "  3    no supported reader attached, or none that --device or --match names\n"
    "  4    supported readers attached, but none may be opened, and some are denied\n"
    "       (permissions)\n"
    "  5    the readers could not be listed (or the listing ended early), the watch\n"
    "       failed, a profile or the output could not be written, or an unexpected\n"
    "       error\n"
    "  130  interrupted (Ctrl+C); the reader in hand was finished first";

// The help fits a terminal of 80 columns: the options and commands in a column of
// this width, their descriptions beside it.
constexpr std::size_t kHelpWidth = 80;
// Leaves 80 - 24 = 56 columns for the descriptions.
constexpr std::size_t kHelpColumn = 24;

// `text` broken at its spaces into lines of at most `width` columns (a longer word
// stands on a line of its own).
std::string Wrapped(const std::string& text, std::size_t width) {
    // With a width of 10, "one two three" gives "one two", a line break and "three": adding the
    // third word would take 7 + 1 + 5 = 13 columns. Runs of spaces become one space, and the
    // result does not end with a line break.
    std::string wrapped, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // An empty line is never broken, so a word longer than the width goes onto it whole and no
        // blank line is put before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            wrapped += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return wrapped + line;
}

// The value of each option that takes one, as the manual page spells it.
const std::pair<const char*, const char*> kValueNames[] = {
    {"--device", "name"},   {"--match", "ids"},        {"--format", "format"},    {"--padding", "on|off"},
    {"--enter", "on|off"},  {"--power-save", "on|off"}, {"--sector", "n"},         {"--block", "n"},
    {"--key", "hex"},       {"--address", "n"},        {"--profile", "file"},     {"--save-profile", "file"},
    {"--count", "n"},       {"--verify", "text"},      {"--timeout", "s"},        {"--idle-gap", "ms"},
    {"--simulate", "kinds"}, {"--since", "time"},    {"--file", "file"},
};

// Serves both the help and the error messages. An option that takes a value but is missing from
// kValueNames shows the bare word "value", so a new option needs its row there.
std::string ValueName(const CLI::Option& option) {
    for (const auto& [name, value] : kValueNames)
        if (option.get_name() == name) return value;
    return "value";
}

// The help in this program's words: each option with its value as the manual page
// spells it (no type names, no lists of the options it excludes), every line
// within kHelpWidth columns.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { column_width(kHelpColumn); }
    // A flag expects no value, so its maximum is 0 and nothing is printed after its name; --sector
    // is followed by " n".
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_expected_max() == 0 ? std::string() : " " + ValueName(*option);
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        return Wrapped(option->get_description(), kHelpWidth - kHelpColumn);
    }
    // Commands are listed in the same two columns as options: column_width_ is the formatter's own
    // setting, given in the constructor, and the description is wrapped to the columns left beside
    // it.
    std::string make_subcommand(const CLI::App* command) const override {
        std::stringstream out;
        CLI::detail::format_help(out, command->get_display_name(true),
                                 Wrapped(command->get_description(), kHelpWidth - kHelpColumn), column_width_);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string description = app->get_description();
        return description.empty() ? std::string() : Wrapped(description, kHelpWidth) + "\n";
    }
};

// Used in the messages about a missing or unknown command. A new command has to be named here, in
// NamedCommand and in ReadCommandLine.
const char* const kCommands = "list, set, restore, watch, formats, read, history";

// A whole number from `low` to `high`.
CLI::Validator WholeNumber(int low, int high) {
    // A CLI11 validator accepts with an empty string and refuses with a message. The digits,
    // emptiness and length are tested before std::stoi runs: at most 9 digits is at most
    // 999999999, which fits an int, so it cannot throw. A sign or a space is refused, and leading
    // zeros are accepted, "007" being 7. An upper limit of more than 9 digits could not be
    // reached.
    return CLI::Validator(
        [low, high](std::string& text) {
            const std::string range = std::to_string(low) + " to " + std::to_string(high);
            return text.find_first_not_of("0123456789") == std::string::npos && !text.empty() && text.size() <= 9 &&
                           std::stoi(text) >= low && std::stoi(text) <= high
                       ? std::string()
                       : "must be a whole number from " + range;
        },
        "N");
}

// A path must name something.
const CLI::Validator kPath(
    [](std::string& text) { return text.empty() ? std::string("an empty path names no file") : std::string(); },
    "PATH");

// The ids of the supported readers, as VVVV:PPPP, comma-separated.
std::string SupportedIds() {
    // Built from the table of supported readers, so the help and the error text follow the table
    // when a reader is added.
    std::string supported;
    for (int row = 0; row < kSupportedReaderCount; ++row)
        supported += (row == 0 ? "" : ", ") + Ids(static_cast<std::uint16_t>(g_supportedReaders.vendorId[row]),
                                                  static_cast<std::uint16_t>(g_supportedReaders.productId[row]));
    return supported;
}

// Ids as VVVV:PPPP, in hexadecimal, of a supported reader; kept in lower case.
const CLI::Validator kIds(
    [](std::string& text) {
        // The form is 9 characters with the colon at index 4, such as 1A2B:00FF, which becomes
        // 1a2b:00ff. Checking this first is what lets the std::stoul calls below run without
        // throwing and keeps each id within 16 bits. The cast to unsigned char is needed because
        // std::isxdigit is undefined for negative values.
        bool hex = text.size() == 9;
        for (std::size_t i = 0; hex && i < text.size(); ++i)
            hex = i == 4 ? text[i] == ':' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!hex) return std::string("must be VVVV:PPPP, the vendor and product id as 4 hexadecimal digits each");
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (SupportedReaderKind(static_cast<std::uint16_t>(std::stoul(text.substr(0, 4), nullptr, 16)),
                                static_cast<std::uint16_t>(std::stoul(text.substr(5), nullptr, 16))) != READER_NONE)
            return std::string();
        return text + " are no supported reader's ids; those are " + SupportedIds();
    },
    "VVVV:PPPP");

// The program and its commands each get their own flag, all bound to the same field, so --json may
// stand before the command's name or after it.
void AddJson(CLI::App& command, Options& options,
             const char* what = "print one JSON document on stdout; messages go to stderr") {
    command.add_flag("--json", options.json, what);
}

// --simulate, on every command and before it.
void AddSimulate(CLI::App& command, Options& options) {
    // Only the raw text is stored in options.simulate. The check parses it into a list that is
    // thrown away, to have a mistake reported as a usage error with the parser's own message.
    command
        .add_option("--simulate", options.simulate,
                    "run against simulated readers of these kinds, comma-separated, named sim1, sim2, ...: " +
                        SimulatedKindNames() + "; after a kind, options, each after a colon: " +
                        SimulatedOptionNames() +
                        "; each tells on stderr what it received (watch: they are plugged in one after the other, "
                        "and the watch ends after the last)")
        ->type_name("KINDS")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::vector<SimulatedKind> kinds;
                return ParseSimulatedKinds(text, kinds);
            },
            ""));
}

// Apart from an empty --profile path, no value's range or spelling is checked here: the ranges in
// these descriptions are help text, and a value outside them passes this parse. A value that
// cannot be converted to its field's type still ends as a ConversionError, which ParseProblem
// rewords.
void AddSettings(CLI::App& command, Options& options) {
    command.add_option("--format", options.format,
                       "card-number format: its list text (6H10D, 8H, ...) or code 0-14 (see readerctl formats)");
    command.add_option("--padding", options.padding, "zero padding: on|off");
    command.add_option("--enter", options.enter, "Enter after the number: on|off");
    command.add_option("--power-save", options.powerSave, "power saving: on|off (feature readers only)");
    command.add_option("--sector", options.sector, "sector holding the number: 0-31 (report readers only)");
    command.add_option("--block", options.block, "block of that sector: 0-3 (report readers only)");
    command.add_option("--key", options.key,
                       "sector key: 12 hex digits, or - to read them from standard input, out of sight of the "
                       "process list (report readers only)");
    command.add_option("--address", options.address, "start address within the block: 0-11 (report readers only)");
    command.add_option("--profile", options.profile, "read settings from a JSON profile; flags override it")
        ->check(kPath);
}

// Uses transform and not check, so that the lower-case text made by kIds is what gets stored; with
// check the user's own spelling would remain.
void AddMatch(CLI::App& command, Options& options, const std::string& what) {
    command.add_option("--match", options.match, what)->transform(kIds);
}

// Only --device and --all exclude each other; --match may be combined with either. The exclusion
// surfaces as an ExcludesError, which ParseProblem puts into words.
void AddSelection(CLI::App& command, Options& options) {
    CLI::Option* device =
        command
            .add_option("--device", options.device,
                        "the reader named by the path of any of its interfaces, its serial number, or its USB port "
                        "(Linux: the bus-port chain, such as 1-1.4; Windows: the location path)")
            ->check(kPath);
    CLI::Option* all = command.add_flag("--all", options.all, "every supported reader attached");
    device->excludes(all);
    AddMatch(command, options,
             "the readers with these ids, VVVV:PPPP in hexadecimal (a supported reader's: " + SupportedIds() +
                 "): every one attached, or with --device, the reader named if it has them");
}

// How long a card is waited for, and when one without Enter ends.
void AddCardWaits(CLI::App& command, Options& options) {
    // The defaults named in the help are not set here: an option left out leaves its field as the
    // caller's Options had it. A change of default therefore has to be made in both places.
    command.add_option("--timeout", options.timeout, "wait at most this many seconds for each card (default 30)")
        ->check(WholeNumber(1, 86400));
    command
        .add_option("--idle-gap", options.idleGapMs,
                    "a card without Enter ends when the reader has typed nothing for this many milliseconds "
                    "(default 500)")
        ->check(WholeNumber(50, 60000));
}

// Brings --timeout and --idle-gap along, since a test card has to be waited for. A command given
// this group must not call AddCardWaits as well: CLI11 throws when an option is added twice.
void AddVerify(CLI::App& command, Options& options) {
    CLI::Option* verify = command.add_option(
        "--verify", options.verify,
        "after sending, ask for the test card on each reader and check that it types TEXT (and Enter as "
        "configured); - to read TEXT from standard input");
    CLI::Option* same = command.add_flag(
        "--verify-same", options.verifySame,
        "after sending, ask for the test card on each reader: the first reader's card sets what every later "
        "reader's must type");
    verify->excludes(same);
    AddCardWaits(command, options);
}

void AddDryRun(CLI::App& command, Options& options) {
    command.add_flag("--dry-run", options.dryRun, "print the reports each reader would get; send nothing");
}

void AddNoHistory(CLI::App& command, Options& options) {
    command.add_flag("--no-history", options.noHistory, "add nothing to the history of the configurations sent");
}

// The option of the command (or of the program) named `name`; null for none.
const CLI::Option* OptionNamed(const CLI::App& app, const CLI::App& command, const std::string& name) {
    // The command is asked first, so that a name both have, such as --json, gives the command's
    // own option.
    const CLI::Option* option = command.get_option_no_throw(name);
    return option != nullptr ? option : app.get_option_no_throw(name);
}

// The first word of `args` that is no option and no option's value, and the
// first option that neither the command nor the program has; args.end() for none.
struct Stray {
    // Both point into the argument vector handed to FindStray, which has to stay alive and
    // unchanged while they are used.
    std::vector<std::string>::const_iterator word, option;
    bool optionBeforeCommand = false;  // the option comes before the command's name: the program's alone
};
// Walks the raw arguments much as the parser does, because the library's errors do not say which
// word came first or on which side of the command it stood. `args` must hold at least the
// program's name, since the walk starts at begin() + 1. For "readerctl --bogus list" it gives
// --bogus as the option, with optionBeforeCommand set, and no word.
Stray FindStray(const CLI::App& app, const CLI::App& command, const std::vector<std::string>& args) {
    Stray stray{args.end(), args.end()};
    bool named = &command == &app;  // the command's own name is no stray word
    for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
        // What follows "--" is no longer read as options, so the walk ends there.
        if (*arg == "--") break;
        // A lone "-" counts as a word here; as the value of an option, as in "--key -", it is
        // skipped below and does not get this far.
        if (arg->size() < 2 || (*arg)[0] != '-') {
            if (!named && *arg == command.get_name())
                named = true;
            else if (stray.word == args.end())
                stray.word = arg;
            continue;
        }
        // "--count=3" is looked up as "--count".
        const std::string name = arg->substr(0, arg->find('='));
        // Before the command's name only the program's own options are valid, so a command's
        // option placed too early is a stray one.
        const CLI::Option* option = named ? OptionNamed(app, command, name) : app.get_option_no_throw(name);
        if (option == nullptr && stray.option == args.end()) {
            stray.option = arg;
            stray.optionBeforeCommand = !named;
        }
        // The next argument is the option's value only if the option takes one and none was
        // attached with "=", which the equal sizes show. Without this skip, the 5 of "--sector 5"
        // would be taken for a stray word.
        if (option != nullptr && option->get_expected_max() != 0 && name.size() == arg->size() && arg + 1 != args.end())
            ++arg;  // its value
    }
    return stray;
}

// What an option that is not the program's says: with a word on the options that
// other programs spell so.
std::string UnknownOption(const std::string& arg, const std::string& command) {
    // Cuts off a value attached with "=", so the message repeats the option's name alone.
    const std::string name = arg.substr(0, arg.find('='));
    std::string message = "unknown option " + Echo(name) + (command.empty() ? std::string() : " for " + command);
    if (name == "-v" || name == "--verbose")
        message += "; --version (-v) prints the version, and list --verbose lists each reader's interfaces";
    return message;
}

// What a parse error says, in the words of this program: the unknown command or
// option named, the option and what it takes, long arguments cut short.
std::string ParseProblem(const CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& args) {
    // Holds the commands the parser recognised before it failed; empty when the error came before
    // any command, and then the program itself stands in for the command.
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App& command = chosen.empty() ? app : *chosen.front();
    const std::string commandName = chosen.empty() ? std::string() : command.get_name();
    const Stray stray = FindStray(app, command, args);
    // Starts from the library's own text, which stays for an error that none of the branches below
    // rewords, such as a validator's refusal.
    std::string message = error.what();
    const auto option = [&](const std::string& name) -> const CLI::Option* { return OptionNamed(app, command, name); };
    // No command was found. Whichever stray argument comes first is blamed: "--bogus foo" reports
    // the unknown option, "foo --bogus" the unknown command, and with neither the user is told
    // that a command is required.
    if (chosen.empty() && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (stray.option != args.end() && (stray.word == args.end() || stray.option < stray.word))
            message = UnknownOption(*stray.option, "");
        else if (stray.word == args.end())
            message = std::string("a command is required: ") + kCommands;
        else
            message = "unknown command \"" + Echo(*stray.word) + "\"; the commands are " + kCommands;
    } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // Here an unknown option is named before a stray word wherever they stand, since the word
        // may merely be the value meant for that option.
        if (stray.option != args.end())
            message = UnknownOption(*stray.option, stray.optionBeforeCommand ? std::string() : commandName);
        else if (stray.word != args.end())
            message = "unexpected \"" + Echo(*stray.word) + "\": " +
                      (chosen.empty() ? std::string("readerctl") : commandName) + " takes options only";
    } else if (const auto* conversion = dynamic_cast<const CLI::ConversionError*>(&error)) {
        // "Could not convert: --sector = abc"
        const std::string text = conversion->what();
        // For the text above, the name is "--sector" and the value starts 3 characters after the
        // position of " = ", at "abc". The message becomes "--sector abc: not a whole number
        // (--sector n)". Text of another shape fails the test and leaves the library's message.
        const std::size_t name = text.find("--"), equals = text.find(" = ");
        if (name != std::string::npos && equals != std::string::npos && equals > name) {
            const std::string named = text.substr(name, equals - name);
            message = named + " " + Echo(text.substr(equals + 3)) + ": not a whole number" +
                      (option(named) != nullptr ? " (" + named + " " + ValueName(*option(named)) + ")" : std::string());
        }
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // "--device: 1 required TEXT:PATH missing"
        const std::string named = message.substr(0, message.find(':'));
        // The part before the colon is taken for an option's name; when it is none, the library's
        // message stands.
        if (const CLI::Option* missing = option(named))
            message = named + " needs a value: " + named + " " + ValueName(*missing);
    } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        // "--device excludes --all"
        const std::size_t excludes = message.find(" excludes ");
        // The 10 skipped is the length of " excludes " with both its spaces, so "--device excludes
        // --all" becomes "--device and --all exclude each other: give one of them".
        if (excludes != std::string::npos)
            message = message.substr(0, excludes) + " and " + message.substr(excludes + 10) +
                      " exclude each other: give one of them";
    }
    // Long arguments, echoed, are cut short.
    for (const std::string& arg : args) {
        // Arguments that Echo leaves as they are need no work. The others are replaced wherever
        // they occur, which also covers messages taken over from the library or a validator. The
        // search resumes one character further on, so it always moves forward.
        if (Echo(arg) == arg) continue;
        for (std::size_t at = message.find(arg); at != std::string::npos; at = message.find(arg, at + 1))
            message.replace(at, arg.size(), Echo(arg));
    }
    // Points to the nearest help: "(see readerctl set --help)" once a command was recognised,
    // "(see readerctl --help)" otherwise.
    return message + " (see readerctl " + (chosen.empty() ? "" : command.get_name() + " ") + "--help)";
}

// The command that `args` name: the first word after the program's name that is a
// command's; "" when none is.
std::string NamedCommand(const std::vector<std::string>& args) {
    // Runs before the parser exists, by plain comparison of words. An empty result makes
    // ReadCommandLine build every command.
    for (auto arg = args.begin() + (args.empty() ? 0 : 1); arg < args.end(); ++arg)
        for (const char* command : {"list", "set", "restore", "watch", "read", "formats", "history"})
            if (*arg == command) return *arg;
    return {};
}

}  // namespace

// Returns no value when a command is to be run, with `options` filled in; otherwise everything has
// been printed and the value is the exit status. The parser's options are bound to the fields of
// `options`, so after a failed parse some may already be changed and should not be used.
std::optional<int> ReadCommandLine(const std::vector<std::string>& args, Host& host, Options& options) {
    CLI::App app("Configures the supported USB card readers: every one attached, or each one plugged in.",
                 "readerctl");
    // Has to be set before the commands are added: a CLI11 subcommand copies its parent's
    // formatter when it is created.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-v,-V,--version", std::string("readerctl ") + USBRT_VERSION, "print the version and exit");
    // Exactly one command: having none raises the RequiredError that ParseProblem turns into "a
    // command is required" or "unknown command".
    app.require_subcommand(1, 1);
    app.footer(kExitCodes);
    AddJson(app, options);
    AddSimulate(app, options);

    // Only the command that runs is built, unless none is named (the help, an error).
    const std::string only = NamedCommand(args);
    // Gives null for a command that is not built, so each block below tests its pointer before
    // adding options.
    const auto command = [&](const char* name, const std::string& description) {
        CLI::App* built = only.empty() || only == name ? app.add_subcommand(name, description) : nullptr;
        if (built != nullptr) built->footer(kExitCodes);
        return built;
    };
    CLI::App* const list =
        command("list", "list the supported readers attached, a row each: the interface that takes the configuration, "
                        "their kind and access, and their keyboard interface, serial number and port where known");
    if (list != nullptr) {
        list->add_flag("--verbose", options.verbose,
                       "list each reader's HID interfaces too, and the other HID interfaces, which were skipped, with "
                       "their ids");
        AddJson(*list, options);
    }
    CLI::App* const set =
        command("set", "send a configuration to the one reader attached, the one --device names, those --match "
                       "selects, or every reader with --all");
    if (set != nullptr) {
        AddSettings(*set, options);
        AddSelection(*set, options);
        AddDryRun(*set, options);
        AddNoHistory(*set, options);
        AddVerify(*set, options);
        set->add_option("--save-profile", options.saveProfile,
                        "write the settings given to a JSON profile (sends nothing unless --device, --match or --all is "
                        "given)")
            ->check(kPath);
        AddJson(*set, options);
    }
    CLI::App* const restore = command("restore", "send the factory configuration (as \"Restore defaults\")");
    if (restore != nullptr) {
        AddSelection(*restore, options);
        AddDryRun(*restore, options);
        AddNoHistory(*restore, options);
        AddVerify(*restore, options);
        AddJson(*restore, options);
    }
    CLI::App* const watch =
        command("watch", "configure each reader plugged in from now on, once, until interrupted");
    if (watch != nullptr) {
        // Takes the settings but not AddSelection: the readers are not attached yet, so there is
        // no --device or --all here, and --match is added alone with a text of its own.
        AddSettings(*watch, options);
        watch->add_option("--count", options.count, "stop after this many readers (the interfaces of one count once)")
            ->check(WholeNumber(1, 999999999));
        AddMatch(*watch, options,
                 "only the readers with these ids, VVVV:PPPP in hexadecimal (a supported reader's: " + SupportedIds() +
                     "); the others are left alone");
        watch->add_flag("--attached", options.attached,
                        "configure the readers attached when the watch begins too, before those plugged in");
        AddDryRun(*watch, options);
        AddNoHistory(*watch, options);
        AddVerify(*watch, options);
        // The watch prints an object per reader as it goes, so the usual description of --json as
        // one document would be untrue here.
        AddJson(*watch, options,
                "print JSON Lines on stdout, an object per reader and a last one with the summary; messages go to "
                "stderr");
    }
    CLI::App* const read =
        command("read", "print what the cards tapped on a reader type, a line per card: the reader, the text, and "
                        "whether Enter ended it");
    if (read != nullptr) {
        AddSelection(*read, options);
        read->add_option("--count", options.count, "stop after this many cards (default 1)")
            ->check(WholeNumber(1, 999999999));
        // Added directly, because this command has no AddVerify to bring the two options along.
        AddCardWaits(*read, options);
        AddJson(*read, options);
    }
    CLI::App* const formats = command("formats", "list the card-number formats, their codes and readers");
    if (formats != nullptr) AddJson(*formats, options);
    CLI::App* const history =
        command("history", "print the history of the configurations sent, a line per reader: the time, the command, "
                           "the reader, its result and the settings it was sent");
    if (history != nullptr) {
        // Fills the same field as --device of the other commands, but here it filters lines, so
        // there is no --all to exclude.
        history->add_option("--device", options.device,
                            "only the lines of the reader with this path (of any of its interfaces), serial number or "
                            "port");
        // The check only tries whether ParseTime can read the text; the text itself is stored as
        // typed.
        history
            ->add_option("--since", options.since,
                         "only the lines from this time on: 2027-01-03, 2027-01-03T14:05[:09], local or with its zone "
                         "(Z, +01:00)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    return ParseTime(text) ? std::string()
                                           : "must be a time such as 2027-01-03 or 2027-01-03T14:05:09+01:00";
                },
                "TIME"));
        history
            ->add_option("--file", options.historyFile,
                         "print the history kept in this file (such as a service's) in place of this user's")
            ->check(kPath);
        AddJson(*history, options,
                "print JSON Lines on stdout, the history's lines as kept and a last one with the summary; messages go "
                "to stderr");
    }
    // Added last, in one place, to every command that was built; the null ones are passed over.
    for (CLI::App* built : {list, set, restore, watch, read, formats, history})
        if (built != nullptr) AddSimulate(*built, options);

    // args[0] is the program's name, when there is one at all.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    try {
        // CLI11's parse of a vector takes the arguments last first and without the program's name,
        // hence the reversed copy.
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        // Help and version are thrown as exceptions derived from ParseError, so they have to be
        // caught before it or they would be reported as usage errors.
        return app.exit(help, host.out, host.err);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version, host.out, host.err);
    } catch (const CLI::ParseError& error) {
        // Looked for in the raw arguments, because a parse that failed may not have set
        // options.json yet, and the error must still come out in the form that was asked for.
        const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
        const std::unique_ptr<Reporter> report =
            MakeReporter(host, app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name(), json);
        // FindStray starts after the program's name, so an empty argument list is given one first.
        std::vector<std::string> named = args;
        if (named.empty()) named.push_back("readerctl");
        report->Error(ParseProblem(app, error, named));
        return report->Finish(kExitUsage);
    }
    // A parse that succeeded has exactly one command, as required above, so front() exists.
    options.command = app.get_subcommands().front()->get_name();
    return std::nullopt;
}


}  // namespace readerctl

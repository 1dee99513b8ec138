// readerctl's command line: its commands and options, their help, and what a
// usage error says.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/readerctl/readerctl.h"

namespace readerctl {

struct Options {
    std::string command;
    bool json = false;
    bool dryRun = false;
    bool all = false;
    bool verbose = false;
    std::string device;
    std::string match;  // VVVV:PPPP, in lower case
    std::string profile;
    std::string saveProfile;
    int count = 0;
    bool attached = false;  // watch: the readers attached when it begins are configured too
    std::string simulate;  // the kinds of the simulated readers, as typed; empty: the real ones
    int timeout = 30;       // seconds to wait for a card
    int idleGapMs = 500;    // a card without Enter ends after this long without a key
    std::optional<std::string> verify;  // what the test card must type
    bool verifySame = false;            // every reader's test card must type what the first one's did
    bool noHistory = false;             // the configurations sent are not added to the history
    std::string since;                  // history: the lines from this time on
    std::string historyFile;            // history: this file's, in place of this user's history
    // The settings as typed, checked once they are all known.
    std::optional<std::string> format, padding, enter, powerSave, key;
    std::optional<int> sector, block, address;
};

// Reads `args` (args[0] is the program's name, when there is one) into `options`.
// Nothing when the command is to run; the exit code when the run ends here: help,
// the version, or a usage error, said as the command's output.
std::optional<int> ReadCommandLine(const std::vector<std::string>& args, Host& host, Options& options);

}  // namespace readerctl

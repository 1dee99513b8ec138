// readerctl: provisions every attached reader from the command line. The command
// logic runs on whatever HID platform is active; each platform's main installs its
// platform and its arrival source and hands over to Run.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/readerctl/history.h"
#include "reader/hid_arrivals.h"
#include "reader/reader_link.h"

namespace readerctl {

// Exit codes.
inline constexpr int kExitConfigured = 0;     // every reader configured
inline constexpr int kExitFailed = 1;         // at least one reader failed
inline constexpr int kExitUsage = 2;          // usage error or invalid setting; nothing sent
inline constexpr int kExitNoReader = 3;       // no supported reader attached
inline constexpr int kExitNoAccess = 4;       // supported readers attached, none may be opened (permissions)
inline constexpr int kExitError = 5;          // could not list the readers (whole), write the output, or went wrong
inline constexpr int kExitInterrupted = 130;  // interrupted (Ctrl+C)

// The local time, ISO 8601 with the zone's offset: "2026-12-16T14:05:09+01:00".
std::string LocalTime();
// Milliseconds on a clock that only goes forward, from an arbitrary start.
std::uint64_t SteadyMilliseconds();

// What a platform's main provides.
struct Host {
    Host(std::ostream& results, std::ostream& messages) : out(results), err(messages) {}
    std::ostream& out;  // the results (or the one JSON document)
    std::ostream& err;  // messages
    std::istream* in = &std::cin;  // where `--key -` reads the key
    // Opens the source of HID interface arrivals for `watch`; null when it cannot.
    std::function<std::unique_ptr<hid::ArrivalSource>()> openArrivals;
    // What to tell a user about readers that are attached but denied to them (the
    // access rule to install); empty when the platform has nothing to say.
    std::function<std::string(const std::vector<Reader>&)> accessNotice;
    // The time of each line of `watch`.
    std::function<std::string()> now = LocalTime;
    // Called with true before an exchange with a reader and with false after it:
    // a platform keeps its stop signals out of the exchange in between.
    std::function<void(bool)> shieldExchange;
    // Called with true before a wait for a card and with false after it: a platform
    // turns the terminal's echo off for the wait, and afterwards discards what was
    // typed into the terminal meanwhile (a reader types into whatever has the focus,
    // often the terminal running readerctl), so that no card number lands on the
    // command line.
    std::function<void(bool)> quietTerminal;
    // How long `watch` keeps trying a reader that arrived but is denied, in ms.
    std::uint32_t deniedRetryMs = 3000;
    std::uint32_t deniedRetryStepMs = 100;
    // Sleeps between those tries.
    std::function<void(std::uint32_t)> sleep;
    // How long `watch` waits for the configuration interface of a reader whose
    // other interfaces came first, in ms. The interfaces of one device come
    // together, within a second even on a busy system; the bound leaves room for
    // a system that sets up a device it has not met before, and still tells a
    // reader of a variant without one within seconds.
    std::uint32_t configurationWaitMs = 10000;
    // The clock of that wait.
    std::function<std::uint64_t()> clock = SteadyMilliseconds;
    // Called once a watch has read its settings and listens for readers: a service
    // manager that waits for this program's start learns it has started.
    std::function<void()> ready;
    // Whether each line of the messages and of the text results begins with its
    // syslog priority ("<6>" information, "<4>" a warning, "<3>" an error), as the
    // system's journal reads the lines of a service.
    bool syslogPriorities = false;
    // Where the history of the configurations sent is kept (none: a warning at
    // each configuration), and the size at which it is rotated.
    HistoryPlace history{{}, "no place for it is known"};
    std::uint64_t historyRotateBytes = kHistoryRotateBytes;
};

// Runs the command line `args` (args[0] is the program name) and returns the exit code.
int Run(const std::vector<std::string>& args, Host& host);

// Asks a running command to stop: `watch` and `--all` finish the reader in hand
// and return kExitInterrupted. Safe to call from a signal or console handler.
void RequestStop();
bool StopRequested();
// Clears a stop request (for a next run in the same process).
void ClearStop();

}  // namespace readerctl

// Run: the command line read, the command run, every error caught, the output
// checked; and the stop request of a signal or console handler.
#include "app/readerctl/readerctl.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/readerctl/command_line.h"
#include "app/readerctl/commands.h"
#include "app/readerctl/simulate.h"

namespace readerctl {
namespace {

std::atomic<bool> g_stop{false};

}  // namespace

void RequestStop() { g_stop = true; }
bool StopRequested() { return g_stop; }
void ClearStop() { g_stop = false; }

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    std::tm utc{};
    localtime_s(&local, &now);
    gmtime_s(&utc, &now);
    // The zone's offset: the local time read as if it were universal time, less
    // the universal time.
    utc.tm_isdst = local.tm_isdst;
    const long offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
#else
    tzset();  // a zone changed while a watch runs is taken up
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
#endif
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

std::uint64_t SteadyMilliseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int Run(const std::vector<std::string>& args, Host& host) {
    int code = kExitError;
    try {
        Options options;
        if (const std::optional<int> ended = ReadCommandLine(args, host, options)) {
            code = *ended;
        } else {
            // With --simulate, the simulated readers are the platform for the run,
            // and plugged in one after the other for a watch.
            std::optional<Simulation> simulation;
            Host simulated = host;
            if (!options.simulate.empty()) {
                std::vector<SimulatedKind> kinds;
                ParseSimulatedKinds(options.simulate, kinds);  // checked with the command line
                simulation.emplace(kinds, options.command == "watch", host.err, host.sleep);
                simulated.openArrivals = [&simulation] { return simulation->OpenArrivals(); };
            }
            Command command(simulated, options);
            if (options.command == "list")
                code = command.List();
            else if (options.command == "watch")
                code = command.Watch();
            else if (options.command == "read")
                code = command.Read();
            else if (options.command == "formats")
                code = command.Formats();
            else if (options.command == "history")
                code = command.History();
            else
                code = command.Set(options.command == "restore");
            if (simulation) simulation->Tell();
        }
    } catch (const std::exception& error) {
        host.err << "readerctl: unexpected error: " << error.what() << '\n';
    } catch (...) {
        host.err << "readerctl: unexpected error\n";
    }
    // The results count only once they are out. A write that failed is tried once
    // more, for the system's reason.
    host.out.flush();
    if (!host.out) {
        host.out.clear();
        errno = 0;
        host.out.flush();
        const int error = errno;
        host.err << "readerctl: the results could not be written to the standard output"
                 << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
        if (code != kExitInterrupted) code = kExitError;
    }
    host.err.flush();
    return code;
}

}  // namespace readerctl

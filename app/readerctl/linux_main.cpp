// readerctl on Linux: the kernel's hidraw nodes, a udev monitor for `watch`, and
// the udev rule named to a user whom the readers are denied.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/linux/access_notice.h"
#include "app/readerctl/readerctl.h"
#include "reader/linux/linux_arrivals.h"
#include "reader/linux/linux_bounded_features.h"
#include "reader/linux/linux_platform.h"

namespace {

volatile sig_atomic_t g_signal = 0;  // the first stop signal taken

// The terminal's settings before a card was waited for, while its echo is off.
termios g_terminal;
volatile sig_atomic_t g_terminalQuiet = 0;

// The first Ctrl+C (or SIGTERM) lets the reader in hand finish; a second one ends
// the program at once, by the signal, with the terminal's echo given back.
void Stop(int signal) {
    if (g_signal != 0) {
        if (g_terminalQuiet != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
        ::signal(signal, SIG_DFL);
        raise(signal);  // delivered as the handler returns
        return;
    }
    g_signal = signal;
    readerctl::RequestStop();
}

// Blocks the stop signals during an exchange with a reader (a signal that came
// in the middle of a report would have its system call tried again, and the
// report sent twice) and lets them in again after it.
void ShieldExchange(bool shield) {
    static sigset_t before;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    if (shield)
        pthread_sigmask(SIG_BLOCK, &stops, &before);
    else
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// While a card is waited for, the terminal on standard input echoes nothing; after
// it, what was typed into it meanwhile is discarded and the echo comes back.
void QuietTerminal(bool quiet) {
    if (quiet) {
        termios silent;
        if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &g_terminal) != 0) return;
        silent = g_terminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        g_terminalQuiet = tcsetattr(STDIN_FILENO, TCSANOW, &silent) == 0 ? 1 : 0;
        return;
    }
    if (g_terminalQuiet == 0) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
    g_terminalQuiet = 0;
}

std::string AccessNotice(const std::vector<Reader>& readers) {
    std::vector<hid::DeniedInterface> denied;
    for (const Reader& reader : readers) denied.push_back({reader.path, reader.vendorId, reader.productId});
    return desktop::AccessNotice(denied, desktop::UdevRulePath(), "readerctl");
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl+C and a polite kill end a run after the reader in hand; system calls that
    // the signal interrupts are not restarted, so that a wait ends at once. The run
    // then ends by the signal, as the shell expects of a program stopped so.
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // A reader that does not answer a feature request fails after 1 s, as on
    // Windows, rather than hold the run and Ctrl+C for the kernel's time-out.
    hid::LinuxPlatform system;
    hid::LinuxBoundedFeaturePlatform platform(system, kReportTimeoutMs);
    hid::SetActivePlatform(&platform);
    readerctl::Host host{std::cout, std::cerr};
    // udev's events come after its rules have given the node its permissions; a
    // system without a udev daemon has only the kernel's (READERCTL_UEVENTS=kernel,
    // or taken when no daemon runs, which would leave the watch waiting forever).
    const char* events = std::getenv("READERCTL_UEVENTS");
    const bool kernelEvents = events != nullptr && std::string(events) == "kernel";
    host.openArrivals = [kernelEvents] {
        if (kernelEvents) return hid::OpenHidrawArrivals(hid::UeventSource::Kernel);
        if (!hid::UdevDaemonRuns()) {
            std::cerr << "readerctl: no udev daemon runs here; the watch listens to the kernel's events\n";
            return hid::OpenHidrawArrivals(hid::UeventSource::Kernel);
        }
        return hid::OpenHidrawArrivals(hid::UeventSource::Udev);
    };
    host.accessNotice = AccessNotice;
    host.shieldExchange = ShieldExchange;
    host.quietTerminal = QuietTerminal;
    host.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const int code = readerctl::Run(std::vector<std::string>(argv, argv + argc), host);
    hid::SetActivePlatform(nullptr);
    if (g_signal != 0) {
        std::fflush(nullptr);
        signal(g_signal, SIG_DFL);
        raise(g_signal);
    }
    return code;
}

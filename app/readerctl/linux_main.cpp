// readerctl on Linux: the kernel's hidraw nodes, a udev monitor for `watch`, the
// udev rule named to a user whom the readers are denied, and, as a service of
// systemd, lines the journal reads with their priority and the word that the
// watch has started.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The controlling terminal (not standard input, which may be a pipe while the
// terminal still gets the card's keys), opened when a card is first waited for,
// and its settings from before, while its echo is off.
volatile sig_atomic_t g_terminal = -1;
termios g_settings;
volatile sig_atomic_t g_terminalQuiet = 0;

// Whether this process is in the terminal's foreground: only then does it touch
// the terminal (a background job would be stopped by SIGTTOU, and the settings
// are the foreground job's business).
bool InForeground() { return g_terminal >= 0 && tcgetpgrp(g_terminal) == getpgrp(); }

// A call that changes the terminal, with SIGTTOU held off: should the job be put
// in the background between the check and the call, the call goes through rather
// than stopping the program with the terminal quiet. Safe in a signal handler.
template <typename Change>
int ChangeTerminal(Change change) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    const int result = change();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

// Discards what was typed into the terminal and gives it its echo back. Safe in a
// signal handler.
void GiveTerminalBack() {
    if (g_terminalQuiet == 0) return;
    g_terminalQuiet = 0;
    if (!InForeground()) return;  // the shell in front keeps the terminal as it has it
    ChangeTerminal([] {
        tcflush(g_terminal, TCIFLUSH);
        return tcsetattr(g_terminal, TCSANOW, &g_settings);
    });
}

// The first Ctrl+C (or SIGTERM) lets the reader in hand finish; a second one ends
// the program at once, by the signal, with the terminal given back.
void Stop(int signal) {
    if (g_signal != 0) {
        GiveTerminalBack();
        ::signal(signal, SIG_DFL);
        raise(signal);  // delivered as the handler returns
        return;
    }
    g_signal = signal;
    readerctl::RequestStop();
}

// Any other signal that ends the program: the terminal is given back first.
void End(int signal) {
    GiveTerminalBack();
    ::signal(signal, SIG_DFL);
    raise(signal);  // delivered as the handler returns (a fault: the instruction faults again)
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

// The other signals that end a program give the terminal back first, from the
// first time it is made quiet; one that is ignored, or handled already (by a
// sanitizer), is left so.
void EndWithTheTerminalGivenBack() {
    static bool handled = false;
    if (handled) return;
    handled = true;
    struct sigaction action {};
    action.sa_handler = End;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGHUP, SIGQUIT, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
                             SIGPROF, SIGSYS, SIGTRAP, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL)
            sigaction(signal, &action, nullptr);
    }
}

// While cards are waited for, the controlling terminal echoes nothing, and what was
// typed into it is discarded at each wait and when it is given back.
void QuietTerminal(bool quiet) {
    if (!quiet) {
        GiveTerminalBack();
        return;
    }
    if (g_terminalQuiet != 0) {
        if (InForeground()) ChangeTerminal([] { return tcflush(g_terminal, TCIFLUSH); });
        return;
    }
    if (g_terminal < 0) g_terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);  // none: no terminal
    if (!InForeground() || tcgetattr(g_terminal, &g_settings) != 0) return;
    termios silent = g_settings;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Quiet before the call, so that a signal right after it gives the terminal back.
    EndWithTheTerminalGivenBack();
    g_terminalQuiet = 1;
    if (ChangeTerminal([&] { return tcsetattr(g_terminal, TCSANOW, &silent); }) != 0) g_terminalQuiet = 0;
}

std::string AccessNotice(const std::vector<Reader>& readers) {
    std::vector<hid::DeniedInterface> denied;
    for (const Reader& reader : readers) denied.push_back({reader.path, reader.vendorId, reader.productId});
    return desktop::AccessNotice(denied, desktop::UdevRulePath(), "readerctl");
}

// Whether `fd` is the stream to the journal that systemd gave this service: its
// device and inode are those JOURNAL_STREAM names ("DEVICE:INODE").
bool ToJournal(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    struct stat status {};
    return stream != nullptr && std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) == 2 &&
           fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// Tells the service manager that started this program with NOTIFY_SOCKET (a path,
// or an abstract name after "@") that it is ready; nothing without one.
void NotifyReady() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length < 2 || length >= sizeof address.sun_path || (name[0] != '/' && name[0] != '@')) return;
    std::memcpy(address.sun_path, name, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    static const char kReady[] = "READY=1";
    if (sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) < 0)
        std::perror("readerctl: the service manager cannot be told that the watch has started");
    close(fd);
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
    // A closed pipe on the output fails the write, which the run tells and ends
    // with exit code 5, instead of ending the program at once.
    signal(SIGPIPE, SIG_IGN);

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
    host.ready = NotifyReady;
    host.syslogPriorities = ToJournal(STDOUT_FILENO) && ToJournal(STDERR_FILENO);
    host.history = readerctl::HistoryPlaceIn(readerctl::ThisProcess());
    const int code = readerctl::Run(std::vector<std::string>(argv, argv + argc), host);
    GiveTerminalBack();
    hid::SetActivePlatform(nullptr);
    if (g_signal != 0) {
        std::fflush(nullptr);
        signal(g_signal, SIG_DFL);
        raise(g_signal);
    }
    return code;
}

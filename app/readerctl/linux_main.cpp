// readerctl on Linux: the kernel's hidraw nodes, a udev monitor for `watch`, and
// the udev rule named to a user whom the readers are denied.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include "app/linux/access_notice.h"
#include "app/readerctl/readerctl.h"
#include "reader/linux/linux_arrivals.h"
#include "reader/linux/linux_platform.h"

namespace {

void Stop(int) { readerctl::RequestStop(); }

std::string AccessNotice(const std::vector<ReaderInterface>& readers) {
    std::vector<hid::DeniedInterface> denied;
    for (const ReaderInterface& reader : readers) denied.push_back({reader.path, reader.vendorId, reader.productId});
    return desktop::AccessNotice(denied, desktop::UdevRulePath(), "readerctl");
}

std::string TimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl+C and a polite kill end a run after the reader in hand; system calls that
    // the signal interrupts are not restarted, so that a wait ends at once.
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    hid::LinuxPlatform platform;
    hid::SetActivePlatform(&platform);
    readerctl::Host host{std::cout, std::cerr};
    // udev's events come after its rules have given the node its permissions; a
    // system without a udev daemon has only the kernel's (READERCTL_UEVENTS=kernel).
    const char* events = std::getenv("READERCTL_UEVENTS");
    const hid::UeventSource source = events != nullptr && std::string(events) == "kernel" ? hid::UeventSource::Kernel
                                                                                          : hid::UeventSource::Udev;
    host.openArrivals = [source] { return hid::OpenHidrawArrivals(source); };
    host.accessNotice = AccessNotice;
    host.now = TimeOfDay;
    host.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const int code = readerctl::Run(std::vector<std::string>(argv, argv + argc), host);
    hid::SetActivePlatform(nullptr);
    return code;
}

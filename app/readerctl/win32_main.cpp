// readerctl.exe: the Windows console program, on the system's HID services with
// bounded feature report exchanges, with device-interface arrival notifications
// for `watch`.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/readerctl/readerctl.h"
#include "app/readerctl/win32_console_stop.h"
#include "reader/reader_link.h"
#include "reader/win32/win32_arrivals.h"
#include "reader/win32/win32_bounded_features.h"
#include "reader/win32/win32_platform.h"

namespace {

// The arguments as UTF-8 text, from the wide command line: main's are in the ANSI
// code page, which cannot hold every file name. Empty when it cannot be read.
std::vector<std::string> Utf8Arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 1 ? size - 1 : 0, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        arguments.push_back(std::move(argument));
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace

int main() {
    readerctl::win32::InstallConsoleStop();
    const std::vector<std::string> arguments = Utf8Arguments();
    if (arguments.empty()) {
        std::cerr << "readerctl: the command line cannot be read\n";
        return 2;
    }
    // A reader that never answers a feature report must not hold up the run.
    hid::win32::Platform system;
    hid::win32::BoundedFeaturePlatform platform(system, kReportTimeoutMs);
    hid::SetActivePlatform(&platform);
    readerctl::Host host{std::cout, std::cerr};
    host.openArrivals = hid::win32::OpenHidArrivals;
    host.quietTerminal = readerctl::win32::QuietConsole;
    host.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    host.history = readerctl::HistoryPlaceIn(readerctl::ThisProcess());
    const int code = readerctl::Run(arguments, host);
    readerctl::win32::QuietConsole(false);
    hid::SetActivePlatform(nullptr);
    std::cout.flush();
    std::cerr.flush();
    readerctl::win32::RunEnded();
    return code;
}

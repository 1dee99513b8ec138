// readerctl.exe: the Windows console program, on the system's HID services, with
// device-interface arrival notifications for `watch`.
#include <windows.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "app/readerctl/readerctl.h"
#include "reader/win32/win32_arrivals.h"
#include "reader/win32/win32_platform.h"

namespace {

// Ctrl+C, Ctrl+Break and closing the console end a run after the reader in hand.
BOOL WINAPI Stop(DWORD) {
    readerctl::RequestStop();
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    SetConsoleCtrlHandler(Stop, TRUE);
    hid::win32::Platform platform;
    hid::SetActivePlatform(&platform);
    readerctl::Host host{std::cout, std::cerr};
    host.openArrivals = hid::win32::OpenHidArrivals;
    host.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const int code = readerctl::Run(std::vector<std::string>(argv, argv + argc), host);
    hid::SetActivePlatform(nullptr);
    return code;
}

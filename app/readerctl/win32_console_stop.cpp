#include "app/readerctl/win32_console_stop.h"

#include "app/readerctl/readerctl.h"

namespace readerctl::win32 {
namespace {

// Set once the run has ended; made before the handler is installed and kept for
// the life of the process, as the handler may run until the process ends.
HANDLE g_runEnded = nullptr;

}  // namespace

bool InstallConsoleStop() {
    if (g_runEnded == nullptr) g_runEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return g_runEnded != nullptr && SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    RequestStop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_runEnded, kCloseWaitMs);
    return TRUE;
}

void RunEnded() {
    if (g_runEnded != nullptr) SetEvent(g_runEnded);
}

void QuietConsole(bool quiet) {
    static HANDLE console = INVALID_HANDLE_VALUE;  // opened at the first wait, kept to the end
    static DWORD before = 0;
    static bool changed = false;
    if (quiet && !changed) {
        if (console == INVALID_HANDLE_VALUE)
            console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        changed = console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &before) &&
                  SetConsoleMode(console, before & ~DWORD{ENABLE_ECHO_INPUT});
        return;
    }
    if (!changed) return;
    FlushConsoleInputBuffer(console);
    if (quiet) return;
    SetConsoleMode(console, before);
    changed = false;
}

}  // namespace readerctl::win32

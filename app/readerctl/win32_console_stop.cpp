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

}  // namespace readerctl::win32

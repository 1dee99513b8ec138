// The start-up mark of the Win32 start-up benchmarks: the process ends as soon as
// its first top-level window and every control on it have been painted, so that a
// whole-process time is the time from start to a usable, painted window.
#pragma once

#include <windows.h>

#include <cstdio>

namespace bench {

namespace detail {
inline bool g_painted = false;

// Sees every message the thread takes from its queue. A WM_PAINT taken posts a
// WM_NULL behind it; when a later message is taken with no window left to paint,
// the first paint is complete.
inline LRESULT CALLBACK FirstPaintHook(int code, WPARAM removal, LPARAM message) {
    const MSG* msg = reinterpret_cast<const MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE) {
        if (msg->message == WM_PAINT) {
            g_painted = true;
            PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
        } else if (g_painted && HIWORD(GetQueueStatus(QS_PAINT)) == 0) {
            RECT frame{};
            GetWindowRect(GetActiveWindow(), &frame);
            std::printf("painted %ld %ld\n", frame.right - frame.left, frame.bottom - frame.top);
            std::fflush(stdout);
            ExitProcess(0);
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}
}  // namespace detail

// Installs the mark on the calling thread, which must be the one showing the window.
inline void ExitAfterFirstPaint() {
    SetWindowsHookExW(WH_GETMESSAGE, &detail::FirstPaintHook, nullptr, GetCurrentThreadId());
}

}  // namespace bench

// readerctl.exe's answer to the console's control events: Ctrl+C asks the run to
// stop and returns at once; closing the console (and a logoff or shutdown), after
// which Windows ends the process as soon as the handler returns, waits for the run
// to have finished the reader in hand, within a bound.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/readerctl/readerctl.h"
#include "app/readerctl/win32_console_stop.h"

namespace {

DWORD WINAPI DeliverOnThread(void* event) {
    return readerctl::win32::OnConsoleEvent(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event)));
}

// The handler on a thread of its own, as the console calls it.
HANDLE Deliver(DWORD event) {
    return CreateThread(nullptr, 0, DeliverOnThread, reinterpret_cast<void*>(static_cast<UINT_PTR>(event)), 0,
                        nullptr);
}

// Whether the handler thread has returned TRUE within `milliseconds`.
bool ReturnedTrue(HANDLE handler, DWORD milliseconds) {
    DWORD result = 0;
    return WaitForSingleObject(handler, milliseconds) == WAIT_OBJECT_0 && GetExitCodeThread(handler, &result) &&
           result == TRUE;
}

// In order: the run's end is told once, for the life of the process.
TEST(ReaderctlConsoleStop, CtrlCStopsAtOnceAndClosingWaitsForTheRunWithinABound) {
    ASSERT_TRUE(readerctl::win32::InstallConsoleStop());

    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        readerctl::ClearStop();
        HANDLE handler = Deliver(event);
        ASSERT_NE(handler, nullptr);
        EXPECT_TRUE(ReturnedTrue(handler, 30000)) << event;  // long before the bound on any machine
        CloseHandle(handler);
        EXPECT_TRUE(readerctl::StopRequested()) << event;
    }

    // A run that does not end: the handler gives up after the bound.
    readerctl::ClearStop();
    HANDLE handler = Deliver(CTRL_CLOSE_EVENT);
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(ReturnedTrue(handler, readerctl::win32::kCloseWaitMs + 30000));
    CloseHandle(handler);
    EXPECT_TRUE(readerctl::StopRequested());

    // A run that ends: the handler returns only then.
    readerctl::ClearStop();
    handler = Deliver(CTRL_CLOSE_EVENT);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(WaitForSingleObject(handler, 1000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the handler returned while the run was still finishing the reader in hand";
    EXPECT_TRUE(readerctl::StopRequested());
    readerctl::win32::RunEnded();
    EXPECT_TRUE(ReturnedTrue(handler, 30000));
    CloseHandle(handler);
    readerctl::ClearStop();
}

}  // namespace

namespace {

DWORD ConsoleMode(HANDLE console) {
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    return mode;
}

// The keys waiting in the console (a console made for the test may hold events
// of its own as well: focus, its buffer's size).
DWORD PendingKeys(HANDLE console) {
    INPUT_RECORD records[64];
    DWORD events = 0, keys = 0;
    if (!PeekConsoleInputA(console, records, 64, &events)) return 0;
    for (DWORD i = 0; i < events; ++i) keys += records[i].EventType == KEY_EVENT ? 1 : 0;
    return keys;
}

// A key typed into the console, as a reader's keyboard types it there.
void TypeInto(HANDLE console, char c) {
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.uChar.AsciiChar = c;
    DWORD written = 0;
    WriteConsoleInputA(console, &key, 1, &written);
}

}  // namespace

// The console itself is quieted and what was typed into it discarded, also with
// standard input redirected to a file or a pipe.
TEST(ReaderctlConsoleQuiet, TheConsoleIsQuietedAndFlushedWhateverStandardInputIs) {
    const auto openConsole = [] {
        return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    };
    HANDLE console = openConsole();
    if (console == INVALID_HANDLE_VALUE) {  // run without one: a console of its own
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        console = openConsole();
    }
    ASSERT_NE(console, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetConsoleMode(console, ConsoleMode(console) | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
    FlushConsoleInputBuffer(console);
    const DWORD before = ConsoleMode(console);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE redirected =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(redirected, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, redirected);

    readerctl::win32::QuietConsole(true);
    EXPECT_EQ(ConsoleMode(console), before & ~DWORD{ENABLE_ECHO_INPUT});
    TypeInto(console, '1');
    ASSERT_EQ(PendingKeys(console), 1u);
    readerctl::win32::QuietConsole(true);  // the next card's wait: still quiet, the first card discarded
    EXPECT_EQ(PendingKeys(console), 0u);
    EXPECT_EQ(ConsoleMode(console), before & ~DWORD{ENABLE_ECHO_INPUT});
    TypeInto(console, '2');
    readerctl::win32::QuietConsole(false);
    EXPECT_EQ(PendingKeys(console), 0u) << "the card was left in the console";
    EXPECT_EQ(ConsoleMode(console), before);

    SetStdHandle(STD_INPUT_HANDLE, input);
    CloseHandle(redirected);
    CloseHandle(console);
}

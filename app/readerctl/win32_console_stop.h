// How readerctl.exe answers the console's control events. Ctrl+C and Ctrl+Break ask
// the run to stop after the reader in hand. Closing the console window, a logoff
// and a shutdown end the process as soon as the handler returns, so there the
// handler also waits, within the few seconds that Windows allows, for the run to
// have finished the reader in hand: a feature reader must not be left with its
// command sent and no payload. And the console is kept quiet while cards are
// waited for.
#pragma once

#include <windows.h>

namespace readerctl::win32 {

// The longest the handler waits for the run; Windows ends the process about 5 s
// after a close, logoff or shutdown event.
inline constexpr DWORD kCloseWaitMs = 4500;

// Installs the handler; false when the console would not take it.
bool InstallConsoleStop();
// The handler, as the console calls it.
BOOL WINAPI OnConsoleEvent(DWORD event);
// Tells a waiting handler that the run has ended and its output is written.
void RunEnded();

// With true, the console echoes nothing, and what was typed into it is discarded
// (at each wait for a card); with false, it is discarded once more and the echo
// comes back. The console itself (CONIN$), not standard input, which may be
// redirected while the console still gets the card's keys. (The keys still reach
// the window that has the focus: Windows lets no program keep them out.)
void QuietConsole(bool quiet);

}  // namespace readerctl::win32

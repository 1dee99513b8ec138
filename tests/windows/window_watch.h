// A program watched from outside, as a user sees it: started as a user starts it,
// its visible top-level windows read a round at a time. A window is read whole or
// not at all: a program that does not answer in time, or a window that goes while
// it is read, gives no observation that round (not an empty one). Under emulation
// on a busy machine a program can take a minute to start; the patience asked of a
// watch is the caller's, and generous.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace watch {

// The caption of the program's form.
inline constexpr const char* kFormCaption = "USB Reader Tool";

// Another process's window is asked with a message; a busy program may not answer
// in time, and then nothing is known (not an empty text).
inline constexpr UINT kAnswerMs = 2000;

// A window's text; nothing when its program did not answer in time.
std::optional<std::string> Text(HWND window);
std::string ClassName(HWND window);
// The top-level windows of the process, visible or not, in the system's order.
std::vector<HWND> TopLevelWindowsOf(DWORD processId);

// A visible window of the program, as the user saw it.
struct SeenWindow {
    std::string className;
    std::string caption;
    std::string message;       // a message box's text
    std::vector<int> buttons;  // a message box's buttons
    bool hasIcon = false;      // a message box's icon
    bool ownerIsHiddenForm = false;  // owned by the program's form, which is not shown
    auto operator<=>(const SeenWindow&) const = default;
};
void PrintTo(const SeenWindow& window, std::ostream* os);

// The window as it is, read whole, or nothing when any part of it could not be read
// (the program did not answer in time, or the window went meanwhile).
std::optional<SeenWindow> Describe(HWND window);

bool IsMessageBox(const SeenWindow& seen);
// The program's form: a dialog with the form's caption that is no message box.
bool IsForm(const SeenWindow& seen);

// A visible window read whole in one round, and its handle.
struct WatchedWindow {
    HWND handle;
    SeenWindow seen;
};

// How a watch ended.
enum class WatchEnd {
    Done,      // the round said so
    Ended,     // the program has ended
    TimedOut,  // the patience ran out
};

class WatchedProgram {
public:
    WatchedProgram() = default;
    // A program still running is ended, and its end awaited.
    ~WatchedProgram();
    WatchedProgram(const WatchedProgram&) = delete;
    WatchedProgram& operator=(const WatchedProgram&) = delete;

    // Starts `program`, its quoted name followed by the command-line text
    // `arguments`; false, with the system's error code in `error`, when it cannot be
    // started.
    bool Start(const std::string& program, const std::string& arguments, DWORD& error);

    // Watches the program a round at a time, each round handing its visible windows
    // that were read whole to `round`, until `round` returns true, the program has
    // ended, or `patienceMs` have passed.
    WatchEnd Watch(DWORD patienceMs, const std::function<bool(const std::vector<WatchedWindow>&)>& round);

    // Ends the program (status 255) and waits for its end.
    void Terminate();
    // The program's exit code; STILL_ACTIVE while it runs or when it was not started.
    DWORD ExitCode() const;
    DWORD ProcessId() const { return m_process.dwProcessId; }

private:
    PROCESS_INFORMATION m_process{};
};

}  // namespace watch

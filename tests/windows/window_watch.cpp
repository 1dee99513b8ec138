/*
 * Starts a program and observes its windows from outside, by handle and window message.
 * WatchedProgram holds the process handles: Start fills them, Watch alternates a short wait on the
 * process with a pass over its top-level windows, and the destructor closes them. Each visible
 * window goes through Describe, which builds a SeenWindow from several queries and gives it up if
 * one goes unanswered. Watch and Terminate need a Start that succeeded; ExitCode and the
 * destructor also cope with a program never started.
 */
#include "tests/windows/window_watch.h"

namespace watch {
namespace {

// How long a round waits for the program's end before it looks at the windows.
constexpr DWORD kRoundMs = 20;

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindowOfProcess(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId) search.windows.push_back(window);
    // TRUE keeps EnumWindows going; FALSE would end the search at this window.
    return TRUE;
}

}  // namespace

std::optional<std::string> Text(HWND window) {
    char text[256] = {};
    DWORD_PTR ignored = 0;
    // Zero means no answer, while an empty text is still an answer: its length goes to `ignored`.
    // Texts are cut to 255 characters and the terminator.
    if (SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                            kAnswerMs, &ignored) == 0)
        return std::nullopt;
    return std::string(text);
}

std::string ClassName(HWND window) {
    char name[64] = {};
    // On failure the buffer stays zeroed, and Describe takes the empty name as a window it could
    // not read.
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(&CollectWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

void PrintTo(const SeenWindow& w, std::ostream* os) {
    *os << "{" << w.className << " \"" << w.caption << "\" \"" << w.message << "\" buttons " << w.buttons.size()
        << (w.hasIcon ? " icon" : "") << (w.ownerIsHiddenForm ? " owned by the hidden form" : "") << "}";
}

std::optional<SeenWindow> Describe(HWND window) {
    SeenWindow seen;
    seen.className = ClassName(window);
    const std::optional<std::string> caption = Text(window);
    if (seen.className.empty() || !caption) return std::nullopt;
    seen.caption = *caption;
    // Without this control the message stays empty, so IsMessageBox is false, and buttons, icon
    // and owner keep their defaults.
    if (HWND text = GetDlgItem(window, 0xFFFF)) {
        const std::optional<std::string> message = Text(text);
        if (!message) return std::nullopt;
        seen.message = *message;
        // The ids run from 1 to 7, so buttons are listed by id, not by place on screen: a Yes/No
        // box gives 6, 7.
        for (int id = IDOK; id <= IDNO; ++id)
            if (HWND button = GetDlgItem(window, id); button != nullptr && IsWindowVisible(button))
                seen.buttons.push_back(id);
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            // The static's type is a number in the low style bits, not a flag, so it is compared
            // whole: SS_BLACKFRAME (7) contains the bits of SS_ICON (3).
            if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(child)) continue;
            DWORD_PTR icon = 0;
            if (SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &icon) == 0)
                return std::nullopt;
            seen.hasIcon = seen.hasIcon || icon != 0;
        }
        if (const HWND owner = GetWindow(window, GW_OWNER); owner != nullptr) {
            const std::optional<std::string> ownerCaption = Text(owner);
            if (!ownerCaption) return std::nullopt;
            seen.ownerIsHiddenForm =
                ClassName(owner) == "#32770" && !IsWindowVisible(owner) && *ownerCaption == kFormCaption;
        }
    }
    // A window that went while it was read was seen only in part.
    if (!IsWindow(window) || !IsWindowVisible(window)) return std::nullopt;
    return seen;
}

bool IsMessageBox(const SeenWindow& seen) { return !seen.message.empty(); }

bool IsForm(const SeenWindow& seen) {
    return seen.className == "#32770" && seen.caption == kFormCaption && !IsMessageBox(seen);
}

WatchedProgram::~WatchedProgram() {
    if (m_process.hProcess == nullptr) return;
    if (ExitCode() == STILL_ACTIVE) Terminate();
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

bool WatchedProgram::Start(const std::string& program, const std::string& arguments, DWORD& error) {
    // The quotes keep a path with spaces as one argument: C:\a b\x.exe with -y becomes "C:\a
    // b\x.exe" -y.
    std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Whatever the program writes out goes to the watcher's error output, never
    // among what the watcher itself writes.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &m_process))
        return true;
    error = GetLastError();
    // A null hProcess marks the program as not started for the destructor and ExitCode.
    m_process = PROCESS_INFORMATION{};
    return false;
}

WatchEnd WatchedProgram::Watch(DWORD patienceMs,
                               const std::function<bool(const std::vector<WatchedWindow>&)>& round) {
    const ULONGLONG deadline = GetTickCount64() + patienceMs;
    while (WaitForSingleObject(m_process.hProcess, kRoundMs) == WAIT_TIMEOUT) {
        // Checked between rounds only, so a round slowed by unanswered messages can run past the
        // deadline.
        if (GetTickCount64() > deadline) return WatchEnd::TimedOut;
        std::vector<WatchedWindow> windows;
        for (HWND window : TopLevelWindowsOf(m_process.dwProcessId)) {
            if (!IsWindowVisible(window)) continue;
            // Not read whole this round: looked at again on the next.
            if (std::optional<SeenWindow> seen = Describe(window)) windows.push_back({window, std::move(*seen)});
        }
        // Called even when no window was read, so `round` must accept an empty list.
        if (round(windows)) return WatchEnd::Done;
    }
    return WatchEnd::Ended;
}

void WatchedProgram::Terminate() {
    TerminateProcess(m_process.hProcess, 255);
    // TerminateProcess may return before the process is gone; after this wait ExitCode no longer
    // gives STILL_ACTIVE.
    WaitForSingleObject(m_process.hProcess, INFINITE);
}

DWORD WatchedProgram::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (m_process.hProcess != nullptr) GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

}  // namespace watch

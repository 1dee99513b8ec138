#include "tests/windows/win32_driver.h"

#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// The driver's own messages to its helper window.
constexpr UINT kRunSession = WM_APP + 1;  // wParam: the form that was shown
constexpr UINT kEndSession = WM_APP + 2;  // wParam: the form, lParam: the session's number

// The text of a message box, as the system's message box dialog holds it.
constexpr int kMessageBoxTextId = 0xFFFF;

Win32Driver* g_driver = nullptr;  // the driver of this test program's one UI thread

bool IsDialogWindow(HWND window) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    return std::strcmp(name, "#32770") == 0;
}

bool IsMessageBoxWindow(HWND window) {
    return IsDialogWindow(window) && GetDlgItem(window, kMessageBoxTextId) != nullptr;
}

std::string WindowText(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool HasButtons(HWND box, std::initializer_list<int> ids) {
    int shown = 0;
    for (int id = IDOK; id <= IDNO; ++id)
        if (HWND button = GetDlgItem(box, id); button != nullptr && IsWindowVisible(button)) ++shown;
    for (int id : ids)
        if (HWND button = GetDlgItem(box, id); button == nullptr || !IsWindowVisible(button)) return false;
    return shown == static_cast<int>(ids.size());
}

// The MB_ type that a message box was shown with, read from its buttons and icon.
UINT MessageBoxType(HWND box) {
    UINT type = 0xFFFF;  // buttons of no known set
    const struct {
        UINT type;
        std::initializer_list<int> buttons;
    } buttonSets[] = {{MB_OK, {IDOK}},
                      {MB_OKCANCEL, {IDOK, IDCANCEL}},
                      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
                      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
                      {MB_YESNO, {IDYES, IDNO}},
                      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}}};
    for (const auto& set : buttonSets)
        if (HasButtons(box, set.buttons)) type = set.type;

    const struct {
        UINT type;
        LPCSTR icon;
    } icons[] = {{MB_ICONHAND, IDI_HAND}, {MB_ICONQUESTION, IDI_QUESTION},
                 {MB_ICONEXCLAMATION, IDI_EXCLAMATION}, {MB_ICONASTERISK, IDI_ASTERISK}};
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(child)) continue;
        const auto shown = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
        for (const auto& icon : icons)
            if (shown != nullptr && shown == LoadIconA(nullptr, icon.icon)) type |= icon.type;
    }
    return type;
}

}  // namespace

Win32Driver::Win32Driver() {
    g_driver = this;
    afx::SetActiveWindowSystem(&m_windowSystem);
    WNDCLASSA helperClass{};
    helperClass.lpfnWndProc = &HelperProc;
    helperClass.hInstance = GetModuleHandleA(nullptr);
    helperClass.lpszClassName = "Win32DriverHelper";
    RegisterClassA(&helperClass);  // fails harmlessly for the second driver
    m_helper = CreateWindowExA(0, helperClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               helperClass.hInstance, nullptr);
    m_hook = SetWindowsHookExA(WH_CALLWNDPROCRET, &ShownHook, nullptr, GetCurrentThreadId());
}

Win32Driver::~Win32Driver() {
    UnhookWindowsHookEx(m_hook);
    DestroyWindow(m_helper);
    SetKeyDown(VK_CONTROL, false);
    SetKeyDown(VK_SHIFT, false);
    afx::SetActiveWindowSystem(nullptr);
    g_driver = nullptr;
}

void Win32Driver::OnNextModal(std::function<void()> session) { m_session = std::move(session); }

LRESULT CALLBACK Win32Driver::ShownHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && g_driver != nullptr) {
        const auto& call = *reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (call.message == WM_WINDOWPOSCHANGED &&
            (reinterpret_cast<const WINDOWPOS*>(call.lParam)->flags & SWP_SHOWWINDOW) != 0 &&
            (GetWindowLongA(call.hwnd, GWL_STYLE) & WS_CHILD) == 0 && IsDialogWindow(call.hwnd))
            g_driver->Shown(call.hwnd);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Win32Driver::Shown(HWND window) {
    if (IsMessageBoxWindow(window)) {
        AnswerMessageBox(window);
        return;
    }
    m_formsShown.push_back(window);
    ++m_sessionNumber;  // an end still queued for an earlier form is not for this one
    // The session runs from the dialog's own message loop, once it runs.
    if (m_session) PostMessageA(m_helper, kRunSession, reinterpret_cast<WPARAM>(window), 0);
}

void Win32Driver::AnswerMessageBox(HWND box) {
    const HWND owner = GetWindow(box, GW_OWNER);
    m_messageBoxes.push_back({owner != nullptr && IsDialogWindow(owner) && !IsMessageBoxWindow(owner),
                              WindowText(GetDlgItem(box, kMessageBoxTextId)), WindowText(box), MessageBoxType(box)});
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

LRESULT CALLBACK Win32Driver::HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto form = reinterpret_cast<HWND>(wParam);
    switch (message) {
        case kRunSession:
            if (g_driver != nullptr) g_driver->RunSession(form);
            return 0;
        case kEndSession:
            // Only the end of the latest session, for a form that is still open.
            if (g_driver != nullptr && lParam == g_driver->m_sessionNumber && IsWindow(form) && IsWindowVisible(form))
                SendMessageA(form, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void Win32Driver::RunSession(HWND form) {
    if (!m_session || !IsWindow(form) || !IsWindowVisible(form)) return;
    const std::function<void()> session = std::move(m_session);
    m_session = nullptr;
    const LPARAM number = ++m_sessionNumber;
    session();
    // What the session left in the queue (keys for the dialog manager) goes
    // first; a form still open after it is cancelled, as by Esc.
    PostMessageA(m_helper, kEndSession, reinterpret_cast<WPARAM>(form), number);
}

void Win32Driver::PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root != nullptr && IsDialogWindow(root) && IsDialogMessageA(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void Win32Driver::Click(HWND control) {
    // A user cannot click a control that is hidden or disabled.
    if (!IsWindowVisible(control) || !IsWindowEnabled(control)) return;
    SendMessageA(control, BM_CLICK, 0, 0);
    PumpMessages();
}

void Win32Driver::Choose(HWND list, int index) {
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // What the list tells its dialog when the user picks an entry.
    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(list)), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    PumpMessages();
}

void Win32Driver::SetKeyDown(UINT key, bool down) {
    BYTE state[256];
    if (!GetKeyboardState(state)) return;
    const BYTE value = down ? 0x80 : 0x00;
    state[key] = value;
    if (key == VK_CONTROL) state[VK_LCONTROL] = value;
    if (key == VK_SHIFT) state[VK_LSHIFT] = value;
    SetKeyboardState(state);
}

void Win32Driver::Key(HWND control, UINT message, WPARAM code) {
    // The keyboard state follows the key messages, as the system's does, so that
    // the controls see Ctrl and Shift held.
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && (code == VK_CONTROL || code == VK_SHIFT))
        SetKeyDown(static_cast<UINT>(code), message == WM_KEYDOWN);
    const UINT scanCode = message == WM_CHAR ? 0 : MapVirtualKeyA(static_cast<UINT>(code), MAPVK_VK_TO_VSC);
    LPARAM lParam = 1 | static_cast<LPARAM>(scanCode << 16);
    if (message == WM_KEYUP) lParam |= static_cast<LPARAM>(0xC0000000u);
    SendMessageA(control, message, code, lParam);
    PumpMessages();
}

void Win32Driver::SetClipboardText(const std::string& text) {
    // As text copied in another program: Unicode, whatever the keyboard's language.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0 || !OpenClipboard(m_helper)) return;
    EmptyClipboard();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(length) * sizeof(wchar_t))) {
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, static_cast<wchar_t*>(GlobalLock(memory)), length);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    }
    CloseClipboard();
}

std::unique_ptr<UiDriver> MakeUiDriver() { return std::make_unique<Win32Driver>(); }

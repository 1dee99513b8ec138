#include "afx/win32/win32_window_system.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "afx/dbcs_text.h"
#include "afx/win32/memory_template.h"

namespace afx::win32 {
namespace {

// The window property that leads a subclassed window to its attachment.
constexpr char kAttachmentProperty[] = "afx.attachment";

// Dialog styles that place the dialog themselves; without them a dialog at 0,0
// is centred when it opens.
constexpr DWORD kPlacementStyles = DS_ABSALIGN | DS_CENTER | DS_CENTERMOUSE;

// An edit field's limit, in bytes of the ANSI code page, before one is set, and
// the one that a limit of 0 sets.
constexpr std::size_t kDefaultEditLimit = 30000;
constexpr std::size_t kLargestEditLimit = 0x7FFFFFFE;

bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

// The length of a text in bytes of the ANSI code page.
std::size_t AnsiLength(std::wstring_view text) {
    if (text.empty()) return 0;
    const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    return static_cast<std::size_t>(length > 0 ? length : 0);
}

std::string ToAnsi(std::wstring_view text) {
    std::string ansi(AnsiLength(text), '\0');
    if (!ansi.empty())
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(),
                            static_cast<int>(ansi.size()), nullptr, nullptr);
    return ansi;
}

// The text on the clipboard; empty when it holds none.
std::wstring ClipboardText(HWND owner) {
    std::wstring text;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(owner)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* characters = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = characters;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Centres `window` over its owner, or over the work area of its monitor.
void CentreWindow(HWND window, HWND owner) {
    RECT area{};
    if (owner != nullptr) {
        ::GetWindowRect(owner, &area);
    } else {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
        area = monitor.rcWork;
    }
    RECT frame{};
    ::GetWindowRect(window, &frame);
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// A subclassed window: its wrapper and the procedure it had before. An edit field
// is subclassed from its creation, with or without a wrapper, for the limit of what
// the user may enter to count bytes of the ANSI code page, as an ANSI edit control
// counts them: the system's control, made by the wide call, counts characters.
struct WindowSystem::Attachment {
    WindowSystem* windowSystem;
    CWnd* wrapper;  // null for an edit field that has none
    WNDPROC original;
    bool edit = false;
    std::size_t limit = kDefaultEditLimit;
    CharacterAssembler characters{&IsAnsiLeadByte};
};

// A modal dialog of RunModalDialog: what the dialog procedure needs when the dialog
// manager starts it, and whether it has ended.
struct WindowSystem::ModalStart {
    WindowSystem* windowSystem;
    CDialog* dialog;
    const DialogTemplate* dialogTemplate;
    HWND window = nullptr;
    bool ended = false;
};

WindowSystem::WindowSystem() = default;

WindowSystem::~WindowSystem() {
    while (!m_attachments.empty()) {
        const HWND window = m_attachments.begin()->first;
        CWnd* wrapper = m_attachments.begin()->second->wrapper;
        Release(window);
        if (wrapper != nullptr) wrapper->m_hWnd = nullptr;
    }
}

void WindowSystem::InitApplication(CWinApp& app) {
    // Restart only: no recovery callback. The system has no ANSI form of this call.
    if ((app.m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0)
        RegisterApplicationRestart(nullptr, 0);
}

INT_PTR WindowSystem::RunModalDialog(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    const std::vector<WORD> memoryTemplate = MemoryTemplate(dialogTemplate);
    ModalStart start{this, &dialog, &dialogTemplate};
    m_modals.push_back(&start);
    // The dialog manager creates the window and its controls, sends WM_INITDIALOG,
    // runs the modal loop and destroys the window; each wrapper lets go of its
    // window on WM_NCDESTROY.
    // The template's texts are UTF-16 whichever call creates the dialog; the wide
    // call keeps every caption as the template gives it, also where the system's
    // code page cannot hold it. Every other call, and every message the program
    // sends or receives (the subclassing is ANSI), uses the ANSI forms.
    const auto* memory = reinterpret_cast<const DLGTEMPLATE*>(memoryTemplate.data());
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleA(nullptr), memory, owner, &DialogProc,
                                                   reinterpret_cast<LPARAM>(&start));
    m_modals.pop_back();
    return result;
}

INT_PTR CALLBACK WindowSystem::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the first WM_INITDIALOG arrives here: from then on the dialog object
    // sees every message first, and what it leaves goes through the dialog
    // manager's own handling, which asks this procedure again and gets FALSE.
    if (message != WM_INITDIALOG || FindAttachment(dialog) != nullptr) return FALSE;
    auto& start = *reinterpret_cast<ModalStart*>(lParam);
    start.window = dialog;
    start.dialog->m_hWnd = dialog;
    start.windowSystem->Attach(dialog, start.dialog);
    const DialogTemplate& dialogTemplate = *start.dialogTemplate;
    for (const DialogControlTemplate& control : dialogTemplate.controls)
        if (std::string_view(control.windowClass) == "EDIT") start.windowSystem->SubclassEdit(::GetDlgItem(dialog, control.id));
    const LRESULT setFocus = start.dialog->WindowProc(WM_INITDIALOG, wParam, lParam);
    if (!::IsWindow(dialog) || start.ended) return setFocus;
    if (dialogTemplate.x == 0 && dialogTemplate.y == 0 && (dialogTemplate.style & kPlacementStyles) == 0)
        CentreWindow(dialog, GetWindow(dialog, GW_OWNER));
    ::ShowWindow(dialog, SW_SHOWNORMAL);
    return setFocus;
}

void WindowSystem::EndDialog(HWND dialog, int result) {
    for (ModalStart* modal : m_modals)
        if (modal->window == dialog) modal->ended = true;
    ::EndDialog(dialog, result);
}

HWND WindowSystem::GetDlgItem(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }

int WindowSystem::GetDlgCtrlID(HWND window) { return ::GetDlgCtrlID(window); }

WindowSystem::Attachment* WindowSystem::FindAttachment(HWND window) {
    return static_cast<Attachment*>(GetPropA(window, kAttachmentProperty));
}

void WindowSystem::Attach(HWND window, CWnd* wrapper) {
    if (!::IsWindow(window)) return;
    if (Attachment* attached = FindAttachment(window)) {
        attached->wrapper = wrapper;
        return;
    }
    auto attachment = std::make_unique<Attachment>(Attachment{this, wrapper, nullptr});
    if (!SetPropA(window, kAttachmentProperty, attachment.get())) return;
    attachment->original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    m_attachments[window] = std::move(attachment);
}

void WindowSystem::SubclassEdit(HWND window) {
    Attach(window, nullptr);
    if (Attachment* attachment = FindAttachment(window)) attachment->edit = true;
}

void WindowSystem::Detach(HWND window, CWnd* wrapper) {
    Attachment* attachment = FindAttachment(window);
    if (attachment == nullptr || attachment->wrapper != wrapper) return;
    // An edit field keeps its limit in bytes.
    if (attachment->edit)
        attachment->wrapper = nullptr;
    else
        Release(window);
    wrapper->m_hWnd = nullptr;
}

void WindowSystem::Release(HWND window) {
    const auto found = m_attachments.find(window);
    if (found == m_attachments.end()) return;
    // Only a procedure that is still ours can be swapped back.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)) == &SubclassProc)
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(found->second->original));
    RemovePropA(window, kAttachmentProperty);
    m_attachments.erase(found);
}

LRESULT CALLBACK WindowSystem::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Attachment* attachment = FindAttachment(window);
    if (attachment == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    const LRESULT result = attachment->wrapper != nullptr
                               ? attachment->wrapper->WindowProc(message, wParam, lParam)
                               : attachment->windowSystem->DefWindowProc(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The window is gone: its wrapper no longer stands for anything.
        if (Attachment* last = FindAttachment(window)) {
            CWnd* wrapper = last->wrapper;
            last->windowSystem->Release(window);
            if (wrapper != nullptr) wrapper->m_hWnd = nullptr;
        }
    }
    return result;
}

std::size_t WindowSystem::EditRoom(const Attachment& edit, HWND window) {
    // The field's own units are characters: its text and selection are read wide.
    const auto own = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        return CallWindowProcW(edit.original, window, message, wParam, lParam);
    };
    std::wstring text(static_cast<std::size_t>(own(WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(own(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    DWORD start = 0, end = 0;
    own(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    end = std::min<DWORD>(end, static_cast<DWORD>(text.size()));
    start = std::min(start, end);
    const std::wstring_view all(text);
    const std::size_t kept = AnsiLength(all.substr(0, start)) + AnsiLength(all.substr(end));
    return edit.limit > kept ? edit.limit - kept : 0;
}

LRESULT WindowSystem::EditProc(Attachment& edit, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto own = [&](UINT ownMessage, WPARAM ownWParam, LPARAM ownLParam) {
        return CallWindowProcA(edit.original, window, ownMessage, ownWParam, ownLParam);
    };
    const bool readOnly = (GetWindowLongA(window, GWL_STYLE) & ES_READONLY) != 0;
    switch (message) {
        case EM_LIMITTEXT:
            // The system's control takes the same number as characters, which the
            // bytes never exceed.
            edit.limit = wParam != 0 ? static_cast<std::size_t>(wParam) : kLargestEditLimit;
            break;
        case WM_CHAR: {
            // A character of two bytes comes as two messages, or as one with both.
            const std::string character =
                wParam > 0xFF ? std::string{static_cast<char>(wParam >> 8), static_cast<char>(wParam)}
                              : edit.characters.Take(static_cast<unsigned char>(wParam));
            if (character.empty()) return 0;  // a lead byte waits for the byte after it
            const auto first = static_cast<unsigned char>(character[0]);
            // Control characters (Backspace, the clipboard keys) edit as they do.
            if (character.size() == 1 && (first < 0x20 || first == 0x7F)) break;
            if (readOnly || character.size() > EditRoom(edit, window)) return 0;
            for (const char byte : character) own(WM_CHAR, static_cast<unsigned char>(byte), lParam);
            return 0;
        }
        case WM_IME_CHAR:
            if (!readOnly && (wParam > 0xFF ? 2u : 1u) > EditRoom(edit, window)) return 0;
            break;
        case WM_KEYUP:
            edit.characters.KeyMessage();
            break;
        case WM_KEYDOWN:
            edit.characters.KeyMessage();
            // Shift+Insert pastes without a WM_PASTE.
            if (wParam != VK_INSERT || GetKeyState(VK_SHIFT) >= 0 || readOnly) break;
            EditPaste(edit, window);
            return 0;
        case WM_PASTE:
            if (readOnly) break;
            EditPaste(edit, window);
            return 0;
        default:
            break;
    }
    return own(message, wParam, lParam);
}

void WindowSystem::EditPaste(const Attachment& edit, HWND window) {
    // As an ANSI field pastes: the text in the ANSI code page, in a single-line
    // field up to its first line break, and as much of it as fits, cut at a
    // character boundary.
    std::wstring text = ClipboardText(window);
    if (text.empty()) return;
    if ((GetWindowLongA(window, GWL_STYLE) & ES_MULTILINE) == 0) {
        text.erase(std::min(text.find(L'\n'), text.size()));
        if (!text.empty() && text.back() == L'\r') text.pop_back();
    }
    std::string ansi = ToAnsi(text);
    ansi.resize(FittingLength(ansi, EditRoom(edit, window), &IsAnsiLeadByte));
    CallWindowProcA(edit.original, window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(ansi.c_str()));
}

LRESULT WindowSystem::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(window, message, wParam, lParam);
}

BOOL WindowSystem::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(window, message, wParam, lParam);
}

LRESULT WindowSystem::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Attachment* attachment = FindAttachment(window);
    if (attachment != nullptr && attachment->edit) return EditProc(*attachment, window, message, wParam, lParam);
    const WNDPROC own = attachment != nullptr ? attachment->original
                                              : reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    if (own == nullptr) return 0;  // not a window
    return CallWindowProcA(own, window, message, wParam, lParam);
}

void WindowSystem::SetWindowText(HWND window, const char* text) { ::SetWindowTextA(window, text); }

CString WindowSystem::GetWindowText(HWND window) {
    const int length = ::GetWindowTextLengthA(window);
    if (length <= 0) return CString();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = ::GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return CString(text);
}

BOOL WindowSystem::ShowWindow(HWND window, int command) { return ::ShowWindow(window, command); }

BOOL WindowSystem::EnableWindow(HWND window, BOOL enable) { return ::EnableWindow(window, enable); }

BOOL WindowSystem::IsWindowVisible(HWND window) { return ::IsWindowVisible(window); }

BOOL WindowSystem::IsWindowEnabled(HWND window) { return ::IsWindowEnabled(window); }

BOOL WindowSystem::IsIconic(HWND window) { return ::IsIconic(window); }

void WindowSystem::SetFocus(HWND window) { ::SetFocus(window); }

void WindowSystem::GetClientRect(HWND window, RECT* rect) {
    if (!::GetClientRect(window, rect)) *rect = RECT{0, 0, 0, 0};
}

int WindowSystem::MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(owner, text, caption, type);
}

HICON WindowSystem::LoadIcon(UINT id) { return ::LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id)); }

int WindowSystem::GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

HDC WindowSystem::BeginPaint(HWND window) {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(window, &paint);
    if (dc != nullptr) m_paints[window] = paint;
    return dc;
}

void WindowSystem::EndPaint(HWND window, HDC) {
    const auto found = m_paints.find(window);
    if (found == m_paints.end()) return;
    ::EndPaint(window, &found->second);
    m_paints.erase(found);
}

BOOL WindowSystem::DrawIcon(HDC dc, int x, int y, HICON icon) { return ::DrawIcon(dc, x, y, icon); }

int RunApplication() {
    WindowSystem windowSystem;
    afx::SetActiveWindowSystem(&windowSystem);
    const int status = AfxWinMain();
    afx::SetActiveWindowSystem(nullptr);
    return status;
}

}  // namespace afx::win32

#include "afx/win32/win32_window_system.h"

#include <string>
#include <vector>

namespace afx::win32 {
namespace {

// The window property that leads a subclassed window to its attachment.
constexpr char kAttachmentProperty[] = "afx.attachment";

// Dialog styles that place the dialog themselves; without them a dialog at 0,0
// is centred when it opens.
constexpr DWORD kPlacementStyles = DS_ABSALIGN | DS_CENTER | DS_CENTERMOUSE;

// Writes a dialog template of the dialog manager's extended format into memory.
class TemplateWriter {
public:
    explicit TemplateWriter(UINT codePage) : m_codePage(codePage) {}

    void Word(WORD value) { m_words.push_back(value); }
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Short(short value) { Word(static_cast<WORD>(value)); }
    // A text of the template's code page, as the UTF-16 string the format holds.
    void Text(const char* text) {
        const int length = MultiByteToWideChar(m_codePage, 0, text, -1, nullptr, 0);
        if (length <= 0) {  // a code page the system lacks: the text stays empty
            Word(0);
            return;
        }
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(m_codePage, 0, text, -1, wide.data(), length);
        for (wchar_t c : wide) Word(static_cast<WORD>(c));
    }
    // Every control record starts on a 32-bit boundary.
    void AlignToDword() {
        if (m_words.size() % 2 != 0) Word(0);
    }
    const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    UINT m_codePage;
    std::vector<WORD> m_words;
};

void WriteTemplate(const DialogTemplate& dialogTemplate, TemplateWriter& out) {
    out.Word(1);       // version of the extended format
    out.Word(0xFFFF);  // its signature
    out.Dword(0);      // help id
    out.Dword(dialogTemplate.exStyle);
    out.Dword(dialogTemplate.style);
    out.Word(static_cast<WORD>(dialogTemplate.controls.size()));
    out.Short(dialogTemplate.x);
    out.Short(dialogTemplate.y);
    out.Short(dialogTemplate.cx);
    out.Short(dialogTemplate.cy);
    out.Word(0);  // no menu
    out.Word(0);  // the system's dialog class
    out.Text(dialogTemplate.caption);
    if ((dialogTemplate.style & DS_SETFONT) != 0) {
        out.Short(dialogTemplate.pointSize);
        out.Short(dialogTemplate.fontWeight);
        out.Word(static_cast<WORD>((dialogTemplate.italic ? 1 : 0) | (dialogTemplate.charset << 8)));
        out.Text(dialogTemplate.fontFace);
    }
    for (const DialogControlTemplate& control : dialogTemplate.controls) {
        out.AlignToDword();
        out.Dword(0);  // help id
        out.Dword(control.exStyle);
        out.Dword(control.style);
        out.Short(control.x);
        out.Short(control.y);
        out.Short(control.cx);
        out.Short(control.cy);
        out.Dword(static_cast<DWORD>(control.id));
        out.Text(control.windowClass);
        out.Text(control.caption);
        out.Word(0);  // no creation data
    }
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

// A subclassed window: its wrapper and the procedure it had before.
struct WindowSystem::Attachment {
    WindowSystem* windowSystem;
    CWnd* wrapper;
    WNDPROC original;
};

// What the dialog procedure needs when the dialog manager starts the dialog.
struct WindowSystem::ModalStart {
    WindowSystem* windowSystem;
    CDialog* dialog;
    const DialogTemplate* dialogTemplate;
};

WindowSystem::WindowSystem() = default;

WindowSystem::~WindowSystem() {
    while (!m_attachments.empty()) {
        const HWND window = m_attachments.begin()->first;
        CWnd* wrapper = m_attachments.begin()->second->wrapper;
        Release(window);
        wrapper->m_hWnd = nullptr;
    }
}

void WindowSystem::InitApplication(CWinApp& app) {
    // Restart only: no recovery callback. The system has no ANSI form of this call.
    if ((app.m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0)
        RegisterApplicationRestart(nullptr, 0);
}

INT_PTR WindowSystem::RunModalDialog(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    TemplateWriter writer(dialogTemplate.codePage);
    WriteTemplate(dialogTemplate, writer);
    ModalStart start{this, &dialog, &dialogTemplate};
    // The dialog manager creates the window and its controls, sends WM_INITDIALOG,
    // shows the window unless the dialog has ended, runs the modal loop and
    // destroys the window; each wrapper lets go of its window on WM_NCDESTROY.
    // The template's texts are UTF-16 whichever call creates the dialog; the wide
    // call keeps every caption as the template gives it, also where the system's
    // code page cannot hold it. Every other call, and every message the program
    // sends or receives (the subclassing is ANSI), uses the ANSI forms.
    return DialogBoxIndirectParamW(GetModuleHandleA(nullptr), writer.Data(), owner, &DialogProc,
                                   reinterpret_cast<LPARAM>(&start));
}

INT_PTR CALLBACK WindowSystem::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the first WM_INITDIALOG arrives here: from then on the dialog object
    // sees every message first, and what it leaves goes through the dialog
    // manager's own handling, which asks this procedure again and gets FALSE.
    if (message != WM_INITDIALOG || FindAttachment(dialog) != nullptr) return FALSE;
    const auto& start = *reinterpret_cast<const ModalStart*>(lParam);
    start.dialog->m_hWnd = dialog;
    start.windowSystem->Attach(dialog, start.dialog);
    const LRESULT setFocus = start.dialog->WindowProc(WM_INITDIALOG, wParam, lParam);
    const DialogTemplate& dialogTemplate = *start.dialogTemplate;
    if (::IsWindow(dialog) && dialogTemplate.x == 0 && dialogTemplate.y == 0 &&
        (dialogTemplate.style & kPlacementStyles) == 0)
        CentreWindow(dialog, GetWindow(dialog, GW_OWNER));
    return setFocus;
}

void WindowSystem::EndDialog(HWND dialog, int result) { ::EndDialog(dialog, result); }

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

void WindowSystem::Detach(HWND window, CWnd* wrapper) {
    const Attachment* attachment = FindAttachment(window);
    if (attachment == nullptr || attachment->wrapper != wrapper) return;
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
    const LRESULT result = attachment->wrapper->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The window is gone: its wrapper no longer stands for anything.
        if (Attachment* last = FindAttachment(window)) {
            CWnd* wrapper = last->wrapper;
            last->windowSystem->Release(window);
            wrapper->m_hWnd = nullptr;
        }
    }
    return result;
}

LRESULT WindowSystem::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(window, message, wParam, lParam);
}

BOOL WindowSystem::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(window, message, wParam, lParam);
}

LRESULT WindowSystem::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const Attachment* attachment = FindAttachment(window);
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

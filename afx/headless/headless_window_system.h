// The headless window system: in-memory windows and controls that behave like
// their Win32 counterparts where the program can tell, a message queue, and
// message boxes that are recorded and answered by the caller. It runs the whole
// program without a display, for the tests and for scripted sessions. Narrow texts
// are GBK, as on the Qt back end; an edit field counts its limit in their bytes.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afx/window_system.h"
#include "afx/window_table.h"

namespace afx::headless {

struct MessageBoxShown {
    HWND owner;
    bool ownerIsDialog;
    std::string text;
    std::string caption;
    UINT type;
};

struct IconDrawn {
    int x;
    int y;
    HICON icon;
};

class WindowSystem final : public afx::WindowSystem {
public:
    WindowSystem();
    ~WindowSystem() override;

    // --- What a test or a scripted session uses --------------------------------
    // Runs while a modal dialog is shown, as the user's session with it. If the
    // dialog is still open when it returns, the dialog is cancelled (as by Esc).
    std::function<void(HWND dialog)> modalSession;
    // Answers each message box; OK when unset.
    std::function<int(const MessageBoxShown&)> answerMessageBox;
    std::vector<MessageBoxShown> messageBoxes;
    std::vector<IconDrawn> iconsDrawn;
    // Each time a dialog window became visible.
    std::vector<HWND> dialogsShown;
    std::string clipboard;

    // Delivers the posted messages, as the thread's message loop would.
    void PumpMessages();
    HWND GetFocus() const { return m_focus; }
    void SetIconic(HWND window, bool iconic);
    // The items of a list, the caret of an edit field.
    std::vector<std::string> ListItems(HWND list) const;
    int CaretPosition(HWND edit) const;
    // Creation details of a window (class and style), for checks of the template.
    std::string WindowClass(HWND window) const;
    HWND Parent(HWND window) const;
    DWORD Style(HWND window) const;

    // --- afx::WindowSystem ------------------------------------------------------
    void InitApplication(CWinApp& app) override;
    INT_PTR RunModalDialog(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) override;
    void EndDialog(HWND dialog, int result) override;
    HWND GetDlgItem(HWND dialog, int id) override;
    int GetDlgCtrlID(HWND window) override;
    void Attach(HWND window, CWnd* wrapper) override;
    void Detach(HWND window, CWnd* wrapper) override;
    LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void SetWindowText(HWND window, const char* text) override;
    CString GetWindowText(HWND window) override;
    BOOL ShowWindow(HWND window, int command) override;
    BOOL EnableWindow(HWND window, BOOL enable) override;
    BOOL IsWindowVisible(HWND window) override;
    BOOL IsWindowEnabled(HWND window) override;
    BOOL IsIconic(HWND window) override;
    void SetFocus(HWND window) override;
    void GetClientRect(HWND window, RECT* rect) override;
    int MessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
    HICON LoadIcon(UINT id) override;
    int GetSystemMetrics(int index) override;
    HDC BeginPaint(HWND window) override;
    void EndPaint(HWND window, HDC dc) override;
    BOOL DrawIcon(HDC dc, int x, int y, HICON icon) override;

private:
    struct Window;
    struct Modal {
        HWND dialog;
        bool ended;
        INT_PTR result;
    };

    Window* Find(HWND window) const;
    LRESULT ComboProc(Window& combo, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ButtonProc(Window& button, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT EditProc(Window& edit, UINT message, WPARAM wParam, LPARAM lParam);
    void ReplaceSelection(Window& edit, const std::string& text);

    WindowTable<Window> m_windows;
    std::deque<MSG> m_queue;
    std::vector<Modal> m_modals;
    HWND m_focus = nullptr;
    bool m_ctrlDown = false;
    bool m_shiftDown = false;
};

}  // namespace afx::headless

// The Win32 window system: the dialog is a real modal dialog of the system's
// dialog manager, built in memory from its DialogTemplate, with the system's own
// controls; an attached wrapper subclasses its window so that CWnd::WindowProc
// sees every message first. ANSI functions throughout; an edit field counts its
// limit in bytes of the ANSI code page.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "afx/window_system.h"

namespace afx::win32 {

class WindowSystem final : public afx::WindowSystem {
public:
    WindowSystem();
    ~WindowSystem() override;
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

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
    struct Attachment;
    struct ModalStart;

    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static Attachment* FindAttachment(HWND window);
    // Gives the window back its own procedure and lets go of its wrapper.
    void Release(HWND window);
    // An edit field of a dialog, subclassed for its limit in bytes.
    void SubclassEdit(HWND window);
    // An edit field's own processing, with the limit in bytes.
    static LRESULT EditProc(Attachment& edit, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // How many bytes the user may still enter in place of the field's selection.
    static std::size_t EditRoom(const Attachment& edit, HWND window);
    // Pastes the clipboard's text into an edit field, within its limit.
    static void EditPaste(const Attachment& edit, HWND window);

    std::map<HWND, std::unique_ptr<Attachment>> m_attachments;
    std::vector<ModalStart*> m_modals;  // the modal dialogs running, innermost last
    std::map<HWND, PAINTSTRUCT> m_paints;
};

// The entry point's work: runs the application object (AfxWinMain) on this
// window system and returns the process's exit status.
int RunApplication();

}  // namespace afx::win32

// The window-system back end of the framework layer. The framework's classes do
// everything through this interface; each back end (Win32, Qt, headless)
// implements it once, and the program's classes never see which one runs.
//
// Handles are the back end's own. Messages use the Win32 numbering of win_types.h:
// a back end answers the control messages that the framework sends (combo-box,
// button, edit and window-text messages) the way the Win32 controls do.
#pragma once

#include "afx/afx.h"

namespace afx {

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Application start-up (Windows: the restart-manager registration that the
    // application's flags ask for). Nothing to do elsewhere.
    virtual void InitApplication(CWinApp& app) = 0;

    // Runs `dialog` modally from `dialogTemplate`: creates the window and its
    // controls (not yet visible), attaches the dialog object to the window, delivers
    // WM_INITDIALOG (the framework answers with OnInitDialog and the focus rule of
    // its result), shows the window unless the dialog already ended, runs until
    // EndDialog, destroys the window, detaches every wrapper and returns the result;
    // -1 when the window cannot be created.
    virtual INT_PTR RunModalDialog(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) = 0;
    // Ends the modal dialog `dialog` with `result` once the current message is handled.
    virtual void EndDialog(HWND dialog, int result) = 0;

    virtual HWND GetDlgItem(HWND dialog, int id) = 0;
    virtual int GetDlgCtrlID(HWND window) = 0;

    // Makes `wrapper` see every message of `window` first (through
    // CWnd::WindowProc); its unhandled messages go on to DefWindowProc.
    virtual void Attach(HWND window, CWnd* wrapper) = 0;
    // If `wrapper` is attached to `window`, detaches it and clears its m_hWnd;
    // otherwise (including a window that no longer exists) does nothing.
    virtual void Detach(HWND window, CWnd* wrapper) = 0;

    // Delivers a message now: to the attached wrapper if any, else to the window's
    // own processing.
    virtual LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Queues a message; it is delivered as SendMessage would when the thread's
    // message loop next runs.
    virtual BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // The window's own processing of a message, bypassing any wrapper.
    virtual LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

    virtual void SetWindowText(HWND window, const char* text) = 0;
    virtual CString GetWindowText(HWND window) = 0;
    virtual BOOL ShowWindow(HWND window, int command) = 0;  // previous visibility
    virtual BOOL EnableWindow(HWND window, BOOL enable) = 0;  // previous disabled state
    virtual BOOL IsWindowVisible(HWND window) = 0;
    virtual BOOL IsWindowEnabled(HWND window) = 0;
    virtual BOOL IsIconic(HWND window) = 0;
    virtual void SetFocus(HWND window) = 0;
    virtual void GetClientRect(HWND window, RECT* rect) = 0;

    // A modal message box owned by `owner`; returns the button chosen.
    virtual int MessageBox(HWND owner, const char* text, const char* caption, UINT type) = 0;

    virtual HICON LoadIcon(UINT id) = 0;
    virtual int GetSystemMetrics(int index) = 0;
    virtual HDC BeginPaint(HWND window) = 0;
    virtual void EndPaint(HWND window, HDC dc) = 0;
    virtual BOOL DrawIcon(HDC dc, int x, int y, HICON icon) = 0;
};

// The back end in use; each program installs one before the application runs.
extern WindowSystem* g_windowSystem;
WindowSystem& ActiveWindowSystem();
void SetActiveWindowSystem(WindowSystem* windowSystem);

}  // namespace afx

// A user at the form on the Win32 window system: clicks, choices and keys go to
// the real controls as messages; every dialog that the system shows is noticed
// when it appears, a message box read and answered with OK, the form handed to
// the waiting session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/dbcs_text.h"
#include "afx/win32/win32_window_system.h"
#include "tests/ui/ui_driver.h"

class Win32Driver final : public UiDriver {
public:
    Win32Driver();
    ~Win32Driver() override;
    Win32Driver(const Win32Driver&) = delete;
    Win32Driver& operator=(const Win32Driver&) = delete;

    void OnNextModal(std::function<void()> session) override;
    std::vector<ShownMessageBox> MessageBoxes() override { return m_messageBoxes; }
    int DialogsShown() override { return static_cast<int>(m_formsShown.size()); }
    void Click(HWND control) override;
    void Choose(HWND list, int index) override;
    void Key(HWND control, UINT message, WPARAM code) override;
    void SetClipboardText(const std::string& text) override;
    bool CodePageIsGbk() override { return GetACP() == afx::kGbkCodePage; }
    HWND Focus() override { return GetFocus(); }

    // Delivers the thread's posted messages as a dialog's message loop does.
    static void PumpMessages();

private:
    static LRESULT CALLBACK ShownHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Shown(HWND window);
    void AnswerMessageBox(HWND box);
    void RunSession(HWND form);
    void SetKeyDown(UINT key, bool down);

    afx::win32::WindowSystem m_windowSystem;
    HHOOK m_hook = nullptr;
    HWND m_helper = nullptr;  // receives the driver's own posted messages
    std::function<void()> m_session;
    LPARAM m_sessionNumber = 0;
    std::vector<ShownMessageBox> m_messageBoxes;
    std::vector<HWND> m_formsShown;  // dialogs other than message boxes, as they were shown
};

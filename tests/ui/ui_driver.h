// A user at the form, on one window-system back end. The shared form scenarios
// act through this driver and observe through the framework's own calls (control
// messages, window state), so that they run unchanged on every back end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"

struct ShownMessageBox {
    bool ownedByDialog;  // owned by the modal dialog that was running
    std::string text;
    std::string caption;
    UINT type;
};

class UiDriver {
public:
    virtual ~UiDriver() = default;

    // The next modal dialog runs `session` once it is shown (never when it ended
    // during its initialisation). A dialog still open after the session is
    // cancelled, as by Esc.
    virtual void OnNextModal(std::function<void()> session) = 0;
    // Every message box shown so far, in order; each was answered with OK.
    virtual std::vector<ShownMessageBox> MessageBoxes() = 0;
    // How many times a dialog window other than a message box became visible so far.
    virtual int DialogsShown() = 0;

    // A click on a push button or check box.
    virtual void Click(HWND control) = 0;
    // The user chooses entry `index` of a drop-down list; the dialog hears of it.
    virtual void Choose(HWND list, int index) = 0;
    // A key message (WM_KEYDOWN, WM_CHAR, WM_KEYUP) reaching `control` as the
    // keyboard would send it; the messages it posts are delivered before returning.
    virtual void Key(HWND control, UINT message, WPARAM code) = 0;
    // Text of the program's code page (ASCII, or GBK for the Chinese texts).
    virtual void SetClipboardText(const std::string& text) = 0;
    // Whether the program's code page is GBK (on Win32 the system's), so that
    // Chinese text can be entered.
    virtual bool CodePageIsGbk() = 0;
    virtual HWND Focus() = 0;
};

// Each back end's test program provides its driver.
std::unique_ptr<UiDriver> MakeUiDriver();

// The Qt 6 Widgets window system: the dialogs of the framework layer as real
// widgets on the Linux desktop.
//
// A dialog is built from its template as Windows builds it: positions and sizes in
// dialog units become pixels through the dialog font's average character width and
// height, the captions are converted from the template's code page, and each
// control class becomes the matching widget (COMBOBOX a QComboBox, BUTTON a
// QPushButton, QCheckBox or QGroupBox by its style, STATIC a QLabel, EDIT a
// QLineEdit). The widgets answer the Win32 control messages of win_types.h, and
// report clicks and list choices to their dialog as WM_COMMAND notifications.
//
// Keyboard input of an edit field reaches it as WM_KEYDOWN, WM_CHAR and WM_KEYUP
// messages, translated from Qt's key events, so that a wrapper attached to the field
// filters it as on Windows; the field's own processing of those messages edits the
// text. Posted messages travel through Qt's event queue. Icon resource `id` is the
// set of images in the Qt resource folder ":/icons/<id>". A QApplication must exist
// before this window system is made.
#pragma once

#include <QtGlobal>
#include <QEventLoop>
#include <QIcon>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afx/window_system.h"
#include "afx/window_table.h"

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace afx::qt {

class WindowSystem final : public afx::WindowSystem {
public:
    WindowSystem();
    ~WindowSystem() override;
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    // Runs each time a modal dialog has been shown, from inside its event loop: to
    // drive the dialog, or to take a picture of it.
    std::function<void(HWND dialog)> onModalShown;

    // The widget of a window and the window of a widget; nullptr for none.
    QWidget* Widget(HWND window) const;
    HWND Handle(const QWidget* widget) const;

    // A dialog's paint event, as WM_PAINT (the dialog widget calls it).
    void Paint(HWND window);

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
        QEventLoop* loop;  // while the dialog runs
    };
    class Bridge;

    Window* Find(HWND window) const;
    // An edit field's key event, as the key messages it makes.
    void TranslateKey(HWND window, const QKeyEvent& event);
    Window& AddWindow(QWidget* widget, Window* parent, int id, const char* windowClass, DWORD style);
    Window& CreateControl(Window& dialog, const DialogControlTemplate& control, UINT codePage, QSize baseUnits);
    void Notify(HWND control, WORD code);
    LRESULT ComboProc(QComboBox& combo, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ButtonProc(Window& button, UINT message, WPARAM wParam);
    LRESULT EditProc(Window& edit, QLineEdit& field, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam);

    std::unique_ptr<Bridge> m_bridge;
    WindowTable<Window> m_windows;
    std::vector<Modal> m_modals;
    std::map<UINT, QIcon> m_icons;  // loaded icon resources; an HICON points at one
    Qt::KeyboardModifiers m_keyModifiers;  // as of the key event translated last
};

// Virtual-key codes for Qt's keys, and the Qt key (with the keypad modifier for the
// number-pad digits) that gives a virtual-key code. Keys without a code here send
// only their characters; 0 and Qt::Key_unknown stand for none.
UINT VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers);
std::pair<int, Qt::KeyboardModifiers> QtKeyFromVirtualKey(UINT virtualKey);

}  // namespace afx::qt

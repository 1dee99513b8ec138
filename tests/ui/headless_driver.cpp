// The form scenarios on the headless window system.
#include "afx/headless/headless_window_system.h"
#include "tests/ui/ui_driver.h"

namespace {

// Plays the user's part by sending messages straight into its own window system, and answers the
// observing calls from the records that system keeps. The constructor makes this window system the
// active one and the destructor clears it again, so a form must be created and finished within the
// driver's lifetime. A session handed to OnNextModal waits in the window system's hook and serves
// a single dialog.
class HeadlessDriver final : public UiDriver {
public:
    HeadlessDriver() { afx::SetActiveWindowSystem(&m_ws); }
    ~HeadlessDriver() override { afx::SetActiveWindowSystem(nullptr); }

    void OnNextModal(std::function<void()> session) override {
        m_ws.modalSession = [this, session = std::move(session)](HWND) {
            // Clearing the hook destroys this closure: keep the session first.
            const std::function<void()> run = std::move(session);
            m_ws.modalSession = nullptr;
            run();
        };
    }
    std::vector<ShownMessageBox> MessageBoxes() override {
        std::vector<ShownMessageBox> shown;
        for (const auto& box : m_ws.messageBoxes)
            shown.push_back({box.ownerIsDialog, box.text, box.caption, box.type});
        return shown;
    }
    int DialogsShown() override { return static_cast<int>(m_ws.dialogsShown.size()); }
    void Click(HWND control) override { m_ws.SendMessage(control, BM_CLICK, 0, 0); }
    void Choose(HWND list, int index) override {
        // CB_SETCURSEL changes the selection without notifying anyone, so the CBN_SELCHANGE a real
        // choice causes is sent to the parent by hand.
        m_ws.SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        m_ws.SendMessage(m_ws.Parent(list), WM_COMMAND,
                         MAKEWPARAM(static_cast<WORD>(m_ws.GetDlgCtrlID(list)), CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
    }
    void Key(HWND control, UINT message, WPARAM code) override {
        // The 1 is the repeat count in the low word of lParam.
        m_ws.SendMessage(control, message, code, 1);
        m_ws.PumpMessages();
    }
    void SetClipboardText(const std::string& text) override { m_ws.clipboard = text; }
    bool CodePageIsGbk() override { return true; }
    HWND Focus() override { return m_ws.GetFocus(); }

private:
    afx::headless::WindowSystem m_ws;
};

}  // namespace

std::unique_ptr<UiDriver> MakeUiDriver() { return std::make_unique<HeadlessDriver>(); }

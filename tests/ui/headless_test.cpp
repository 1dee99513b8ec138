// What only the headless window system can observe: the windows built from the
// template, the painting of the minimised form, and how the form ends.
#include <gtest/gtest.h>

#include "afx/dialog_template.h"
#include "afx/headless/headless_window_system.h"
#include "reader/sim/sim_platform.h"
#include "resources/resource.h"
#include "ui/VAVAVARDlg.h"

namespace {

class HeadlessForm : public ::testing::Test {
protected:
    void SetUp() override {
        afx::SetActiveWindowSystem(&ws);
        hid::SetActivePlatform(&sim);
        sim.Add(hid::sim::ReportReader("reader"));
    }
    void TearDown() override {
        EXPECT_EQ(sim.OpenHandles(), 0);
        hid::SetActivePlatform(nullptr);
        afx::SetActiveWindowSystem(nullptr);
    }

    // Runs the form with `session` while it is shown; returns DoModal's result.
    INT_PTR Run(const std::function<void(HWND)>& session) {
        CVAVAVARDlg dlg;
        ws.modalSession = session;
        return dlg.DoModal();
    }

    afx::headless::WindowSystem ws;
    hid::sim::Platform sim;
};

TEST_F(HeadlessForm, ControlsAreBuiltFromTheTemplate) {
    const DialogTemplate* dialogTemplate = AfxFindDialogTemplate(IDD_VAVAVAR_DIALOG);
    ASSERT_NE(dialogTemplate, nullptr);
    ASSERT_EQ(dialogTemplate->controls.size(), 28u);
    Run([&](HWND dialog) {
        for (const DialogControlTemplate& control : dialogTemplate->controls) {
            const HWND item = ws.GetDlgItem(dialog, control.id);
            ASSERT_NE(item, nullptr) << control.id;
            EXPECT_EQ(ws.Parent(item), dialog);
            EXPECT_EQ(ws.WindowClass(item), control.windowClass) << control.id;
            // The form changes visibility and enabled state, never the rest of the style.
            constexpr DWORD kStateBits = WS_VISIBLE | WS_DISABLED;
            EXPECT_EQ(ws.Style(item) & ~kStateBits, control.style & ~kStateBits) << control.id;
        }
    });
}

TEST_F(HeadlessForm, MinimisedFormPaintsItsIconCentred) {
    Run([&](HWND dialog) {
        const auto icon = reinterpret_cast<HICON>(ws.SendMessage(dialog, WM_GETICON, ICON_BIG, 0));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(reinterpret_cast<HICON>(ws.SendMessage(dialog, WM_GETICON, ICON_SMALL, 0)), icon);
        EXPECT_EQ(reinterpret_cast<HICON>(ws.SendMessage(dialog, WM_QUERYDRAGICON, 0, 0)), icon);

        ws.SendMessage(dialog, WM_PAINT, 0, 0);
        EXPECT_TRUE(ws.iconsDrawn.empty());  // an open form paints its controls only

        ws.SetIconic(dialog, true);
        ws.SendMessage(dialog, WM_PAINT, 0, 0);
        ASSERT_EQ(ws.iconsDrawn.size(), 1u);
        RECT client{};
        ws.GetClientRect(dialog, &client);
        const int cx = ws.GetSystemMetrics(SM_CXICON);
        const int cy = ws.GetSystemMetrics(SM_CYICON);
        EXPECT_EQ(ws.iconsDrawn[0].icon, icon);
        EXPECT_EQ(ws.iconsDrawn[0].x, (client.right - client.left - cx + 1) / 2);
        EXPECT_EQ(ws.iconsDrawn[0].y, (client.bottom - client.top - cy + 1) / 2);
    });
}

TEST_F(HeadlessForm, TypedWideCharacterTakesTwoBytesOfTheLimit) {
    Run([&](HWND dialog) {
        ws.SendMessage(ws.GetDlgItem(dialog, IDC_CHK_SECTOR_MODE), BM_CLICK, 0, 0);
        const HWND field = ws.GetDlgItem(dialog, IDC_EDIT_SECTOR_KEY);
        // With Ctrl held, every character reaches the field. A lead byte and the
        // byte after it are one keystroke's: a key message between them drops the first.
        ws.SendMessage(field, WM_KEYDOWN, VK_CONTROL, 1);
        ws.SendMessage(field, WM_CHAR, 0xD6, 1);
        ws.SendMessage(field, WM_KEYUP, VK_CONTROL, 1);
        ws.SendMessage(field, WM_CHAR, 'b', 1);
        EXPECT_EQ(ws.GetWindowText(field).str(), "b");
        ws.SendMessage(field, WM_KEYDOWN, VK_CONTROL, 1);
        for (const char digit : std::string("012345678")) ws.SendMessage(field, WM_CHAR, static_cast<unsigned char>(digit), 1);
        // A character comes a byte at a time: the first fills the field, the second is refused whole.
        for (const unsigned byte : {0xD6u, 0xD0u, 0xD6u, 0xD0u}) ws.SendMessage(field, WM_CHAR, byte, 1);
        ws.SendMessage(field, WM_KEYUP, VK_CONTROL, 1);
        EXPECT_EQ(ws.GetWindowText(field).str(), "b012345678\xd6\xd0");
    });
}

struct EndCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    INT_PTR result;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class FormEnds : public HeadlessForm, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FormEnds, WithTheResultOfHowItWasClosed) {
    const EndCase& end = GetParam();
    EXPECT_EQ(Run([&](HWND dialog) { ws.SendMessage(dialog, end.message, end.wParam, 0); }), end.result);
    EXPECT_TRUE(ws.messageBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FormEnds,
    ::testing::Values(EndCase{"Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
                      EndCase{"CloseBox", WM_SYSCOMMAND, SC_CLOSE, IDCANCEL},
                      EndCase{"Enter", WM_COMMAND, IDOK, IDOK}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

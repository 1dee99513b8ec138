// The form on the system's dialog manager: what the shared scenarios cannot see.
// The windows and their styles, placement and font as built from the template,
// the icon, the ways the dialog manager ends the form, and the hex field's
// lower-case letter travelling through the message queue.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "reader/sim/sim_platform.h"
#include "resources/resource.h"
#include "tests/windows/win32_driver.h"
#include "ui/VAVAVARDlg.h"

namespace {

BOOL CALLBACK CountWindow(HWND, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

int TopLevelWindowsOfThisThread() {
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), &CountWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

// A window's class as the program created it, without the side-by-side version.
std::string ClassName(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    std::string text = name;
    if (const auto bang = text.rfind('!'); bang != std::string::npos) text.erase(0, bang + 1);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A position and a size in dialog units, each mapped to pixels as the dialog
// manager maps them.
struct Placement {
    long x, y, cx, cy;
};
Placement DialogUnitsToPixels(HWND dialog, int x, int y, int cx, int cy) {
    RECT rect{x, y, cx, cy};
    MapDialogRect(dialog, &rect);
    return {rect.left, rect.top, rect.right, rect.bottom};
}

RECT RectInClient(HWND window, HWND dialog) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

class Win32Form : public ::testing::Test {
protected:
    void SetUp() override {
        hid::SetActivePlatform(&sim);
        sim.Add(hid::sim::ReportReader("reader"));
        m_windowsAtStart = TopLevelWindowsOfThisThread();
    }
    void TearDown() override {
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(TopLevelWindowsOfThisThread(), m_windowsAtStart) << "a window was left behind";
        hid::SetActivePlatform(nullptr);
    }

    // Runs `dialog` with `session` while it is shown; returns DoModal's result.
    INT_PTR Run(CDialog& dialog, const std::function<void(HWND)>& session) {
        driver.OnNextModal([&] { session(dialog.m_hWnd); });
        const INT_PTR result = dialog.DoModal();
        EXPECT_EQ(dialog.m_hWnd, nullptr) << "the dialog object still holds its window";
        return result;
    }
    INT_PTR RunForm(const std::function<void(HWND)>& session) {
        CVAVAVARDlg dlg;
        return Run(dlg, session);
    }

    hid::sim::Platform sim;
    Win32Driver driver;

private:
    int m_windowsAtStart = 0;
};

TEST_F(Win32Form, WindowsAreTheSystemsControlsPlacedAsTheTemplateSays) {
    const DialogTemplate& form = *AfxFindDialogTemplate(IDD_VAVAVAR_DIALOG);
    RunForm([&](HWND dialog) {
        constexpr DWORD kStateBits = WS_VISIBLE | WS_DISABLED;
        for (const DialogControlTemplate& control : form.controls) {
            const HWND item = GetDlgItem(dialog, control.id);
            ASSERT_NE(item, nullptr) << control.id;
            EXPECT_EQ(GetParent(item), dialog);
            EXPECT_EQ(ClassName(item), control.windowClass) << control.id;
            // A drop-down list hands its scroll bar style on to its list; the dialog
            // manager draws a bordered field with a sunken edge instead of the border.
            const auto style = static_cast<DWORD>(GetWindowLongA(item, GWL_STYLE));
            const auto exStyle = static_cast<DWORD>(GetWindowLongA(item, GWL_EXSTYLE));
            DWORD kept = ~kStateBits;
            if (ClassName(item) == "COMBOBOX") kept &= ~WS_VSCROLL;
            if (ClassName(item) == "EDIT" && (control.style & WS_BORDER) != 0) {
                kept &= ~WS_BORDER;
                EXPECT_TRUE((style & WS_BORDER) != 0 || (exStyle & WS_EX_CLIENTEDGE) != 0) << control.id;
            }
            EXPECT_EQ(style & kept, control.style & kept) << control.id;
            EXPECT_EQ(exStyle & control.exStyle, control.exStyle) << control.id;

            const Placement expected = DialogUnitsToPixels(dialog, control.x, control.y, control.cx, control.cy);
            const RECT actual = RectInClient(item, dialog);
            EXPECT_EQ(actual.left, expected.x) << control.id;
            EXPECT_EQ(actual.top, expected.y) << control.id;
            EXPECT_EQ(actual.right - actual.left, expected.cx) << control.id;
            // A drop-down list's window is its closed field; the template gives the open list's height.
            if (ClassName(item) != "COMBOBOX") {
                EXPECT_EQ(actual.bottom - actual.top, expected.cy) << control.id;
            }
        }

        // The dialog: its frame, client size and font as the template gives them.
        const auto style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
        for (const DWORD bit : {DWORD{WS_POPUP}, DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_MINIMIZEBOX},
                                DWORD{DS_MODALFRAME}})
            EXPECT_NE(style & bit, 0u) << std::hex << bit;
        EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
        EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
        RECT client{};
        GetClientRect(dialog, &client);
        const Placement size = DialogUnitsToPixels(dialog, 0, 0, form.cx, form.cy);
        EXPECT_EQ(client.right, size.cx);
        EXPECT_EQ(client.bottom, size.cy);

        LOGFONTA font{};
        ASSERT_NE(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
        EXPECT_STREQ(font.lfFaceName, "Calibri");
        EXPECT_EQ(font.lfWeight, FW_BOLD);
        EXPECT_FALSE(font.lfItalic);
        HDC screen = GetDC(nullptr);
        EXPECT_EQ(font.lfHeight, -MulDiv(14, GetDeviceCaps(screen, LOGPIXELSY), 72));
        ReleaseDC(nullptr, screen);

        // Placed at 0,0 without a centring style: centred on the work area.
        RECT frame{};
        GetWindowRect(dialog, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoA(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
        EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)), 1);
        EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 1);
    });
}

TEST_F(Win32Form, TemplateCaptionsShowInTheTemplatesOwnCodePage) {
    // A dialog of the template alone keeps its captions: Chinese, whatever the
    // system's code page.
    // The text a window shows is read as the system stores it, past the program's
    // ANSI messages.
    const auto shown = [](HWND window) {
        wchar_t text[64] = {};
        InternalGetWindowText(window, text, 64);
        return std::wstring(text);
    };
    CDialog bare(IDD_VAVAVAR_DIALOG);
    Run(bare, [&](HWND dialog) {
        EXPECT_EQ(shown(dialog), L"USB\u8bfb\u5361\u5668\u8f6f\u4ef6");
        EXPECT_EQ(shown(GetDlgItem(dialog, IDC_BTN_SET_CONFIG)), L"\u8bbe\u7f6e\u53c2\u6570");
        EXPECT_EQ(shown(GetDlgItem(dialog, IDC_LBL_POWER_SAVE)),
                  L"\u7701\u7535\u6a21\u5f0f\uff1a\n\uff08\u7b14\u8bb0\u672c\u542f\u7528\uff09");
    });
}

TEST_F(Win32Form, IconIsTheProgramsOwnAndStaysWhenMinimised) {
    const HICON programIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
    ASSERT_NE(programIcon, nullptr);
    RunForm([&](HWND dialog) {
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0)), programIcon);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0)), programIcon);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0)), programIcon);

        SendMessageA(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        EXPECT_TRUE(IsIconic(dialog));
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);  // the minimised painting
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0)), programIcon);
        SendMessageA(dialog, WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_FALSE(IsIconic(dialog));
        EXPECT_TRUE(IsWindowVisible(dialog));
    });
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

struct EndCase {
    const char* name;
    int focus;      // control that has the focus, 0 for the one the form starts with
    UINT message;   // posted to the focused control, or to the dialog for WM_SYSCOMMAND
    WPARAM wParam;
    INT_PTR result;
    std::vector<std::string> messages;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class FormEnds : public Win32Form, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FormEnds, AsTheDialogManagerDecides) {
    const EndCase& c = GetParam();
    EXPECT_EQ(RunForm([&](HWND dialog) {
                  // As Tab or a click would move it: through the dialog manager.
                  if (c.focus != 0) SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, c.focus)), TRUE);
                  const HWND target = c.message == WM_SYSCOMMAND ? dialog : GetFocus();
                  // Into the queue, as the keyboard and the frame deliver them.
                  PostMessageA(target, c.message, c.wParam, c.message == WM_KEYDOWN ? 1 : 0);
              }),
              c.result);
    std::vector<std::string> texts;
    for (const ShownMessageBox& box : driver.MessageBoxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FormEnds,
    ::testing::Values(EndCase{"Escape", 0, WM_KEYDOWN, VK_ESCAPE, IDCANCEL, {}},
                      EndCase{"CloseBox", 0, WM_SYSCOMMAND, SC_CLOSE, IDCANCEL, {}},
                      EndCase{"EnterOnTheFormatList", 0, WM_KEYDOWN, VK_RETURN, IDOK, {}},
                      EndCase{"EnterOnACheckBox", IDC_CHK_ID, WM_KEYDOWN, VK_RETURN, IDOK, {}},
                      // On a push button, Enter presses it; the form stays until cancelled.
                      EndCase{"EnterOnSettings", IDC_BTN_SET_CONFIG, WM_KEYDOWN, VK_RETURN, IDCANCEL,
                              {"Send success!"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Win32Form, UpperCaseLetterComesBackThroughTheQueueInLowerCase) {
    RunForm([&](HWND dialog) {
        driver.Click(GetDlgItem(dialog, IDC_CHK_SECTOR_MODE));
        const HWND field = GetDlgItem(dialog, IDC_EDIT_SECTOR_KEY);
        constexpr LPARAM kKeystroke = 0x001E0001;  // repeat 1, scan code of A
        SendMessageA(field, WM_CHAR, 'A', kKeystroke);

        MSG posted{};
        ASSERT_TRUE(PeekMessageA(&posted, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(posted.hwnd, field);
        EXPECT_EQ(posted.message, static_cast<UINT>(WM_CHAR));
        EXPECT_EQ(posted.wParam, static_cast<WPARAM>('a'));
        EXPECT_EQ(posted.lParam, kKeystroke);
        char text[16] = {};
        GetWindowTextA(field, text, sizeof text);
        EXPECT_STREQ(text, "");  // nothing typed until the queue delivers it

        Win32Driver::PumpMessages();
        GetWindowTextA(field, text, sizeof text);
        EXPECT_STREQ(text, "a");
    });
}

}  // namespace

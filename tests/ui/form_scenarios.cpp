// Whole-program scenarios of the main form, run against simulated readers on
// whichever window-system back end this test program is linked with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/window_system.h"
#include "protocol/reader_config.h"
#include "reader/sim/sim_platform.h"
#include "resources/resource.h"
#include "tests/ui/ui_driver.h"
#include "ui/VAVAVARDlg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// The controls of the running form, read through the framework.
struct Form {
    // Form is built before the dialog has a window, so the methods read m_hWnd at each call and
    // make sense only while the form is shown.
    CVAVAVARDlg& dlg;

    HWND Item(int id) const { return afx::ActiveWindowSystem().GetDlgItem(dlg.m_hWnd, id); }
    // Goes straight to the control, past the driver. A selection set this way with CB_SETCURSEL
    // sends the form no CBN_SELCHANGE, unlike a choice made by a user.
    LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return afx::ActiveWindowSystem().SendMessage(Item(id), message, wParam, lParam);
    }
    Strings Entries(int id) const {
        Strings entries;
        const auto count = static_cast<int>(Send(id, CB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            // The length leaves out the terminating null, while CB_GETLBTEXT writes it as well. It
            // lands on the null that std::string keeps behind its last character, so the buffer is
            // large enough.
            std::string text(static_cast<std::size_t>(Send(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(i))), '\0');
            Send(id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
            entries.push_back(text);
        }
        return entries;
    }
    // -1 (CB_ERR) when nothing is selected.
    int Selection(int id) const { return static_cast<int>(Send(id, CB_GETCURSEL)); }
    int Check(int id) const { return static_cast<int>(Send(id, BM_GETCHECK)); }
    std::string Text(int id) const { return afx::ActiveWindowSystem().GetWindowText(Item(id)).str(); }
    std::string Caption() const { return afx::ActiveWindowSystem().GetWindowText(dlg.m_hWnd).str(); }
    // Windows calls a control visible only if its parents are visible too, so this also needs the
    // form itself to be on screen.
    bool Visible(int id) const { return afx::ActiveWindowSystem().IsWindowVisible(Item(id)) != FALSE; }
    bool Enabled(int id) const { return afx::ActiveWindowSystem().IsWindowEnabled(Item(id)) != FALSE; }
};

// The order matters: the index of an entry is what goes out as the first packet byte. "6H10D" has
// index 4, and the default packet starts with 0x04.
const Strings kFormats = {"6H", "8H", "10H", "5H10D", "6H10D", "8H10D", "10H10D", "2H10D+4H10D",
                          "4H10D+4H10D", "6H10D last 8 number", "8H10D last 8 number", "M8H in reverse",
                          "M8H10D in reverse", "M14H", "M14H in reverse"};
// The formats that stay when IC is unchecked, indexes 0 to 7. This must follow kFormats, from
// which it is filled during start-up.
const Strings kFixedFormats(kFormats.begin(), kFormats.begin() + 8);

// Chinese text in the program's code page, two bytes a character: "sector password"
// (four characters), and three times that, 24 bytes.
#define USBRT_SECTOR_PASSWORD "\xc9\xc8\xc7\xf8\xc3\xdc\xc2\xeb"
// The key field takes 12 bytes, so six of these twelve characters fit: the four of one phrase and
// the first two of the next.
constexpr char kTwelveWideCharacters[] = USBRT_SECTOR_PASSWORD USBRT_SECTOR_PASSWORD USBRT_SECTOR_PASSWORD;

// The sector controls, which only sector mode enables.
constexpr int kSectorControls[] = {IDC_LBL_SECTOR, IDC_LBL_BLOCK, IDC_LBL_SECTOR_KEY, IDC_LBL_CARDNO_ADDR,
                                   IDC_CB_SECTOR,  IDC_CB_BLOCK,  IDC_EDIT_SECTOR_KEY, IDC_CB_CARDNO_ADDR};

// The entries "0" to count - 1, as the sector, block and start address lists show them.
Strings Numbers(int count) {
    Strings numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(std::to_string(i));
    return numbers;
}

// The 16-byte packet of the factory configuration.
const Bytes kDefaultPacket = {0x04, 0x01, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Nine bytes: the report number 0, four command bytes and four bytes of fill. It goes to a feature
// reader ahead of each payload.
const Bytes kCommandReport = {0x00, 0x55, 0x11, 0x06, 0x05, kFeatureCommandFill, kFeatureCommandFill,
                              kFeatureCommandFill, kFeatureCommandFill};

// Runs the real form against a simulated platform. A test adds its readers first, then calls
// RunForm with a session that acts as the user, and afterwards checks the messages and what the
// reader received.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = MakeUiDriver();
        hid::SetActivePlatform(&sim);
        // These globals outlive a test, so they are reset here; otherwise a test could pass on the
        // reader kind or report lengths found by the one before.
        g_nReaderKind = g_nSessionKind = READER_NONE;
        g_nInReportLen = g_nOutReportLen = 0;
        g_bConfigReady = false;
    }
    void TearDown() override {
        // Checked after every scenario, so the tests of failing sends also prove that the failure
        // path closes what it opened.
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.OpenLists(), 0);
        EXPECT_EQ(sim.PendingOperations(), 0);
        hid::SetActivePlatform(nullptr);
    }

    // The reference is to the platform's own interface. Tests change it to make the reader
    // misbehave and read from it what arrived.
    hid::sim::Interface& AddReader(ReaderKind kind) {
        return sim.Add(kind == READER_FEATURE ? hid::sim::FeatureReader("reader") : hid::sim::ReportReader("reader"));
    }

    // Starts the form and runs `session` while it is shown; returns DoModal's result.
    INT_PTR RunForm(const std::function<void(Form&)>& session) {
        CVAVAVARDlg dlg;
        Form form{dlg};
        // The session must be handed over before DoModal, which returns only when the form has
        // ended. Everything captured by reference is still alive then. If the form is never shown,
        // the session does not run.
        driver->OnNextModal([&] { session(form); });
        return dlg.DoModal();
    }

    void Click(Form& form, int id) { driver->Click(form.Item(id)); }

    // The texts of all message boxes so far, in the order of the driver's list. It checks the look
    // of each box on the way, so a test that calls it covers that too.
    Strings Messages() {
        Strings texts;
        for (const ShownMessageBox& box : driver->MessageBoxes()) {
            // Every message of the form is the form's own: empty caption, OK only.
            EXPECT_TRUE(box.ownedByDialog) << box.text;
            EXPECT_EQ(box.caption, "") << box.text;
            EXPECT_EQ(box.type, MB_OK) << box.text;
            texts.push_back(box.text);
        }
        return texts;
    }

    // The packets that a report reader received, without the report framing.
    static std::vector<Bytes> Packets(const hid::sim::Interface& reader) {
        std::vector<Bytes> packets;
        // A report is one 0x00, one 0x01, the packet in bytes 2 to 17 and zeros to the end. In a
        // 65-byte report that leaves 47 bytes of zeros.
        for (const Bytes& report : reader.outputReportsReceived) {
            EXPECT_EQ(report[0], 0x00);
            EXPECT_EQ(report[1], 0x01);
            EXPECT_TRUE(std::all_of(report.begin() + 18, report.end(), [](std::uint8_t b) { return b == 0; }));
            // The end of the range is exclusive, so this copies the 16 bytes from 2 to 17, ready
            // to compare with a packet such as kDefaultPacket.
            packets.emplace_back(report.begin() + 2, report.begin() + 18);
        }
        return packets;
    }

    hid::sim::Platform sim;
    std::unique_ptr<UiDriver> driver;
};

// --- Start-up ----------------------------------------------------------------

struct StartCase {
    const char* name;
    ReaderKind kind;
    // True for feature readers only; the box and its label are shown or hidden together.
    bool powerSaveShown;
    bool sectorModeEnabled;
    Strings cardTypes;
};
// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// raw bytes of the struct. It must stay in the same namespace as the type.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with a parameter, so SetUp and TearDown run around each case separately.
class StartWithReader : public FormTest, public ::testing::WithParamInterface<StartCase> {};

// Covers the form as it first appears, once for each reader kind: which controls the kind shows or
// enables, the captions, the list entries and the initial choices.
TEST_P(StartWithReader, FormIsLabelledFittedAndFilled) {
    const StartCase& expected = GetParam();
    AddReader(expected.kind);
    // Proves that the session ran. Without it, a form that never appeared would skip all the
    // checks inside and still pass.
    bool shown = false;
    RunForm([&](Form& form) {
        shown = true;
        EXPECT_EQ(form.Caption(), "USB Reader Tool");
        EXPECT_EQ(form.Visible(IDC_CHK_POWER_SAVE), expected.powerSaveShown);
        EXPECT_EQ(form.Visible(IDC_LBL_POWER_SAVE), expected.powerSaveShown);
        EXPECT_EQ(form.Enabled(IDC_CHK_SECTOR_MODE), expected.sectorModeEnabled);
        EXPECT_TRUE(form.Visible(IDC_CHK_SECTOR_MODE));
        // The card type list is filled to suit the reader although the list and its label stay
        // hidden, so its entries are checked through messages alone.
        EXPECT_EQ(form.Entries(IDC_CB_CARD_TYPE), expected.cardTypes);
        EXPECT_EQ(form.Selection(IDC_CB_CARD_TYPE), 0);
        EXPECT_FALSE(form.Visible(IDC_CB_CARD_TYPE));
        EXPECT_FALSE(form.Visible(IDC_LBL_CARD_TYPE));

        const struct { int id; const char* text; } captions[] = {
            {IDC_GRP_READER, "Reader Option"}, {IDC_LBL_CARDNO_TYPE, "Card No. type:"}, {IDC_LBL_MODE, "Mode:"},
            {IDC_LBL_ENTER, "Enter:"}, {IDC_LBL_SUPPORT_CARD_TYPE, "Support card type:"},
            {IDC_CHK_SECTOR_MODE, "Sector mode"}, {IDC_LBL_CLOSE_KB, "Close keyboard output:"},
            {IDC_LBL_SECTOR, "Sector number:"}, {IDC_LBL_BLOCK, "Block:"}, {IDC_LBL_SECTOR_KEY, "Sector password:"},
            {IDC_LBL_CARDNO_ADDR, "CardNo start addr:"}, {IDC_LBL_POWER_SAVE, "Power saving mode:\n ( laptop enable)"},
            {IDC_BTN_SET_CONFIG, "Settings"}, {IDC_BTN_RESTORE_CONFIG, "Restore defaults"},
            {IDC_CHK_IC, "IC"}, {IDC_CHK_ID, "ID"}, {IDC_LBL_HEX, "HEX"}, {IDC_LBL_CARD_TYPE, "Card type:"}};
        // The control's id is added to the failure message, as the texts alone would not say which
        // control was wrong.
        for (const auto& caption : captions) EXPECT_EQ(form.Text(caption.id), caption.text) << caption.id;

        EXPECT_EQ(form.Entries(IDC_CB_CARDNO_TYPE), kFormats);
        // Index 4 is "6H10D". This and sector 2 below are the values in bytes 0 and 4 of the
        // default packet, so an untouched form sends the factory configuration.
        EXPECT_EQ(form.Selection(IDC_CB_CARDNO_TYPE), 4);
        EXPECT_EQ(form.Entries(IDC_CB_MODE), (Strings{"0-Padding", "No 0-Padding"}));
        EXPECT_EQ(form.Selection(IDC_CB_MODE), 0);
        EXPECT_EQ(form.Entries(IDC_CB_ENTER), (Strings{"Enter", "No-Enter"}));
        EXPECT_EQ(form.Selection(IDC_CB_ENTER), 0);
        EXPECT_EQ(form.Entries(IDC_CB_SECTOR), Numbers(32));
        EXPECT_EQ(form.Selection(IDC_CB_SECTOR), 2);
        EXPECT_EQ(form.Entries(IDC_CB_BLOCK), Numbers(4));
        EXPECT_EQ(form.Selection(IDC_CB_BLOCK), 0);
        EXPECT_EQ(form.Entries(IDC_CB_CARDNO_ADDR), Numbers(12));
        EXPECT_EQ(form.Selection(IDC_CB_CARDNO_ADDR), 0);
        EXPECT_EQ(form.Check(IDC_CHK_IC), BST_CHECKED);
        EXPECT_EQ(form.Check(IDC_CHK_ID), BST_CHECKED);
        EXPECT_EQ(form.Check(IDC_CHK_CLOSE_KB), BST_UNCHECKED);
        EXPECT_EQ(form.Check(IDC_CHK_SECTOR_MODE), BST_UNCHECKED);
        EXPECT_EQ(form.Check(IDC_CHK_POWER_SAVE), BST_UNCHECKED);
        EXPECT_EQ(form.Text(IDC_EDIT_SECTOR_KEY), "");
        for (int id : kSectorControls) EXPECT_FALSE(form.Enabled(id)) << id;
        // This label is kept out of kSectorControls because it stays disabled even when sector
        // mode is on.
        EXPECT_FALSE(form.Enabled(IDC_LBL_HEX));
        EXPECT_TRUE(form.Enabled(IDC_BTN_SET_CONFIG));
        EXPECT_TRUE(form.Enabled(IDC_BTN_RESTORE_CONFIG));
        EXPECT_EQ(driver->Focus(), form.Item(IDC_CB_CARDNO_TYPE));
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(driver->DialogsShown(), 1);
    EXPECT_EQ(g_nReaderKind, expected.kind);
    EXPECT_TRUE(Messages().empty());
}

// The last argument turns a case's name into part of the test name, so names must be unique and
// made of letters and digits. The other suites in this program do the same.
INSTANTIATE_TEST_SUITE_P(
    Readers, StartWithReader,
    ::testing::Values(StartCase{"FeatureReader", READER_FEATURE, true, false, {"IC", "ID"}},
                      StartCase{"ReportReader", READER_REPORT, false, true, {"IC", "ID", "Sector mode"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FormTest, WithoutReaderOnlyTheMessageIsShownAndTheFormEnds) {
    // A foreign device makes the listing non-empty, so the search has to reject it rather than
    // merely find nothing.
    sim.Add(hid::sim::OtherDevice("mouse"));
    bool shown = false;
    // The form ends itself with IDCANCEL before it is shown, so the session is never called and
    // `shown` stays false.
    EXPECT_EQ(RunForm([&](Form&) { shown = true; }), IDCANCEL);
    EXPECT_FALSE(shown);
    EXPECT_EQ(driver->DialogsShown(), 0);  // not even for a moment
    EXPECT_EQ(Messages(), Strings{"No adaptive devices found"});
    EXPECT_EQ(g_nReaderKind, READER_NONE);
}

// --- Format list and sector controls -----------------------------------------

TEST_F(FormTest, IcOffersAndWithdrawsTheFurtherFormats) {
    AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        form.Send(IDC_CB_CARDNO_TYPE, CB_SETCURSEL, 5);  // "8H10D" stays selected throughout
        // The second round shows that withdrawing and offering again neither doubles entries nor
        // loses any, and that index 5, which lies within the fixed eight, keeps its selection.
        for (int round = 0; round < 2; ++round) {
            Click(form, IDC_CHK_IC);
            EXPECT_EQ(form.Entries(IDC_CB_CARDNO_TYPE), kFixedFormats);
            Click(form, IDC_CHK_IC);
            EXPECT_EQ(form.Entries(IDC_CB_CARDNO_TYPE), kFormats);
            EXPECT_EQ(form.Selection(IDC_CB_CARDNO_TYPE), 5);
        }
        // ID changes nothing.
        Click(form, IDC_CHK_ID);
        EXPECT_EQ(form.Entries(IDC_CB_CARDNO_TYPE), kFormats);

        // A withdrawn format that was selected leaves no selection.
        form.Send(IDC_CB_CARDNO_TYPE, CB_SETCURSEL, 12);
        Click(form, IDC_CHK_IC);
        EXPECT_EQ(form.Selection(IDC_CB_CARDNO_TYPE), -1);
    });
}

TEST_F(FormTest, SectorModeEnablesTheSectorControlsForReportReaders) {
    AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        Click(form, IDC_CHK_SECTOR_MODE);
        EXPECT_EQ(form.Check(IDC_CHK_SECTOR_MODE), BST_CHECKED);
        for (int id : kSectorControls) EXPECT_TRUE(form.Enabled(id)) << id;
        // Even with sector mode on, the HEX label does not follow the other sector controls.
        EXPECT_FALSE(form.Enabled(IDC_LBL_HEX));

        // Unchecking IC switches sector mode off, yet it can be switched on again.
        Click(form, IDC_CHK_IC);
        // Clearing IC has to undo both parts of sector mode, the check mark and the enabled
        // controls, while the box itself remains usable.
        EXPECT_EQ(form.Check(IDC_CHK_SECTOR_MODE), BST_UNCHECKED);
        for (int id : kSectorControls) EXPECT_FALSE(form.Enabled(id)) << id;
        EXPECT_TRUE(form.Enabled(IDC_CHK_SECTOR_MODE));
        Click(form, IDC_CHK_SECTOR_MODE);
        for (int id : kSectorControls) EXPECT_TRUE(form.Enabled(id)) << id;
    });
}

TEST_F(FormTest, FeatureReadersCannotSwitchSectorModeOn) {
    AddReader(READER_FEATURE);
    RunForm([&](Form& form) {
        // The box is disabled for this kind of reader, so a click must change neither its state
        // nor the sector controls.
        Click(form, IDC_CHK_SECTOR_MODE);
        EXPECT_EQ(form.Check(IDC_CHK_SECTOR_MODE), BST_UNCHECKED);
        for (int id : kSectorControls) EXPECT_FALSE(form.Enabled(id)) << id;
    });
}

// --- Settings and Restore defaults ---------------------------------------------

struct SendCase {
    const char* name;
    // Runs in the form before the button is clicked. The driver is passed along for actions that
    // have to look like a user's, such as keys and pasting.
    std::function<void(Form&, UiDriver&)> prepare;  // what the user does before the click
    int button;
    Bytes packet;  // what a report reader receives
    // May be empty, in which case nothing more is checked. It runs while the form is still up, as
    // its controls are gone afterwards.
    std::function<void(Form&)> formAfter;  // what the form still shows afterwards
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendToReportReader : public FormTest, public ::testing::WithParamInterface<SendCase> {};

// Prepares the form, clicks the button once and expects exactly one success message and one
// packet, so a packet sent twice fails as well.
TEST_P(SendToReportReader, ReaderReceivesThePacket) {
    const hid::sim::Interface& reader = AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        GetParam().prepare(form, *driver);
        Click(form, GetParam().button);
        if (GetParam().formAfter) GetParam().formAfter(form);
    });
    EXPECT_EQ(Messages(), Strings{"Send success!"});
    EXPECT_EQ(Packets(reader), std::vector<Bytes>{GetParam().packet});
}

// Each case pairs what the user does with the 16 bytes that must follow. Byte 0 is the format,
// byte 4 the sector, bytes 5 to 10 the key, byte 11 the block and byte 12 the card number's start
// address.
INSTANTIATE_TEST_SUITE_P(
    Operations, SendToReportReader,
    ::testing::Values(
        SendCase{"UntouchedSettingsSendTheDefaults", [](Form&, UiDriver&) {}, IDC_BTN_SET_CONFIG, kDefaultPacket, {}},
        SendCase{"RestoreSendsTheDefaults", [](Form&, UiDriver&) {}, IDC_BTN_RESTORE_CONFIG, kDefaultPacket, {}},
        SendCase{"RestoreLeavesTheFormAsItWas",
                 [](Form& form, UiDriver& ui) {
                     // Moves two controls away from their defaults, 4 and 2. The reader must still
                     // get the default packet, while the form keeps showing 1 and 9.
                     ui.Choose(form.Item(IDC_CB_CARDNO_TYPE), 1);
                     form.Send(IDC_CB_SECTOR, CB_SETCURSEL, 9);
                 },
                 IDC_BTN_RESTORE_CONFIG, kDefaultPacket,
                 [](Form& form) {
                     EXPECT_EQ(form.Selection(IDC_CB_CARDNO_TYPE), 1);
                     EXPECT_EQ(form.Selection(IDC_CB_SECTOR), 9);
                 }},
        SendCase{"SettingsSendTheFormsValues",
                 [](Form& form, UiDriver& ui) {
                     ui.Choose(form.Item(IDC_CB_CARDNO_TYPE), 13);
                     ui.Choose(form.Item(IDC_CB_MODE), 1);
                     ui.Choose(form.Item(IDC_CB_ENTER), 1);
                     // Sector mode is off here and these controls are disabled, yet the sector,
                     // block and start address are sent: 31 in byte 4, 3 in byte 11 and 11 in byte
                     // 12. The key bytes stay 0.
                     ui.Choose(form.Item(IDC_CB_SECTOR), 31);
                     ui.Choose(form.Item(IDC_CB_BLOCK), 3);
                     ui.Choose(form.Item(IDC_CB_CARDNO_ADDR), 11);
                     ui.Click(form.Item(IDC_CHK_CLOSE_KB));  // no byte carries it
                     ui.Click(form.Item(IDC_CHK_ID));
                 },
                 IDC_BTN_SET_CONFIG, Bytes{13, 0, 0, 0, 31, 0, 0, 0, 0, 0, 0, 3, 11, 0, 0, 0}, {}},
        SendCase{"SectorModeSendsTheKey",
                 [](Form& form, UiDriver& ui) {
                     // Must come before the key is entered, as the key field is disabled until
                     // sector mode is on.
                     ui.Click(form.Item(IDC_CHK_SECTOR_MODE));
                     // Two digits make one byte, so these twelve characters become A1 B2 C3 D4 E5
                     // F6. Pasting keeps the mixed case, which the conversion has to accept.
                     ui.SetClipboardText("A1b2C3d4E5f6");
                     ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_KEYDOWN, VK_CONTROL);
                     ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_CHAR, 0x16);  // Ctrl+V
                     ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_KEYUP, VK_CONTROL);
                 },
                 IDC_BTN_SET_CONFIG, Bytes{4, 1, 1, 0, 2, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0, 0, 0, 0, 0}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// A feature reader gets two reports for each click, the command and then a payload of the report
// number, the first four packet bytes and zeros. The sector in packet byte 4 is not part of it.
TEST_F(FormTest, FeatureReaderGetsCommandThenPayload) {
    hid::sim::Interface& reader = AddReader(READER_FEATURE);
    RunForm([&](Form& form) {
        // Sets the fourth packet byte, so the payload of Settings has 1 at index 4. Restore sends
        // 0 there, although the box is still checked.
        Click(form, IDC_CHK_POWER_SAVE);
        Click(form, IDC_BTN_SET_CONFIG);
        Click(form, IDC_BTN_RESTORE_CONFIG);
    });
    EXPECT_EQ(Messages(), (Strings{"Send success!", "Send success!"}));
    EXPECT_EQ(reader.featureReportsReceived,
              (std::vector<Bytes>{kCommandReport, {0, 0x04, 0x01, 0x01, 0x01, 0, 0, 0, 0}, kCommandReport,
                                  {0, 0x04, 0x01, 0x01, 0x00, 0, 0, 0, 0}}));
}

struct FailCase {
    const char* name;
    ReaderKind kind;
    // Left empty when the reader works and the form's own values are what makes the send fail.
    std::function<void(hid::sim::Interface&)> reader;     // how the reader misbehaves
    std::function<void(Form&, UiDriver&)> prepare;         // what the user does first
    const char* message;
    // Feature and output reports together, as a reader gets one sort only. It shows how far the
    // send got before it failed.
    std::size_t reportsReceived;
    int focusedControl;  // 0: the focus is not checked
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SendFails : public FormTest, public ::testing::WithParamInterface<FailCase> {};

// Every failure must end in a single message, with no further report after the one that failed.
// Where the user can correct the input, the focus must have moved to that control.
TEST_P(SendFails, UserIsToldAndNothingMoreIsSent) {
    const FailCase& c = GetParam();
    hid::sim::Interface& reader = AddReader(c.kind);
    if (c.reader) c.reader(reader);
    RunForm([&](Form& form) {
        if (c.prepare) c.prepare(form, *driver);
        Click(form, IDC_BTN_SET_CONFIG);
        // Checked inside the session, since the focus means nothing once the form has closed.
        if (c.focusedControl != 0) {
            EXPECT_EQ(driver->Focus(), form.Item(c.focusedControl));
        }
    });
    EXPECT_EQ(Messages(), Strings{c.message});
    EXPECT_EQ(reader.featureReportsReceived.size() + reader.outputReportsReceived.size(), c.reportsReceived);
}

// The first three cases fail in the reader, the others in the form's values before anything is
// sent. With eight bytes of 0xAA as the answer, the command has already arrived, so one report is
// counted, but no payload follows.
INSTANTIATE_TEST_SUITE_P(
    Operations, SendFails,
    ::testing::Values(
        FailCase{"WriteNeverCompletes", READER_REPORT,
                 [](hid::sim::Interface& r) { r.writeCompletion = hid::sim::Completion::Never; }, {}, "Send failed!", 0, 0},
        FailCase{"ReaderUnpluggedMidWrite", READER_REPORT,
                 [](hid::sim::Interface& r) { r.vanish = hid::sim::Vanish::OnWrite; }, {}, "Send failed!", 0, 0},
        FailCase{"AnswerOfEightAA", READER_FEATURE,
                 [](hid::sim::Interface& r) { r.featureAnswer.fill(0xAA); }, {}, "Send failed!", 1, 0},
        FailCase{"SectorKeyTooShort", READER_REPORT, {},
                 [](Form& form, UiDriver& ui) {
                     ui.Click(form.Item(IDC_CHK_SECTOR_MODE));
                     // Four digits where twelve are needed. They are valid hexadecimal, so it is
                     // the length that gets them refused.
                     for (char c : std::string("12ab")) ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_CHAR, c);
                 },
                 "Send failed!", 0, IDC_EDIT_SECTOR_KEY},
        FailCase{"SectorKeyNotHex", READER_REPORT, {},
                 [](Form& form, UiDriver& ui) {
                     ui.Click(form.Item(IDC_CHK_SECTOR_MODE));
                     // Twelve characters, so the length is right and only the final Z is wrong. It
                     // has to be pasted, as the field drops a typed Z.
                     ui.SetClipboardText("0123456789AZ");
                     ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_KEYDOWN, VK_CONTROL);
                     ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_CHAR, 0x16);
                     ui.Key(form.Item(IDC_EDIT_SECTOR_KEY), WM_KEYUP, VK_CONTROL);
                 },
                 "Send failed!", 0, IDC_EDIT_SECTOR_KEY},
        FailCase{"WithdrawnFormatSelected", READER_REPORT, {},
                 [](Form& form, UiDriver& ui) {
                     // Index 10 is withdrawn when IC is unchecked, which leaves no selection.
                     // There is then no format to send, and Settings fails without reaching the
                     // reader.
                     ui.Choose(form.Item(IDC_CB_CARDNO_TYPE), 10);
                     ui.Click(form.Item(IDC_CHK_IC));
                 },
                 "Send failed!", 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// The field holds no more bytes than the exchange takes, so a key of wide
// characters is only not hexadecimal: no too-long warning anywhere.
TEST_F(FormTest, WideCharacterKeyIsRefusedOnlyAsNotHexadecimal) {
    // The byte strings stand for these characters only in the GBK code page; elsewhere the byte
    // limit would be tested against other text.
    if (!driver->CodePageIsGbk()) GTEST_SKIP() << "the code page holds no Chinese text";
    const hid::sim::Interface& reader = AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        Click(form, IDC_CHK_SECTOR_MODE);
        driver->SetClipboardText(kTwelveWideCharacters);
        const HWND field = form.Item(IDC_EDIT_SECTOR_KEY);
        driver->Key(field, WM_KEYDOWN, VK_CONTROL);
        driver->Key(field, WM_CHAR, 0x16);  // Ctrl+V
        driver->Key(field, WM_KEYUP, VK_CONTROL);
        Click(form, IDC_BTN_SET_CONFIG);
        // Restore does not depend on the form's values, so it succeeds with the refused key still
        // in the field.
        Click(form, IDC_BTN_RESTORE_CONFIG);
        // A bad key must not hold the user in sector mode: switching it off has to work and to
        // disable the controls again.
        Click(form, IDC_CHK_SECTOR_MODE);
        EXPECT_EQ(form.Check(IDC_CHK_SECTOR_MODE), BST_UNCHECKED);
        for (int id : kSectorControls) EXPECT_FALSE(form.Enabled(id)) << id;
    });
    EXPECT_EQ(Messages(), (Strings{"Send failed!", "Send success!"}));
    // One packet for two clicks: the default one from Restore, and nothing from the refused
    // Settings.
    EXPECT_EQ(Packets(reader), std::vector<Bytes>{kDefaultPacket});
}

TEST_F(FormTest, UnpluggedReaderIsReportedByBothButtons) {
    AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        // Unplugged once the form is up, so the start-up search has succeeded and it is the
        // opening at each click that fails. The form stays usable, hence two messages.
        sim.Unplug("reader");
        Click(form, IDC_BTN_SET_CONFIG);
        Click(form, IDC_BTN_RESTORE_CONFIG);
    });
    EXPECT_EQ(Messages(), (Strings{"Open device failed!", "Open device failed!"}));
}

TEST_F(FormTest, FeatureReaderAnsweringTwoCountsAsSuccess) {
    hid::sim::Interface& reader = AddReader(READER_FEATURE);
    // A 0x02 at index 4 of the answer to the command ends the exchange as a success. The payload
    // is then not sent, so the command is the one report received.
    reader.featureAnswer = {0, 0, 0, 0, 0x02, 0, 0, 0};
    RunForm([&](Form& form) { Click(form, IDC_BTN_SET_CONFIG); });
    EXPECT_EQ(Messages(), Strings{"Send success!"});
    EXPECT_EQ(reader.featureReportsReceived, std::vector<Bytes>{kCommandReport});
}

// --- The hex field ---------------------------------------------------------------

struct Keystroke {
    UINT message;
    // A virtual key code for WM_KEYDOWN and WM_KEYUP, a character for WM_CHAR.
    WPARAM code;
};
struct HexCase {
    const char* name;
    const char* clipboard;
    std::vector<Keystroke> keys;
    // What the field must hold after the last key; the field starts empty.
    const char* text;
    bool chinese = false;  // the case enters Chinese text
};
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

// A key as typed without modifiers: key down, its character, key up.
std::vector<Keystroke> Typed(const std::string& characters) {
    std::vector<Keystroke> keys;
    for (char c : characters) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        const auto upper = static_cast<WPARAM>(std::toupper(static_cast<unsigned char>(c)));
        keys.insert(keys.end(), {{WM_KEYDOWN, upper}, {WM_CHAR, static_cast<WPARAM>(c)}, {WM_KEYUP, upper}});
    }
    return keys;
}
// Joins two sequences. The first is taken by value, so the shared constants below can be passed in
// without being changed.
std::vector<Keystroke> Then(std::vector<Keystroke> a, const std::vector<Keystroke>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<Keystroke> kCtrlDown = {{WM_KEYDOWN, VK_CONTROL}};
const std::vector<Keystroke> kCtrlUp = {{WM_KEYUP, VK_CONTROL}};
// Holds no Ctrl key of its own; the cases put it between kCtrlDown and kCtrlUp. With Ctrl held, V
// arrives as the control character 0x16.
const std::vector<Keystroke> kPaste = {{WM_KEYDOWN, 'V'}, {WM_CHAR, 0x16}, {WM_KEYUP, 'V'}};
// Arrow keys, Home and Delete produce no WM_CHAR in Windows, whereas Backspace does, so a filter
// on characters alone would not see them.
const std::vector<Keystroke> kLeft = {{WM_KEYDOWN, VK_LEFT}, {WM_KEYUP, VK_LEFT}};
const std::vector<Keystroke> kBackspace = {{WM_KEYDOWN, VK_BACK}, {WM_CHAR, VK_BACK}, {WM_KEYUP, VK_BACK}};
const std::vector<Keystroke> kDelete = {{WM_KEYDOWN, VK_DELETE}, {WM_KEYUP, VK_DELETE}};
const std::vector<Keystroke> kHome = {{WM_KEYDOWN, VK_HOME}, {WM_KEYUP, VK_HOME}};

class HexField : public FormTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexField, TypingGivesTheText) {
    if (GetParam().chinese && !driver->CodePageIsGbk()) GTEST_SKIP() << "the code page holds no Chinese text";
    AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        // The field accepts keys only when sector mode has enabled it.
        Click(form, IDC_CHK_SECTOR_MODE);
        const HWND field = form.Item(IDC_EDIT_SECTOR_KEY);
        driver->SetClipboardText(GetParam().clipboard);
        // The messages are sent one by one to the same field, so a Ctrl pressed in one step still
        // counts in the later ones until its key up.
        for (const Keystroke& key : GetParam().keys) driver->Key(field, key.message, key.code);
        EXPECT_EQ(form.Text(IDC_EDIT_SECTOR_KEY), GetParam().text);
    });
}

// Without Ctrl, the field takes hexadecimal digits, makes them lower case and ignores caret keys;
// with Ctrl held, keys and pasted text pass unfiltered. The 12-byte limit holds either way: after
// eleven typed digits, a two-byte character would make 13, so it is left out. In the last case
// Ctrl+Left takes the caret from the end of "12" to its start, "3" gives "312", and Delete removes
// the "1", leaving "32".
INSTANTIATE_TEST_SUITE_P(
    Keys, HexField,
    ::testing::Values(
        HexCase{"DigitsAndUpperCaseLetters", "",
                Then(Typed("1"), {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}, {WM_KEYUP, 'A'},
                                  {WM_KEYUP, VK_SHIFT}, {WM_KEYDOWN, '2'}, {WM_CHAR, '2'}, {WM_KEYUP, '2'},
                                  {WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'B'}, {WM_CHAR, 'B'}, {WM_KEYUP, 'B'},
                                  {WM_KEYUP, VK_SHIFT}}),
                "1a2b"},
        HexCase{"OtherCharactersAreIgnored", "", Typed("g z-.!09fF"), "09ff"},
        HexCase{"NumericKeypadDigits", "", {{WM_KEYDOWN, VK_NUMPAD0 + 7}, {WM_CHAR, '7'}, {WM_KEYUP, VK_NUMPAD0 + 7}}, "7"},
        HexCase{"BackspaceEdits", "", Then(Typed("abc"), kBackspace), "ab"},
        HexCase{"CaretKeysDoNothing", "", Then(Then(Typed("12"), Then(kLeft, kHome)), Typed("3")), "123"},
        HexCase{"ShiftInsertDoesNotPaste", "abc",
                {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_INSERT}, {WM_KEYUP, VK_INSERT}, {WM_KEYUP, VK_SHIFT}}, ""},
        HexCase{"TwelveCharactersAtMost", "", Typed("0123456789abcdef"), "0123456789ab"},
        HexCase{"CtrlPasteIsUnfiltered", "Key-Xy", Then(Then(kCtrlDown, kPaste), kCtrlUp), "Key-Xy"},
        HexCase{"PasteStopsAtTheLimit", "0123456789ABCDEF", Then(Then(kCtrlDown, kPaste), kCtrlUp), "0123456789AB"},
        // The limit counts bytes of the code page, as the exchange does.
        HexCase{"WideCharacterPasteStopsAtTwelveBytes", kTwelveWideCharacters, Then(Then(kCtrlDown, kPaste), kCtrlUp),
                USBRT_SECTOR_PASSWORD "\xc9\xc8\xc7\xf8", true},
        HexCase{"WideCharactersByCtrlShiftInsertStopAtTwelveBytes", kTwelveWideCharacters,
                Then(Then(kCtrlDown, {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_INSERT}, {WM_KEYUP, VK_INSERT},
                                      {WM_KEYUP, VK_SHIFT}}),
                     kCtrlUp),
                USBRT_SECTOR_PASSWORD "\xc9\xc8\xc7\xf8", true},
        // A character that would pass the limit is left out whole.
        HexCase{"WideCharacterPastIsLeftOutWhole", USBRT_SECTOR_PASSWORD,
                Then(Typed("0123456789a"), Then(Then(kCtrlDown, kPaste), kCtrlUp)), "0123456789a", true},
        HexCase{"CtrlLetsCaretKeysThrough", "",
                Then(Then(Typed("12"), Then(Then(kCtrlDown, kLeft), kCtrlUp)), Then(Typed("3"), kDelete)), "32"}),
    [](const auto& param) { return std::string(param.param.name); });

// The field learns of Ctrl from its own key messages, so a release that goes to another control
// leaves it in the unfiltered state.
TEST_F(FormTest, CtrlReleasedElsewhereKeepsTheFieldUnfiltered) {
    AddReader(READER_REPORT);
    RunForm([&](Form& form) {
        Click(form, IDC_CHK_SECTOR_MODE);
        const HWND field = form.Item(IDC_EDIT_SECTOR_KEY);
        driver->Key(field, WM_KEYDOWN, VK_CONTROL);
        // The key up goes to the format list, as when the focus moves while Ctrl is held.
        driver->Key(form.Item(IDC_CB_CARDNO_TYPE), WM_KEYUP, VK_CONTROL);
        // Not a hexadecimal digit, so it would be dropped if the filter were on. The Q that
        // follows also keeps its upper case.
        driver->Key(field, WM_CHAR, 'z');
        driver->Key(field, WM_CHAR, 'Q');
        EXPECT_EQ(form.Text(IDC_EDIT_SECTOR_KEY), "zQ");
    });
}

}  // namespace

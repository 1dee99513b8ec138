// The Linux program's notice about readers the user may not open, on its own and
// on the form, and its packaging files, which must name exactly the readers the
// program supports.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/linux/access_notice.h"
#include "app/linux/form_notice.h"
#include "app/linux/qt_program.h"
#include "reader/reader_link.h"
#include "reader/sim/sim_platform.h"
#include "tests/ui/ui_driver.h"

namespace {

using Nodes = std::vector<hid::DeniedInterface>;

struct NoticeCase {
    const char* name;
    Nodes denied;
    bool ruleInstalled;
    std::vector<std::string> named;      // what the notice names
    std::vector<std::string> notNamed;   // what it must not name
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class AccessNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(AccessNotice, NamesTheSupportedReadersTheRuleAndWhatToDo) {
    const NoticeCase& c = GetParam();
    // A rule where udev reads rules is applied; one elsewhere is installed first.
    const std::string rule = c.ruleInstalled ? "/usr/lib/udev/rules.d/70-usb-reader-tool.rules"
                                             : "/opt/rules/70-usb-reader-tool.rules";
    const std::string notice = desktop::AccessNoticeText(c.denied, rule);
    const std::string terminal = desktop::AccessNotice(c.denied, rule, "readerctl");
    if (c.named.empty()) {
        EXPECT_EQ(notice, "");
        EXPECT_EQ(terminal, "");
        return;
    }
    for (const std::string& text : c.named) EXPECT_NE(notice.find(text), std::string::npos) << text << "\n" << notice;
    for (const std::string& text : c.notNamed) EXPECT_EQ(notice.find(text), std::string::npos) << text;
    EXPECT_EQ(notice.find("\n    sudo install -m 644 " + rule + " /etc/udev/rules.d/\n") != std::string::npos,
              !c.ruleInstalled);
    for (const std::string& text : {"The udev rule " + rule + " gives",
                                    std::string("\n    sudo udevadm control --reload-rules\n"
                                                "    sudo udevadm trigger --subsystem-match=hidraw\n"),
                                    std::string("a new login may be needed.\n")})
        EXPECT_NE(notice.find(text), std::string::npos) << text << "\n" << notice;
    // On a terminal, each paragraph is opened by the program's name; the commands stay as they are.
    std::istringstream lines(terminal);
    int paragraphs = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("    sudo ")) continue;
        EXPECT_TRUE(line.starts_with("readerctl: ")) << line;
        ++paragraphs;
    }
    EXPECT_EQ(paragraphs, static_cast<int>(c.named.size() / 2) + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, AccessNotice,
    ::testing::Values(
        NoticeCase{"FeatureReader", {{"/dev/hidraw3", 0x1D57, 0xAC08}}, false, {"/dev/hidraw3", "1d57:ac08"}, {}},
        NoticeCase{"ReportReadersAmongOthersRuleInstalled",
                   {{"/dev/hidraw0", 0x046D, 0xC077}, {"/dev/hidraw1", 0x1189, 0x8890}, {"/dev/hidraw2", 0x134B, 0x0901}},
                   true,
                   {"/dev/hidraw1", "1189:8890", "/dev/hidraw2", "134b:0901"},
                   {"/dev/hidraw0"}},
        NoticeCase{"OtherDevicesOnly", {{"/dev/hidraw0", 0x046D, 0xC077}}, false, {}, {}},
        NoticeCase{"IdsUnknown", {{"/dev/hidraw5", 0, 0}}, false, {}, {}},
        NoticeCase{"NothingDenied", {}, true, {}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// The whole program on the Qt window system, as main() runs it, with a supported
// reader and another device attached that this user may not open.
TEST(ProgramWithDeniedReader, ExplainsInABoxOnTheFormBeforeTheNoReaderMessage) {
    const std::unique_ptr<UiDriver> driver = MakeUiDriver();
    hid::sim::Platform sim;
    for (hid::sim::Interface device : {hid::sim::OtherDevice("/dev/hidraw0"), hid::sim::ReportReader("/dev/hidraw4")}) {
        device.opensReadWrite = device.opensQueryOnly = false;
        sim.Add(device);
    }
    const Nodes denied = {{"/dev/hidraw0", 0x046D, 0xC077}, {"/dev/hidraw4", 0x1189, 0x8890}};
    desktop::NoticingPlatform platform(sim, [&] { return denied; }, desktop::TellOnTheForm);
    hid::SetActivePlatform(&platform);

    testing::internal::CaptureStderr();
    AfxWinMain();
    const std::string firstRun = testing::internal::GetCapturedStderr();
    // A later search tells of the same node no more.
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindReader(), READER_NONE);
    const std::string secondSearch = testing::internal::GetCapturedStderr();
    hid::SetActivePlatform(nullptr);

    const std::string rule = desktop::UdevRulePath();
    const std::vector<ShownMessageBox> boxes = driver->MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].ownedByDialog);
    EXPECT_EQ(boxes[0].text, desktop::AccessNoticeText(denied, rule));
    EXPECT_NE(boxes[0].text.find("/dev/hidraw4"), std::string::npos);
    EXPECT_EQ(boxes[0].caption, "USB Reader Tool");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_TRUE(boxes[1].ownedByDialog);
    EXPECT_EQ(boxes[1].text, "No adaptive devices found");
    EXPECT_EQ(firstRun.find(desktop::AccessNotice(denied, rule)), 0u) << firstRun;
    EXPECT_EQ(secondSearch, "");
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.OpenLists(), 0);
}

std::string ReadFile(const std::string& name) {
    std::ifstream file(std::string(USBRT_PACKAGING_DIR) + "/" + name);
    EXPECT_TRUE(file) << name;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The supported readers as "VVVV:PPPP", in upper case as the kernel names HID devices.
std::set<std::string> SupportedIds() {
    std::set<std::string> ids;
    for (int row = 0; row < kSupportedReaderCount; ++row) {
        char id[10];
        std::snprintf(id, sizeof id, "%04X:%04X", static_cast<unsigned>(g_supportedReaders.vendorId[row]),
                      static_cast<unsigned>(g_supportedReaders.productId[row]));
        ids.insert(id);
    }
    return ids;
}

// The ids "VVVV:PPPP" that `pattern` finds in `text`, vendor and product as its two groups.
std::set<std::string> IdsIn(const std::string& text, const std::regex& pattern) {
    std::set<std::string> ids;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator(); ++match)
        ids.insert((*match)[1].str() + ":" + (*match)[2].str());
    return ids;
}

TEST(Packaging, UdevRuleGrantsTheSupportedReadersAndNothingElse) {
    std::istringstream rules(ReadFile("linux/70-usb-reader-tool.rules"));
    const std::regex rule(
        R"re(SUBSYSTEM=="hidraw", KERNELS=="0003:([0-9A-F]{4}):([0-9A-F]{4})\.\*", TAG\+="uaccess")re");
    std::set<std::string> granted;
    int lines = 0;
    for (std::string line; std::getline(rules, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++lines;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
        granted.insert(match[1].str() + ":" + match[2].str());
    }
    EXPECT_EQ(lines, kSupportedReaderCount);
    EXPECT_EQ(granted, SupportedIds());
}

TEST(Packaging, MetainfoOffersTheProgramForTheSupportedReaders) {
    const std::string metainfo = ReadFile("linux/org.usbreadertool.UsbReaderTool.metainfo.xml");
    const std::regex modalias("<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})\\*</modalias>");
    EXPECT_EQ(IdsIn(metainfo, modalias), SupportedIds());
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">org.usbreadertool.UsbReaderTool.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(metainfo.find("<binary>usb-reader-tool</binary>"), std::string::npos);

    const std::string desktopEntry = ReadFile("linux/org.usbreadertool.UsbReaderTool.desktop");
    EXPECT_NE(desktopEntry.find("\nExec=usb-reader-tool\n"), std::string::npos);
    EXPECT_NE(desktopEntry.find(std::string("\nIcon=") + desktop::kApplicationId + "\n"), std::string::npos);
}

TEST(Packaging, WindowsReadMeNamesTheSupportedReaders) {
    const std::string readMe = ReadFile("windows/README.txt.in");
    EXPECT_EQ(IdsIn(readMe, std::regex("\\b([0-9A-F]{4}):([0-9A-F]{4})\\b")), SupportedIds());
}

}  // namespace

// The Linux program's notice about readers the user may not open, and its
// packaging files, which must name exactly the readers the program supports.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/linux/access_notice.h"
#include "app/linux/qt_program.h"
#include "reader/reader_link.h"

namespace {

using Nodes = std::vector<hid::DeniedInterface>;

struct NoticeCase {
    const char* name;
    Nodes denied;
    std::vector<std::string> named;      // what the notice names
    std::vector<std::string> notNamed;   // what it must not name
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class AccessNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(AccessNotice, NamesTheSupportedReadersAndTheRule) {
    const NoticeCase& c = GetParam();
    const std::string notice = desktop::AccessNotice(c.denied, "/opt/rules/70-usb-reader-tool.rules");
    if (c.named.empty()) {
        EXPECT_EQ(notice, "");
        return;
    }
    for (const std::string& text : c.named) EXPECT_NE(notice.find(text), std::string::npos) << text << "\n" << notice;
    for (const std::string& text : c.notNamed) EXPECT_EQ(notice.find(text), std::string::npos) << text;
    EXPECT_NE(notice.find("sudo install -m 644 /opt/rules/70-usb-reader-tool.rules /etc/udev/rules.d/"),
              std::string::npos);
    EXPECT_EQ(notice.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, AccessNotice,
    ::testing::Values(
        NoticeCase{"FeatureReader", {{"/dev/hidraw3", 0x1D57, 0xAC08}}, {"/dev/hidraw3", "1d57:ac08"}, {}},
        NoticeCase{"ReportReadersAmongOthers",
                   {{"/dev/hidraw0", 0x046D, 0xC077}, {"/dev/hidraw1", 0x1189, 0x8890}, {"/dev/hidraw2", 0x134B, 0x0901}},
                   {"/dev/hidraw1", "1189:8890", "/dev/hidraw2", "134b:0901"},
                   {"/dev/hidraw0"}},
        NoticeCase{"OtherDevicesOnly", {{"/dev/hidraw0", 0x046D, 0xC077}}, {}, {}},
        NoticeCase{"IdsUnknown", {{"/dev/hidraw5", 0, 0}}, {}, {}},
        NoticeCase{"NothingDenied", {}, {}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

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

TEST(Packaging, UdevRuleGrantsTheSupportedReadersAndNothingElse) {
    std::istringstream rules(ReadFile("70-usb-reader-tool.rules"));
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
    const std::string metainfo = ReadFile("org.usbreadertool.UsbReaderTool.metainfo.xml");
    const std::regex modalias("<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})\\*</modalias>");
    std::set<std::string> offered;
    for (auto match = std::sregex_iterator(metainfo.begin(), metainfo.end(), modalias); match != std::sregex_iterator();
         ++match)
        offered.insert((*match)[1].str() + ":" + (*match)[2].str());
    EXPECT_EQ(offered, SupportedIds());
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">org.usbreadertool.UsbReaderTool.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(metainfo.find("<binary>usb-reader-tool</binary>"), std::string::npos);

    const std::string desktopEntry = ReadFile("org.usbreadertool.UsbReaderTool.desktop");
    EXPECT_NE(desktopEntry.find("\nExec=usb-reader-tool\n"), std::string::npos);
    EXPECT_NE(desktopEntry.find(std::string("\nIcon=") + desktop::kApplicationId + "\n"), std::string::npos);
}

}  // namespace

// The Linux program's notice about readers the user may not open, on its own and
// on the form, and its packaging files, which must name exactly the readers the
// program supports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/linux/access_notice.h"
#include "app/linux/form_notice.h"
#include "app/linux/qt_program.h"
#include "reader/reader_link.h"
#include "reader/sim/sim_platform.h"
#include "tests/ui/ui_driver.h"

namespace {

using Nodes = std::vector<hid::DeniedInterface>;

// Where the rule is: where udev reads rules, elsewhere on the system, or only in the
// source tree (a program run from its build tree).
enum class Rule { Installed, Elsewhere, InSources };

struct NoticeCase {
    const char* name;
    Nodes denied;
    Rule where;
    std::vector<std::string> named;      // what the notice names
    std::vector<std::string> notNamed;   // what it must not name
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class AccessNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(AccessNotice, NamesTheSupportedReadersTheRuleAndWhatToDo) {
    const NoticeCase& c = GetParam();
    // A rule where udev reads rules is applied; one elsewhere, or in the source tree,
    // is installed first.
    const std::string rule = c.where == Rule::Installed   ? "/usr/lib/udev/rules.d/70-usb-reader-tool.rules"
                             : c.where == Rule::Elsewhere ? "/opt/rules/70-usb-reader-tool.rules"
                                                          : "packaging/linux/70-usb-reader-tool.rules";
    const std::string notice = desktop::AccessNoticeText(c.denied, rule);
    const std::string terminal = desktop::AccessNotice(c.denied, rule, "readerctl");
    if (c.named.empty()) {
        EXPECT_EQ(notice, "");
        EXPECT_EQ(terminal, "");
        return;
    }
    for (const std::string& text : c.named) EXPECT_NE(notice.find(text), std::string::npos) << text << "\n" << notice;
    for (const std::string& text : c.notNamed) EXPECT_EQ(notice.find(text), std::string::npos) << text;
    // Every denied reader is named; the rule, its commands and the word on "uaccess"
    // follow once, however many readers there are.
    const auto count = [&notice](const std::string& text) {
        int found = 0;
        for (auto at = notice.find(text); at != std::string::npos; at = notice.find(text, at + text.size())) ++found;
        return found;
    };
    EXPECT_EQ(count("\n    sudo install -m 644 " + rule + " /etc/udev/rules.d/\n"), c.where == Rule::Installed ? 0 : 1);
    EXPECT_EQ(count("source tree"), c.where == Rule::InSources ? 2 : 0) << notice;
    for (const std::string& text : {"\n    " + rule + "\n",
                                    std::string("\n    sudo udevadm control --reload-rules\n"
                                                "    sudo udevadm trigger --subsystem-match=hidraw\n"),
                                    std::string("udevadm trigger"), std::string("\"uaccess\""),
                                    std::string("a new login may be needed"), std::string("not over ssh")})
        EXPECT_EQ(count(text), 1) << text << "\n" << notice;
    // On a terminal, each paragraph is opened by the program's name; the rule's file
    // name and the commands stay as they are.
    std::istringstream lines(terminal);
    int paragraphs = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("    ")) continue;
        EXPECT_TRUE(line.starts_with("readerctl: ")) << line;
        ++paragraphs;
    }
    EXPECT_EQ(paragraphs, static_cast<int>(c.named.size() / 2) + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, AccessNotice,
    ::testing::Values(
        NoticeCase{"FeatureReader", {{"/dev/hidraw3", 0x1D57, 0xAC08}}, Rule::Elsewhere, {"/dev/hidraw3", "1d57:ac08"}, {}},
        NoticeCase{"FeatureReaderRuleInSources", {{"/dev/hidraw3", 0x1D57, 0xAC08}}, Rule::InSources,
                   {"/dev/hidraw3", "1d57:ac08"}, {}},
        NoticeCase{"ReportReadersAmongOthersRuleInstalled",
                   {{"/dev/hidraw0", 0x046D, 0xC077}, {"/dev/hidraw1", 0x1189, 0x8890}, {"/dev/hidraw2", 0x134B, 0x0901}},
                   Rule::Installed,
                   {"/dev/hidraw1", "1189:8890", "/dev/hidraw2", "134b:0901"},
                   {"/dev/hidraw0"}},
        NoticeCase{"OtherDevicesOnly", {{"/dev/hidraw0", 0x046D, 0xC077}}, Rule::InSources, {}, {}},
        NoticeCase{"IdsUnknown", {{"/dev/hidraw5", 0, 0}}, Rule::Elsewhere, {}, {}},
        NoticeCase{"NothingDenied", {}, Rule::Installed, {}, {}}),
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
    // The rule's file name is not broken by the box's wrapping of a sentence around it.
    EXPECT_NE(boxes[0].text.find("\n    " + rule + "\n"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "USB Reader Tool");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_TRUE(boxes[1].ownedByDialog);
    EXPECT_EQ(boxes[1].text, "No adaptive devices found");
    EXPECT_EQ(firstRun.find(desktop::AccessNotice(denied, rule)), 0u) << firstRun;
    EXPECT_EQ(secondSearch, "");
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.OpenLists(), 0);
}

struct Exit {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string err;
};

// Runs the Linux program with `environment` changed (a value of null removes the
// variable) and its stderr captured.
Exit RunProgram(const std::vector<std::pair<std::string, const char*>>& environment) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        bool changed = false;
        for (const auto& change : environment) changed = changed || entry.starts_with(change.first + "=");
        if (!changed) variables.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (value != nullptr) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : variables) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = USBRT_PROGRAM;
    char* argv[] = {program, nullptr};

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execve(program, argv, envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Exit ran;
    char buffer[512];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) ran.err.append(buffer, got);
    close(pipeFds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// Without a display, or with one that cannot be reached, the program says so and
// ends with status 1, instead of Qt's abort and its advice to reinstall.
TEST(ProgramWithoutDisplay, SaysSoAndExitsWithOne) {
    const std::vector<std::vector<std::pair<std::string, const char*>>> environments = {
        {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}},
        {{"DISPLAY", ":977"}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", "xcb"}},
    };
    for (const auto& environment : environments) {
        const Exit ran = RunProgram(environment);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find("usb-reader-tool: no display is available"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("Reinstalling"), std::string::npos) << ran.err;
    }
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

// The seat's user (uaccess) and the station service's group, and no other device.
TEST(Packaging, UdevRuleGrantsTheSupportedReadersAndNothingElse) {
    std::istringstream rules(ReadFile("linux/70-usb-reader-tool.rules"));
    const std::regex rule(
        R"re(SUBSYSTEM=="hidraw", KERNELS=="0003:([0-9A-F]{4}):([0-9A-F]{4})\.\*", )re"
        R"re(GROUP="readerctl", MODE="0660", TAG\+="uaccess")re");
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

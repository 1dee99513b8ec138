// Scenarios on the kernel's HID stack: virtual readers made with the uhid-reader
// tool (found through PATH, or at $UHID_READER), reached through sysfs and
// hidraw by the reader link, and by the form on the headless window system. They
// need /dev/uhid and a system without other card readers; scripts/test-linux-vm.sh
// runs them in a virtual machine.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "afx/headless/headless_window_system.h"
#include "app/linux/access_notice.h"
#include "protocol/reader_config.h"
#include "reader/linux/linux_platform.h"
#include "reader/linux/tests/virtual_reader.h"
#include "reader/reader_link.h"
#include "resources/resource.h"
#include "tests/soak/operation.h"
#include "text/lang_text.h"
#include "ui/VAVAVARDlg.h"

namespace {

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

class KernelHid : public testing::Test {
protected:
    void SetUp() override {
        hid::SetActivePlatform(&platform_);
        g_nReaderKind = g_nSessionKind = READER_NONE;
        g_nInReportLen = g_nOutReportLen = 0;
        descriptorsBefore_ = OpenDescriptorCount();
    }
    void TearDown() override {
        readers_.clear();
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_) << "descriptors left open";
        hid::SetActivePlatform(nullptr);
    }

    VirtualReader& Plug(const Args& args) {
        readers_.push_back(std::make_unique<VirtualReader>(args));
        VirtualReader& reader = *readers_.back();
        EXPECT_FALSE(reader.node().empty()) << "the virtual reader did not start";
        return reader;
    }

    // Opens the reader of `kind` as an operation does.
    ReaderHandle OpenKind(ReaderKind kind) {
        g_nReaderKind = kind;
        return OpenReader();
    }

    hid::LinuxPlatform platform_;
    std::vector<std::unique_ptr<VirtualReader>> readers_;
    int descriptorsBefore_ = 0;
};

// --- Discovery ------------------------------------------------------------------

struct DiscoveryCase {
    std::string name;
    Args args;
    ReaderKind kind;
    std::string hidDevice;  // how the kernel names the reader's HID device, up to its number
};

class Discovery : public KernelHid, public testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, FindsTheKindOfTheReaderPresent) {
    const std::string node = Plug(GetParam().args).node();
    EXPECT_EQ(FindReader(), GetParam().kind);
    // The udev rule that gives users access knows a reader by this name.
    const std::string link = "/sys/class/hidraw/" + node.substr(node.rfind('/') + 1) + "/device";
    char device[PATH_MAX];
    ASSERT_NE(realpath(link.c_str(), device), nullptr) << link;
    const std::string name = std::string(device).substr(std::string(device).rfind('/') + 1);
    EXPECT_EQ(name.substr(0, GetParam().hidDevice.size()), GetParam().hidDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Discovery,
    testing::Values(
        DiscoveryCase{"Row0FeatureReader", {"--row", "0"}, READER_FEATURE, "0003:1D57:AC08."},
        DiscoveryCase{"Row1ReportReader", {"--row", "1"}, READER_REPORT, "0003:1189:8890."},
        DiscoveryCase{"Row2ReportReader", {"--row", "2"}, READER_REPORT, "0003:134B:0901."},
        DiscoveryCase{"ForeignVendorIgnored", {"--ids", "1234:5678", "--kind", "2"}, READER_NONE, "0003:1234:5678."},
        DiscoveryCase{"IdsOfTwoRowsMatchNothing", {"--ids", "1189:0901", "--kind", "2"}, READER_NONE, "0003:1189:0901."}),
    [](const testing::TestParamInfo<DiscoveryCase>& c) { return c.param.name; });

// A foreign interface and two supported readers of different kinds: discovery takes
// the supported reader listed first (in path order), and each kind's open picks its
// own reader, in its mode, with the report lengths of a report reader.
TEST_F(KernelHid, SeveralInterfacesPresent) {
    struct Present {
        Args args;
        ReaderKind kind;
        std::uint16_t vendorId, productId;
        std::string node;
    };
    std::vector<Present> present = {{{"--ids", "1234:5678", "--kind", "2"}, READER_NONE, 0x1234, 0x5678, {}},
                                    {{"--row", "0"}, READER_FEATURE, 0x1D57, 0xAC08, {}},
                                    {{"--row", "2"}, READER_REPORT, 0x134B, 0x0901, {}}};
    for (Present& p : present) p.node = Plug(p.args).node();
    std::sort(present.begin(), present.end(), [](const Present& a, const Present& b) { return a.node < b.node; });
    const auto first = std::find_if(present.begin(), present.end(),
                                    [](const Present& p) { return p.kind != READER_NONE; });
    EXPECT_EQ(FindReader(), first->kind);

    for (const Present& p : present) {
        if (p.kind == READER_NONE) continue;
        SCOPED_TRACE(p.node);
        g_nInReportLen = g_nOutReportLen = -1;
        const ReaderHandle handle = OpenKind(p.kind);
        ASSERT_NE(handle, hid::kInvalidHandle);
        EXPECT_GT(handle, 2);
        EXPECT_EQ(g_nSessionKind, p.kind);
        std::uint16_t vendorId = 0, productId = 0;
        EXPECT_TRUE(platform_.GetIds(handle, vendorId, productId));
        EXPECT_EQ(vendorId, p.vendorId);
        EXPECT_EQ(productId, p.productId);
        // A report reader's lengths are read afresh; a feature reader's open leaves them.
        EXPECT_EQ(g_nInReportLen, p.kind == READER_REPORT ? 9 : -1);
        EXPECT_EQ(g_nOutReportLen, p.kind == READER_REPORT ? 33 : -1);
        CloseReader(handle);
    }
}

TEST_F(KernelHid, HandlesAreNeverTheStandardStreams) {
    const std::string node = Plug({"--row", "1"}).node();
    const int savedStdin = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    const hid::Handle handle = platform_.Open(node, hid::OpenMode::QueryOnly);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    EXPECT_GT(handle, 2);
    platform_.Close(handle);
}

// --- A user with less than full access to the reader's node -----------------------

struct PermissionCase {
    std::string name;
    const char* row;
    mode_t nodeMode;
    ReaderKind found;     // what discovery finds
    bool configured;      // whether an operation opens the reader and configures it
    bool named;           // whether the platform names the node as denied
    std::uint16_t vendorId, productId;
};

// The outcome of discovery and one operation by an ordinary user, as an exit status
// (see the messages below). The platform is the form program's: the nodes it tells
// of are those its access notice names, each once.
int RunAsOrdinaryUser(const PermissionCase& c, const std::string& node) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    hid::LinuxPlatform hidraw;
    std::vector<hid::DeniedInterface> denied;
    desktop::NoticingPlatform platform(hidraw, [&](const std::vector<hid::DeniedInterface>& untold) {
        denied.insert(denied.end(), untold.begin(), untold.end());
    });
    hid::SetActivePlatform(&platform);
    g_nReaderKind = FindReader();
    if (g_nReaderKind != c.found) return 11;
    const ReaderHandle handle = OpenReader();
    const bool configured = handle != hid::kInvalidHandle && SendConfig(handle, ReaderConfig{}) == kSendDone;
    CloseReader(handle);
    if (configured != c.configured) return 12;
    if (!c.named) return denied.empty() ? 0 : 13;
    if (denied.size() != 1 || denied[0].path != node) return 13;
    return denied[0].vendorId == c.vendorId && denied[0].productId == c.productId ? 0 : 14;
}

class Permission : public KernelHid, public testing::WithParamInterface<PermissionCase> {};

TEST_P(Permission, DecidesWhatAnOrdinaryUserCanDo) {
    const std::string node = Plug({"--row", GetParam().row}).node();
    ASSERT_EQ(chmod(node.c_str(), GetParam().nodeMode), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunAsOrdinaryUser(GetParam(), node));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop privileges, 11: wrong kind found, 12: wrong outcome of "
                                         "the operation, 13: wrong nodes told of, 14: wrong ids";
}

// hidraw serves feature reports on a read-only descriptor, so a feature reader
// needs only read access; a report reader needs read and write access.
INSTANTIATE_TEST_SUITE_P(
    Modes, Permission,
    testing::Values(PermissionCase{"NoAccess", "1", 0600, READER_NONE, false, true, 0x1189, 0x8890},
                    PermissionCase{"FeatureReaderReadOnly", "0", 0644, READER_FEATURE, true, false, 0, 0},
                    PermissionCase{"ReportReaderReadOnly", "2", 0644, READER_REPORT, false, true, 0x134B, 0x0901}),
    [](const testing::TestParamInfo<PermissionCase>& c) { return c.param.name; });

// --- Exchanges, byte for byte at the reader --------------------------------------

struct FeatureExchangeCase {
    std::string name;
    Args readerArgs;
    std::uint8_t result;
    Lines received;
};

class FeatureExchange : public KernelHid, public testing::WithParamInterface<FeatureExchangeCase> {};

TEST_P(FeatureExchange, ReachesTheReaderAsSent) {
    Args args = {"--row", "0"};
    args.insert(args.end(), GetParam().readerArgs.begin(), GetParam().readerArgs.end());
    VirtualReader& reader = Plug(args);
    const ReaderHandle handle = OpenKind(READER_FEATURE);
    ASSERT_NE(handle, hid::kInvalidHandle);

    ReaderConfig config;
    config.nCardNoType = 0x03;
    config.nMode = 1;
    config.nEnter = 1;
    config.bPowerSave = 1;
    config.nSector = 9;  // not carried to a feature reader
    EXPECT_EQ(SendConfig(handle, config), GetParam().result);
    EXPECT_EQ(reader.Receive(GetParam().received.size()), GetParam().received);
    CloseReader(handle);
}

const std::string kCommandLine = "set-feature 00 55 11 06 05 00 00 00 00";
INSTANTIATE_TEST_SUITE_P(
    Answers, FeatureExchange,
    testing::Values(
        FeatureExchangeCase{"Accepted", {}, kSendDone,
                            {kCommandLine, "get-feature 00", "set-feature 00 03 01 01 01 00 00 00 00"}},
        FeatureExchangeCase{"Acknowledged", {"--answer", "0000000002000000"}, kSendAcknowledged,
                            {kCommandLine, "get-feature 00"}},
        FeatureExchangeCase{"Refused", {"--answer", "aaaaaaaaaaaaaaaa"}, kSendFailed,
                            {kCommandLine, "get-feature 00"}},
        FeatureExchangeCase{"NoAnswer", {"--no-answer"}, kSendFailed, {kCommandLine, "get-feature 00"}}),
    [](const testing::TestParamInfo<FeatureExchangeCase>& c) { return c.param.name; });

TEST_F(KernelHid, ReportReaderReceivesThePacketAndAnswers) {
    VirtualReader& reader = Plug({"--row", "1", "--input-reply", "c1c2c3c4c5c6c7c8"});
    const ReaderHandle handle = OpenKind(READER_REPORT);
    ASSERT_NE(handle, hid::kInvalidHandle);

    ReaderConfig config;
    config.nCardNoType = 0x05;
    config.nMode = 1;
    config.nSector = 7;
    for (std::uint8_t i = 0; i < 6; ++i) config.bySectorKey[i] = static_cast<std::uint8_t>(0xA1 + i);
    config.nBlock = 2;
    config.nCardNoAddr = 4;
    EXPECT_EQ(SendConfig(handle, config), kSendDone);
    EXPECT_EQ(reader.Receive(1), Lines{"output 00 01 05 01 00 00 07 a1 a2 a3 a4 a5 a6 02 04 00 00 00"
                                    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"});

    // The device numbers no reports: the input report comes with 0x00 for its id.
    std::uint8_t answer[9] = {};
    EXPECT_TRUE(ReadReport(handle, answer));
    const std::uint8_t expected[9] = {0x00, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
    EXPECT_TRUE(std::equal(std::begin(answer), std::end(answer), std::begin(expected)));
    CloseReader(handle);
}

TEST_F(KernelHid, ReadTimeOutLeavesNothingPending) {
    VirtualReader& reader = Plug({"--row", "2"});
    const ReaderHandle handle = OpenKind(READER_REPORT);
    ASSERT_NE(handle, hid::kInvalidHandle);
    std::uint8_t answer[9] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_FALSE(ReadReport(handle, answer));
    EXPECT_TRUE(std::all_of(std::begin(answer), std::end(answer), [](std::uint8_t b) { return b == 0x5A; }));

    // The handle is still good for the next report.
    const std::uint8_t payload[2] = {0x10, 0x20};
    EXPECT_TRUE(WriteReport(handle, payload, 2));
    const std::string line = reader.NextLine(kPatienceMs);
    EXPECT_EQ(line.substr(0, 18), "output 00 01 10 20");
    CloseReader(handle);
}

// --- Readers that vanish -----------------------------------------------------------

class Unplugged : public KernelHid, public testing::WithParamInterface<const char*> {};

TEST_P(Unplugged, BetweenDiscoveryAndOpen) {
    VirtualReader& reader = Plug({"--row", GetParam()});
    g_nReaderKind = FindReader();
    ASSERT_NE(g_nReaderKind, READER_NONE);
    reader.Unplug();
    EXPECT_EQ(OpenReader(), hid::kInvalidHandle);
}

TEST_P(Unplugged, DuringAnExchange) {
    VirtualReader& reader = Plug({"--row", GetParam()});
    const ReaderKind kind = FindReader();
    const ReaderHandle handle = OpenKind(kind);
    ASSERT_NE(handle, hid::kInvalidHandle);
    const std::uint8_t command[8] = {0x55, 0x11, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(WriteReport(handle, command, 8));

    reader.Unplug();
    std::uint8_t answer[9] = {};
    EXPECT_FALSE(ReadReport(handle, answer));
    EXPECT_FALSE(WriteReport(handle, command, 8));
    CloseReader(handle);
}

INSTANTIATE_TEST_SUITE_P(Rows, Unplugged, testing::Values("0", "1"),
                         [](const testing::TestParamInfo<const char*>& c) { return std::string("Row") + c.param; });

TEST_F(KernelHid, PendingReadEndsWhenUnplugged) {
    VirtualReader& reader = Plug({"--row", "1"});
    const hid::Handle handle = platform_.Open(reader.node(), hid::OpenMode::ReadWriteBounded);
    ASSERT_NE(handle, hid::kInvalidHandle);
    std::uint8_t report[9] = {};
    std::unique_ptr<hid::PendingIo> io = platform_.StartRead(handle, report, sizeof report);
    ASSERT_TRUE(io);
    EXPECT_EQ(platform_.GetLastError(), hid::kErrorIoPending);

    reader.Unplug();
    EXPECT_EQ(io->Wait(kPatienceMs), hid::WaitResult::Completed);
    std::size_t transferred = 99;
    EXPECT_FALSE(io->Succeeded(transferred));
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(platform_.GetLastError(), hid::kErrorDeviceNotConnected);
    platform_.Close(handle);
}

// --- Readers of several interfaces -------------------------------------------------

// A reader as uhid-reader shapes it: the keyboard that types beside the interface
// that takes the configuration, or one interface that is both.
struct ShapeCase {
    std::string name;
    Args args;
    ReaderKind kind;
    std::string serial;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

const ShapeCase kShapes[] = {
    {"Single", {"--row", "2"}, READER_REPORT, "SN-SINGLE"},
    {"FeatureOnKeyboard", {"--shape", "feature-on-keyboard"}, READER_FEATURE, "SN-ON"},
    {"FeatureBesideKeyboardFirst", {"--shape", "feature-beside-keyboard"}, READER_FEATURE, "SN-FB1"},
    {"FeatureBesideKeyboardLast", {"--shape", "feature-beside-keyboard", "--order", "keyboard-last"}, READER_FEATURE,
     "SN-FB2"},
    {"ReportBesideKeyboardFirst", {"--shape", "report-beside-keyboard"}, READER_REPORT, "SN-RB1"},
    {"ReportBesideKeyboardLast", {"--shape", "report-beside-keyboard", "--order", "keyboard-last"}, READER_REPORT,
     "SN-RB2"},
};

Args With(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The hidraw nodes of a virtual reader, in the platform's order (the order of their paths).
std::vector<std::string> NodesOf(const VirtualReader& reader) {
    std::vector<std::string> nodes = {reader.node()};
    if (!reader.keyboardNode().empty() && reader.keyboardNode() != reader.node())
        nodes.push_back(reader.keyboardNode());
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

class Shapes : public KernelHid, public testing::WithParamInterface<ShapeCase> {};

// The reader is listed once, by its configuration interface, with its keyboard, its
// serial and the device its interfaces share; a foreign device of the same shape
// stays out, each of its interfaces skipped. The Linux platform opens a keyboard for
// queries only, as Windows does, and does not take that for a user's lack of access.
TEST_P(Shapes, ListedAsOneReaderByItsConfigurationInterface) {
    const ShapeCase& shape = GetParam();
    VirtualReader& reader = Plug(With(shape.args, {"--uniq", shape.serial}));
    VirtualReader& foreign = Plug(With(shape.args, {"--ids", "1234:5678", "--uniq", "FOREIGN"}));
    ASSERT_FALSE(reader.node().empty());

    const ReaderListing listing = ListReaders();
    ASSERT_TRUE(listing.listed && listing.complete);
    ASSERT_EQ(listing.readers.size(), 1u);
    const Reader& listed = listing.readers[0];
    EXPECT_EQ(listed.kind, shape.kind);
    EXPECT_EQ(listed.path, reader.node());
    EXPECT_EQ(listed.keyboardPath, reader.keyboardNode());
    EXPECT_EQ(listed.serial, shape.serial);
    // The physical path that the interfaces share, without the interface's part.
    EXPECT_EQ(listed.device.rfind("usb-uhid-reader-" + std::to_string(reader.pid()), 0), 0u) << listed.device;
    EXPECT_EQ(listed.device.find("/input"), std::string::npos) << listed.device;
    EXPECT_EQ(listed.access, ReaderAccess::Granted);
    EXPECT_TRUE(listed.configurable);
    EXPECT_EQ(listed.kind == READER_FEATURE ? listed.featureLength : listed.outputLength,
              listed.kind == READER_FEATURE ? kFeatureReportLength : 33);
    std::vector<std::string> paths;
    for (const ReaderInterface& i : listed.interfaces) {
        paths.push_back(i.path);
        EXPECT_EQ(i.keyboard, i.path == reader.keyboardNode()) << i.path;
    }
    EXPECT_EQ(paths, NodesOf(reader));
    std::vector<std::string> skipped;
    for (const SkippedInterface& i : listing.skipped) {
        skipped.push_back(i.path);
        EXPECT_EQ(i.vendorId, 0x1234);
        EXPECT_EQ(i.productId, 0x5678);
    }
    EXPECT_EQ(skipped, NodesOf(foreign));

    for (const VirtualReader* device : {&reader, &foreign})
        for (const std::string& path : NodesOf(*device)) {
            SCOPED_TRACE(path);
            const bool keyboard = path == device->keyboardNode();
            const hid::Handle bounded = platform_.Open(path, hid::OpenMode::ReadWriteBounded);
            EXPECT_EQ(bounded == hid::kInvalidHandle, keyboard);
            if (bounded == hid::kInvalidHandle)
                EXPECT_EQ(platform_.GetLastError(), hid::kErrorAccessDenied);
            else
                platform_.Close(bounded);
            const hid::Handle query = platform_.Open(path, hid::OpenMode::QueryOnly);
            EXPECT_NE(query, hid::kInvalidHandle);
            if (query != hid::kInvalidHandle) platform_.Close(query);
        }
    EXPECT_TRUE(platform_.DeniedInterfaces().empty());
}

INSTANTIATE_TEST_SUITE_P(Readers, Shapes, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<ShapeCase>& c) { return c.param.name; });

// The form on the headless window system, its reader's keyboard listed first or
// last: the walk of Settings passes over the keyboard to the configuration
// interface, which receives the factory configuration, and nothing reaches the
// keyboard.
struct FormCase {
    ShapeCase shape;
    Lines received;
    const char* message = "sys_success";
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.shape.name; }

class FormOnShape : public KernelHid, public testing::WithParamInterface<FormCase> {};

TEST_P(FormOnShape, SettingsReachTheConfigurationInterfaceOnly) {
    VirtualReader& reader = Plug(GetParam().shape.args);
    ASSERT_FALSE(reader.node().empty());
    const Args& args = GetParam().shape.args;
    const bool keyboardLast = std::find(args.begin(), args.end(), "keyboard-last") != args.end();
    // The platform lists the nodes in the order of their paths.
    ASSERT_EQ(reader.keyboardNode() > reader.node(), keyboardLast)
        << "the keyboard is not listed " << (keyboardLast ? "last" : "first");

    afx::headless::WindowSystem ws;
    afx::SetActiveWindowSystem(&ws);
    {
        CVAVAVARDlg dlg;
        ws.modalSession = [&](HWND dialog) {
            ws.SendMessage(ws.GetDlgItem(dialog, IDC_BTN_SET_CONFIG), BM_CLICK, 0, 0);
        };
        dlg.DoModal();
    }
    afx::SetActiveWindowSystem(nullptr);
    EXPECT_EQ(g_nReaderKind, GetParam().shape.kind);
    ASSERT_EQ(ws.messageBoxes.size(), 1u);
    EXPECT_EQ(ws.messageBoxes[0].text, LangText(GetParam().message).str());

    const Lines received = reader.Receive(GetParam().received.size());
    EXPECT_EQ(received.size(), GetParam().received.size()) << testing::PrintToString(received);
    for (std::size_t i = 0; i < std::min(received.size(), GetParam().received.size()); ++i)
        EXPECT_EQ(received[i].substr(0, GetParam().received[i].size()), GetParam().received[i]);
    EXPECT_EQ(reader.KeyboardLines(), Lines{});
}

// The factory configuration: format 4, zero padding, Enter, no power saving, sector 2.
const Lines kFactoryFeatureExchange = {kCommandLine, "get-feature 00", "set-feature 00 04 01 01 00 00 00 00 00"};
std::string FormCaseName(const testing::TestParamInfo<FormCase>& c) { return c.param.shape.name; }

// A feature reader's keyboard opens for queries, and declares no feature report:
// the walk passes over it as over a report reader's keyboard, which refuses the
// read/write open.
INSTANTIATE_TEST_SUITE_P(KeyboardFirst, FormOnShape,
                         testing::Values(FormCase{kShapes[1], kFactoryFeatureExchange},
                                         FormCase{kShapes[2], kFactoryFeatureExchange},
                                         FormCase{kShapes[4], {"output 00 01 04 01 01 00 02 00"}}),
                         FormCaseName);
// A report reader whose output report is too short for the packet has no interface
// that can take the configuration: the walk passes over both, and the reader is
// not opened.
INSTANTIATE_TEST_SUITE_P(
    OutputTooShort, FormOnShape,
    testing::Values(FormCase{{"KeyboardFirst", {"--shape", "report-beside-keyboard", "--short-output"}, READER_REPORT,
                              "SN-SHORT"},
                             {},
                             "sys_open_failed"}),
    FormCaseName);
INSTANTIATE_TEST_SUITE_P(KeyboardLast, FormOnShape,
                         testing::Values(FormCase{kShapes[3], kFactoryFeatureExchange},
                                         FormCase{kShapes[5], {"output 00 01 04 01 01 00 02 00"}}),
                         FormCaseName);

// What a reader's keyboard types comes in on its node as a boot keyboard's reports.
TEST_F(KernelHid, ReaderKeyboardTypes) {
    VirtualReader& reader = Plug({"--shape", "report-beside-keyboard"});
    const hid::Handle keyboard = platform_.Open(reader.keyboardNode(), hid::OpenMode::QueryOnly);
    ASSERT_NE(keyboard, hid::kInvalidHandle);
    ASSERT_TRUE(reader.Type("a1B\n"));
    // Key down, then every key up, for each character: modifiers, reserved, keys.
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x00, 0x00, 0x00, 0x1E, 0, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x00, 0x02, 0x00, 0x05, 0, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x00, 0x00, 0x00, 0x28, 0, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const std::vector<std::uint8_t>& report : expected) {
        std::vector<std::uint8_t> got(report.size(), 0xEE);
        std::unique_ptr<hid::PendingIo> io = platform_.StartRead(keyboard, got.data(), got.size());
        ASSERT_TRUE(io);
        if (io->Wait(kPatienceMs) != hid::WaitResult::Completed) {
            io->Cancel();
            ADD_FAILURE() << "the keyboard typed nothing more";
            break;
        }
        std::size_t transferred = 0;
        EXPECT_TRUE(io->Succeeded(transferred));
        EXPECT_EQ(transferred, report.size());
        EXPECT_EQ(got, report);
    }
    platform_.Close(keyboard);
    EXPECT_EQ(reader.Drain(), Lines{});
    EXPECT_EQ(reader.KeyboardLines(), Lines{});
}

// --- A soak ----------------------------------------------------------------------

// A few hundred whole operations under the faults a virtual reader can produce: no
// answer, and an unplug before the open or in mid-exchange (after the open, or
// between the packet and the answer on the report path). After every operation
// the process holds exactly the descriptors it held before it.
TEST_F(KernelHid, SoakLeavesNoDescriptorOpen) {
    enum Unplug { kStaysPlugged, kBeforeOpen, kAfterOpen, kBeforeRead };
    struct Phase {
        const char* name;
        Args args;
        int operations;
        Unplug unplug;
        soak::Outcome expected;
    };
    const Phase phases[] = {
        {"feature reader answers", {"--row", "0"}, 120, kStaysPlugged, soak::kSent},
        {"report reader answers", {"--row", "1", "--input-reply", "0102030405060708"}, 120, kStaysPlugged,
         soak::kSent},
        {"report reader gives no answer", {"--row", "2"}, 6, kStaysPlugged, soak::kReadFailed},
        {"feature reader gives no answer", {"--row", "0", "--no-answer"}, 2, kStaysPlugged, soak::kSendFailed},
        {"feature reader unplugged before open", {"--row", "0"}, 6, kBeforeOpen, soak::kOpenFailed},
        {"report reader unplugged before open", {"--row", "1"}, 6, kBeforeOpen, soak::kOpenFailed},
        {"feature reader unplugged after open", {"--row", "0"}, 6, kAfterOpen, soak::kSendFailed},
        {"report reader unplugged after open", {"--row", "1"}, 6, kAfterOpen, soak::kSendFailed},
        {"report reader unplugged before the answer", {"--row", "2"}, 6, kBeforeRead, soak::kReadFailed},
    };
    const double residentStart = soak::ResidentMiB();
    int operations = 0, mostLeft = 0;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        soak::OutcomeCounts outcomes{};
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<VirtualReader> reader;
        int before = OpenDescriptorCount();
        for (int i = 0; i < phase.operations; ++i, ++operations) {
            // An unplugged reader is plugged afresh for the next operation.
            if (!reader) {
                reader = std::make_unique<VirtualReader>(phase.args);
                ASSERT_FALSE(reader->node().empty()) << "the virtual reader did not start";
                if (phase.unplug == kStaysPlugged) before = OpenDescriptorCount();
            }
            const auto unplug = [&reader] { reader->Unplug(); };
            soak::Interruptions at;
            if (phase.unplug == kBeforeOpen) at.beforeOpen = unplug;
            if (phase.unplug == kAfterOpen) at.beforeSend = unplug;
            if (phase.unplug == kBeforeRead) at.beforeRead = unplug;
            ReaderConfig config;
            config.nCardNoType = static_cast<std::uint8_t>(i % 15);
            const soak::Outcome outcome = soak::RunOperation(config, at);
            ++outcomes[outcome];
            EXPECT_EQ(outcome, phase.expected) << "operation " << i << ": " << soak::kOutcomeNames[outcome];
            if (phase.unplug != kStaysPlugged) reader.reset();
            const int left = OpenDescriptorCount() - before;
            mostLeft = std::max(mostLeft, left);
            ASSERT_EQ(left, 0) << "operation " << i << " left descriptors open";
            if (phase.unplug == kStaysPlugged) reader->Drain(1);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("soak: %-42s %4d operations, %s (%.1f ms each)\n", phase.name, phase.operations,
                    soak::Summary(outcomes).c_str(), seconds * 1000 / phase.operations);
    }
    std::printf("soak: %d operations, descriptors left open after an operation: at most %d, resident memory "
                "%.2f MiB at start, %.2f MiB at end\n",
                operations, mostLeft, residentStart, soak::ResidentMiB());
}

}  // namespace

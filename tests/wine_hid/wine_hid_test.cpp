// The Windows programs on a real HID stack: virtual readers made with uhid-reader
// (found through PATH, or at $UHID_READER) reach TEVO.exe and readerctl.exe through
// wine's HID bus, SETUPAPI, HID.DLL and overlapped I/O, and what each reader
// received is compared byte for byte. The programs are the Windows build this
// program sits in (its unix/ folder); they run under the wine of $USBRT_WINE (wine
// by default) in the wine session of the caller, and hid_stack_driver.exe does what
// a user does with the form. They need /dev/uhid, root, a udev daemon (through which
// wine's bus hears of readers plugged in) and a wine prefix whose HID bus takes the
// hidraw nodes; scripts/test-windows-i686.sh runs them in its guest, on the i686
// build under wine and on the x86_64 build under wine64.
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader/linux/tests/child_program.h"
#include "reader/linux/tests/virtual_reader.h"

namespace {

using Json = nlohmann::json;

// The Windows build: the folder above this program's own.
std::string BuildFolder() {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    for (int up = 0; up < 2; ++up) path.erase(path.find_last_of('/'));
    return path;
}

// What wine names a path of this system: its drive Z: is the root.
std::string WindowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Ran {
    int code;
    std::string out, err;
    Lines lines() const { return SplitLines(out); }
};

// A program of the Windows build under wine, started.
std::unique_ptr<ChildProgram> StartWindowsProgram(const std::string& program, const Args& args) {
    const char* wine = std::getenv("USBRT_WINE");
    Args command = {wine != nullptr ? wine : "wine", BuildFolder() + "/" + program};
    command.insert(command.end(), args.begin(), args.end());
    return std::make_unique<ChildProgram>(command);
}

// Each run is bounded by the driver's own patience (5 minutes a step) and more.
constexpr int kRunMs = 12 * 60 * 1000;

Ran RunWindowsProgram(const std::string& program, const Args& args) {
    const std::unique_ptr<ChildProgram> run = StartWindowsProgram(program, args);
    const int code = run->Wait(kRunMs);
    return {code, run->out(), run->err()};
}

const std::string kDriver = "tests/windows/hid_stack_driver.exe";

// A report reader's output report as uhid-reader logs it: the report id, the byte
// 01, the configuration's first bytes as given, zeros to its 33 bytes.
std::string Output(const std::string& configuration) {
    std::string line = "output 00 01 " + configuration;
    const std::size_t bytes = 2 + (configuration.size() + 1) / 3;
    for (std::size_t i = bytes; i < 33; ++i) line += " 00";
    return line;
}
const std::string kCommand = "set-feature 00 55 11 06 05 00 00 00 00";
// A feature reader's exchange that ends with the configuration's eight bytes.
Lines FeatureExchange(const std::string& configuration) {
    return {kCommand, "get-feature 00", "set-feature 00 " + configuration};
}

// A virtual reader (unplugged when the scenario ends), and the ids of its
// interfaces as the stack lists them.
struct Plugged {
    std::unique_ptr<VirtualReader> reader;
    Args ids;
};

// A program of this system, run to its end; its exit code.
int RunHere(const Args& command) {
    ChildProgram run(command);
    return run.Wait(kRunMs);
}

class WineHid : public testing::Test {
protected:
    // Each scenario starts with a wine server of its own, whose HID bus knows only
    // the devices present. A bus that has seen readers come and go may keep a
    // reader that is gone (readers unplugged together), or lose one plugged in at
    // the node of one just gone: it tells devices by their nodes, which the kernel
    // hands on at once, and the udev daemon may pass on the events of two devices
    // in either order.
    void SetUp() override {
        EXPECT_EQ(RunHere({"udevadm", "settle"}), 0);
        RunHere({"wineserver", "-k"});
        EXPECT_EQ(RunHere({"wineserver", "-w"}), 0);
        EXPECT_EQ(RunHere({"wineserver", "-p"}), 0);
    }

    // Makes a reader of `interfaces` interfaces with the ids `id`.
    VirtualReader& Plug(const Args& args, const std::string& id, int interfaces = 1) {
        plugged_.push_back({std::make_unique<VirtualReader>(args), Args(interfaces, id)});
        EXPECT_FALSE(plugged_.back().reader->node().empty()) << "the virtual reader did not start";
        return *plugged_.back().reader;
    }

    // Waits until the stack presents every interface plugged, and no other of their
    // makers; the interfaces listed, "vvvv:pppp PATH" each, in the stack's order.
    Lines Present() {
        Args args = {"present"};
        for (const Plugged& p : plugged_) args.insert(args.end(), p.ids.begin(), p.ids.end());
        const Ran present = RunWindowsProgram(kDriver, args);
        EXPECT_EQ(present.code, 0) << present.out << present.err;
        Lines listed;
        for (const std::string& line : present.lines())
            if (line.rfind("interface ", 0) == 0) listed.push_back(line.substr(10));
        return listed;
    }

    // TEVO.exe started as a user starts it, the steps done in its form: what the
    // user saw, a line each (hid_stack_driver.exe's form command).
    Lines Form(const Args& steps = {}) {
        Args args = {"form", WindowsPath(BuildFolder() + "/app/win32/TEVO.exe")};
        if (!steps.empty()) {
            args.push_back("--");
            args.insert(args.end(), steps.begin(), steps.end());
        }
        const Ran form = RunWindowsProgram(kDriver, args);
        EXPECT_EQ(form.code, 0) << form.out << form.err;
        return form.lines();
    }

    Ran Readerctl(const Args& args) { return RunWindowsProgram("app/readerctl/readerctl.exe", args); }

    std::vector<Plugged> plugged_;
};

// --- The form ------------------------------------------------------------------------

struct FormCase {
    const char* name;
    Args reader;
    const char* id;
    Lines settings;  // what the reader receives for format 5 (8H10D) and the form's other defaults
    Lines restore;   // and for the factory configuration
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormOnWine : public WineHid, public testing::WithParamInterface<FormCase> {};

// The shipped program finds the reader, shows its form, and each button's
// configuration reaches the reader as the reader's kind takes it.
TEST_P(FormOnWine, SettingsAndRestoreDefaultsReachTheReader) {
    VirtualReader& reader = Plug(GetParam().reader, GetParam().id);
    Present();
    EXPECT_EQ(Form({"format", "5", "settings", "restore"}),
              (Lines{"form USB Reader Tool", "format 5", "message Send success!", "message Send success!", "exit 0"}));
    Lines expected = GetParam().settings;
    expected.insert(expected.end(), GetParam().restore.begin(), GetParam().restore.end());
    EXPECT_EQ(reader.Receive(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, FormOnWine,
    testing::Values(FormCase{"Feature", {"--row", "0"}, "1d57:ac08", FeatureExchange("05 01 01 00 00 00 00 00"),
                             FeatureExchange("04 01 01 00 00 00 00 00")},
                    FormCase{"Report", {"--row", "1"}, "1189:8890", {Output("05 01 01 00 02")},
                             {Output("04 01 01 00 02")}},
                    FormCase{"OtherReport", {"--row", "2"}, "134b:0901", {Output("05 01 01 00 02")},
                             {Output("04 01 01 00 02")}}),
    [](const testing::TestParamInfo<FormCase>& c) { return c.param.name; });

// A report reader whose output report is too short for the packet, its keyboard
// beside it: neither interface can take the configuration, the walk passes over
// both, and the user is told that the reader could not be opened.
TEST_F(WineHid, AReaderWhoseOutputReportIsTooShortIsNotOpened) {
    VirtualReader& reader = Plug({"--shape", "report-beside-keyboard", "--short-output"}, "1189:8890", 2);
    Present();
    EXPECT_EQ(Form({"settings"}), (Lines{"form USB Reader Tool", "message Open device failed!", "exit 0"}));
    EXPECT_EQ(reader.Drain(), Lines{});
    EXPECT_EQ(reader.KeyboardLines(), Lines{});
    const Ran list = Readerctl({"list", "--json"});
    EXPECT_EQ(Json::parse(list.out)["readers"][0]["access"], "unusable") << list.out;
}

// A feature reader that refuses the command, or never answers it: the configuration
// is not sent, and the user is told.
class FailingFeatureReader : public WineHid, public testing::WithParamInterface<Args> {};

TEST_P(FailingFeatureReader, IsToldAsASendThatFailed) {
    VirtualReader& reader = Plug(GetParam(), "1d57:ac08");
    Present();
    EXPECT_EQ(Form({"settings"}), (Lines{"form USB Reader Tool", "message Send failed!", "exit 0"}));
    EXPECT_EQ(reader.Receive(2), (Lines{kCommand, "get-feature 00"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, FailingFeatureReader,
                         testing::Values(Args{"--row", "0", "--answer", "AAAAAAAAAAAAAAAA"},
                                         Args{"--row", "0", "--no-answer"}),
                         [](const testing::TestParamInfo<Args>& c) {
                             return std::string(c.param.back() == "--no-answer" ? "Silent" : "Refusing");
                         });

// No supported reader: the message alone, and no form; a foreign device is no reader.
TEST_F(WineHid, WithoutAReaderOnlyTheMessageShows) {
    const Lines noReader = {"message No adaptive devices found", "exit 0"};
    EXPECT_EQ(Form(), noReader);
    VirtualReader& foreign = Plug({"--ids", "1234:5678", "--kind", "2"}, "1234:5678");
    Present();
    EXPECT_EQ(Form({"settings"}), noReader);
    EXPECT_EQ(foreign.Drain(), Lines{});
}

// --- The walk's precedence -------------------------------------------------------------

// A foreign device listed first, then two supported readers of either kind: the
// first supported interface that the stack lists decides the kind, Settings reaches
// that reader, and nothing reaches the others.
TEST_F(WineHid, TheFirstSupportedInterfaceListedDecides) {
    // The stack lists its interfaces in the order of their paths, which begin with
    // the ids: 1111:2222 comes before the readers' ids.
    VirtualReader& foreign = Plug({"--ids", "1111:2222", "--kind", "2"}, "1111:2222");
    VirtualReader& feature = Plug({"--row", "0"}, "1d57:ac08");
    VirtualReader& report = Plug({"--row", "1"}, "1189:8890");
    const Lines listed = Present();
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(listed.front().substr(0, 9), "1111:2222") << testing::PrintToString(listed);
    const auto first = std::find_if(listed.begin(), listed.end(), [](const std::string& line) {
        return line.rfind("1d57:ac08", 0) == 0 || line.rfind("1189:8890", 0) == 0;
    });
    ASSERT_NE(first, listed.end());
    const bool reportFirst = first->rfind("1189:8890", 0) == 0;

    EXPECT_EQ(Form({"settings"}), (Lines{"form USB Reader Tool", "message Send success!", "exit 0"}));
    VirtualReader& chosen = reportFirst ? report : feature;
    VirtualReader& other = reportFirst ? feature : report;
    EXPECT_EQ(chosen.Receive(reportFirst ? 1 : 3),
              reportFirst ? Lines{Output("04 01 01 00 02")} : FeatureExchange("04 01 01 00 00 00 00 00"));
    EXPECT_EQ(other.Drain(), Lines{});
    EXPECT_EQ(foreign.Drain(), Lines{});
}

// Readers of two interfaces, their keyboard made first or last. The form's walk
// opens, for a report reader, the first interface with the reader's ids that admits
// reading and writing, and for a feature reader the first that opens for queries,
// and passes over one that can never take the configuration: a keyboard declares
// no feature report, and its output report (which wine's stack, unlike Windows,
// lets a read/write open reach) is too short for the packet. The configuration
// interface receives the configuration, the keyboard nothing.
struct ShapeCase {
    const char* name;
    Args reader;
    const char* id;
    int interfaces;
    Lines received;    // by the configuration interface, of the factory configuration
    Lines configured;  // and of format 5 (8H10D) with the other settings' factory values
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeOnWine : public WineHid, public testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeOnWine, TheFormsWalkOnWinesStack) {
    const ShapeCase& shape = GetParam();
    VirtualReader& reader = Plug(shape.reader, shape.id, shape.interfaces);
    Present();
    EXPECT_EQ(Form({"restore"}), (Lines{"form USB Reader Tool", "message Send success!", "exit 0"}));
    EXPECT_EQ(reader.Receive(shape.received.size()), shape.received);
    EXPECT_EQ(reader.KeyboardLines(), Lines{});
}

const Args kKeyboardLast = {"--order", "keyboard-last"};
Args With(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
const Args kFeatureBeside = {"--shape", "feature-beside-keyboard"};
const Args kReportBeside = {"--shape", "report-beside-keyboard"};

const Lines kFeatureFactory = FeatureExchange("04 01 01 00 00 00 00 00");
const Lines kFeatureConfigured = FeatureExchange("05 01 01 00 00 00 00 00");
const ShapeCase kShapes[] = {
    {"FeatureOnKeyboard", {"--shape", "feature-on-keyboard"}, "1d57:ac08", 1, kFeatureFactory, kFeatureConfigured},
    {"FeatureBesideKeyboardFirst", kFeatureBeside, "1d57:ac08", 2, kFeatureFactory, kFeatureConfigured},
    {"FeatureBesideKeyboardLast", With(kFeatureBeside, kKeyboardLast), "1d57:ac08", 2, kFeatureFactory,
     kFeatureConfigured},
    {"ReportBesideKeyboardFirst", kReportBeside, "1189:8890", 2, {Output("04 01 01 00 02")}, {Output("05 01 01 00 02")}},
    {"ReportBesideKeyboardLast", With(kReportBeside, kKeyboardLast), "1189:8890", 2, {Output("04 01 01 00 02")},
     {Output("05 01 01 00 02")}},
};
std::string ShapeName(const testing::TestParamInfo<ShapeCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeOnWine, testing::ValuesIn(kShapes), ShapeName);

// readerctl.exe on each shape: list tells the reader once, by its configuration
// interface, with its keyboard beside it; set --all, and set --device naming the
// keyboard, reach the configuration interface alone; and a watch configures the
// reader plugged in while it runs, once.
class ReaderctlOnShape : public WineHid, public testing::WithParamInterface<ShapeCase> {};

TEST_P(ReaderctlOnShape, TakesTheReaderOnceThroughItsConfigurationInterface) {
    const ShapeCase& shape = GetParam();
    const Args settings = {"--format", "8H10D", "--json"};
    {
        VirtualReader& reader = Plug(shape.reader, shape.id, shape.interfaces);
        Present();
        const Ran list = Readerctl({"list", "--json"});
        ASSERT_EQ(list.code, 0) << list.out << list.err;
        const Json listed = Json::parse(list.out)["readers"];
        ASSERT_EQ(listed.size(), 1u) << list.out;
        EXPECT_EQ(listed[0]["access"], "ok");
        ASSERT_TRUE(listed[0]["keyboard"].is_string()) << list.out;
        EXPECT_EQ(listed[0]["keyboard"] == listed[0]["path"], shape.interfaces == 1) << list.out;

        for (const Args& which : {Args{"--all"}, Args{"--device", listed[0]["keyboard"].get<std::string>()}}) {
            Args args = {"set"};
            args.insert(args.end(), which.begin(), which.end());
            args.insert(args.end(), settings.begin(), settings.end());
            const Ran set = Readerctl(args);
            ASSERT_EQ(set.code, 0) << set.out << set.err;
            EXPECT_EQ(Json::parse(set.out)["results"][0]["path"], listed[0]["path"]) << set.out;
            EXPECT_EQ(reader.Receive(shape.configured.size()), shape.configured);
            EXPECT_EQ(reader.KeyboardLines(), Lines{});
        }
        plugged_.clear();  // unplugged
    }
    SetUp();  // a wine server that has not met the reader
    Args watchArgs = {"watch", "--count", "1"};
    watchArgs.insert(watchArgs.end(), settings.begin(), settings.end());
    const std::unique_ptr<ChildProgram> watch = StartWindowsProgram("app/readerctl/readerctl.exe", watchArgs);
    ASSERT_TRUE(watch->SaysWithin("waiting for readers", kRunMs)) << watch->err();
    VirtualReader& again = Plug(shape.reader, shape.id, shape.interfaces);
    EXPECT_EQ(again.Receive(shape.configured.size()), shape.configured);
    ASSERT_EQ(watch->Wait(kRunMs), 0) << watch->out() << watch->err();
    const Lines lines = SplitLines(watch->out());
    ASSERT_EQ(lines.size(), 2u) << watch->out();
    EXPECT_EQ(Json::parse(lines[0])["result"], "configured") << lines[0];
    EXPECT_EQ(again.KeyboardLines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReaderctlOnShape, testing::ValuesIn(kShapes), ShapeName);

// --- readerctl.exe ----------------------------------------------------------------------

// list tells each reader once, by the interface that takes the configuration, with
// its keyboard; set --all configures every reader as its kind takes it; the foreign
// device and the keyboard receive nothing.
TEST_F(WineHid, ReaderctlListsAndConfiguresEveryReader) {
    VirtualReader& foreign = Plug({"--ids", "1234:5678", "--kind", "2"}, "1234:5678");
    VirtualReader& feature = Plug({"--row", "0", "--uniq", "SN-FEATURE"}, "1d57:ac08");
    VirtualReader& report = Plug({"--shape", "report-beside-keyboard", "--uniq", "SN-REPORT"}, "1189:8890", 2);
    Present();

    const Ran list = Readerctl({"list", "--json"});
    ASSERT_EQ(list.code, 0) << list.out << list.err;
    const Json listed = Json::parse(list.out);
    ASSERT_EQ(listed["readers"].size(), 2u) << list.out;
    std::set<std::string> serials;
    for (const Json& r : listed["readers"]) {
        SCOPED_TRACE(r.dump());
        serials.insert(r["serial"].get<std::string>());
        EXPECT_EQ(r["access"], "ok");
        const bool isReport = r["serial"] == "SN-REPORT";
        EXPECT_EQ(r["reportLengths"], isReport ? Json::parse(R"({"input": 9, "output": 33})")
                                               : Json::parse(R"({"feature": 9})"));
        // The keyboard interface of the report reader is told beside it.
        EXPECT_EQ(r["keyboard"].is_string(), isReport);
        if (isReport) {
            EXPECT_NE(r["keyboard"], r["path"]);
        }
    }
    EXPECT_EQ(serials, (std::set<std::string>{"SN-FEATURE", "SN-REPORT"}));

    const Ran set = Readerctl({"set", "--all", "--format", "8H10D", "--enter", "off", "--json"});
    ASSERT_EQ(set.code, 0) << set.out << set.err;
    EXPECT_EQ(Json::parse(set.out)["summary"], Json::parse(R"({"succeeded": 2, "failed": 0})")) << set.out;
    EXPECT_EQ(feature.Receive(3), FeatureExchange("05 01 00 00 00 00 00 00"));
    EXPECT_EQ(report.Receive(1), Lines{Output("05 01 00 00 02")});
    EXPECT_EQ(report.KeyboardLines(), Lines{});
    EXPECT_EQ(foreign.Drain(), Lines{});
}

// watch configures each reader as it is plugged in while the watch runs (the
// stack's device-interface arrivals), and ends after --count readers.
TEST_F(WineHid, ReaderctlWatchConfiguresReadersPluggedInWhileItRuns) {
    const std::unique_ptr<ChildProgram> watch =
        StartWindowsProgram("app/readerctl/readerctl.exe", {"watch", "--count", "2", "--format", "8H10D", "--json"});
    ASSERT_TRUE(watch->SaysWithin("waiting for readers", kRunMs)) << watch->err();
    VirtualReader& feature = Plug({"--row", "0"}, "1d57:ac08");
    EXPECT_EQ(feature.Receive(3), FeatureExchange("05 01 01 00 00 00 00 00"));
    VirtualReader& report = Plug({"--shape", "report-beside-keyboard"}, "1189:8890", 2);
    EXPECT_EQ(report.Receive(1), Lines{Output("05 01 01 00 02")});
    ASSERT_EQ(watch->Wait(kRunMs), 0) << watch->out() << watch->err();
    const Lines lines = SplitLines(watch->out());
    ASSERT_EQ(lines.size(), 3u) << watch->out();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Json::parse(lines[i])["result"], "configured") << lines[i];
    EXPECT_EQ(Json::parse(lines[2])["summary"], Json::parse(R"({"succeeded": 2, "failed": 0})"));
    EXPECT_EQ(report.KeyboardLines(), Lines{});
}

}  // namespace

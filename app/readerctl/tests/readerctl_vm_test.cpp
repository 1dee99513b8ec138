// readerctl on the kernel's HID stack: the program (found through PATH, or at
// $READERCTL) run as a user runs it, against virtual readers on uhid. They need
// /dev/uhid, root and a system without other HID devices; scripts/test-linux-vm.sh
// runs them in a virtual machine. There is no udev daemon at first, and `watch`
// listens to the kernel's events (READERCTL_UEVENTS=kernel); ReaderctlUnderUdev runs
// after the script has started one with the package's rule.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "reader/linux/linux_arrivals.h"
#include "reader/linux/tests/child_program.h"
#include "reader/linux/tests/virtual_reader.h"

namespace {

using Json = nlohmann::json;

// Which uevents `watch` listens to: the kernel's, or those it takes by itself
// (udev's, when a udev daemon runs).
enum class Uevents { Kernel, Default };

// One run of readerctl, its output in files until it has ended.
class Tool : public ChildProgram {
public:
    // Starts readerctl with `args`; as the unprivileged user nobody when `asNobody`.
    Tool(const Args& args, bool asNobody = false, Uevents uevents = Uevents::Kernel)
        : ChildProgram(Command(args),
                       [=] {
                           if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(120);
                           if (uevents == Uevents::Kernel) setenv("READERCTL_UEVENTS", "kernel", 1);
                       }),
          json_(std::find(args.begin(), args.end(), "--json") != args.end()),
          lines_(std::find(args.begin(), args.end(), "watch") != args.end()) {}

    // The exit code, waiting at most `ms` (then -1, and the program is killed).
    int Wait(int ms = 4 * kPatienceMs) {
        const int code = ChildProgram::Wait(ms);
        if (code >= 0 && !shown_) ShowJson();
        return code;
    }

private:
    static Args Command(const Args& args) {
        const char* tool = std::getenv("READERCTL");
        Args command{tool != nullptr ? tool : "readerctl"};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    // A JSON output goes to the console too, a document a line after a marker, for
    // scripts/test-linux-vm.sh to validate against the schema on the host.
    void ShowJson() {
        shown_ = true;
        if (!json_) return;
        std::string text = out();
        if (!lines_) std::replace(text.begin(), text.end(), '\n', ' ');  // the one document, on one line
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            if (line.find_first_not_of(' ') != std::string::npos) std::printf("USBRT-JSON %s\n", line.c_str());
        std::fflush(stdout);
    }

    const bool json_;
    const bool lines_;
    bool shown_ = false;
};

struct Ran {
    int code;
    std::string out, err;
};
Ran RunTool(const Args& args, bool asNobody = false) {
    Tool tool(args, asNobody);
    const int code = tool.Wait();
    return {code, tool.out(), tool.err()};
}

class ReaderctlOnKernel : public testing::Test {
protected:
    VirtualReader& Plug(const Args& args) {
        readers_.push_back(std::make_unique<VirtualReader>(args));
        EXPECT_FALSE(readers_.back()->node().empty()) << "the virtual reader did not start";
        return *readers_.back();
    }
    std::vector<std::unique_ptr<VirtualReader>> readers_;
};

// The documents of JSON Lines, one a line.
std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(Json::parse(line));
    return lines;
}

// That a watch's output tells of the readers of `nodes` configured, in that order,
// and then of its summary.
void ExpectConfiguredInOrder(const std::string& out, const std::vector<std::string>& nodes) {
    const std::vector<Json> lines = JsonLines(out);
    ASSERT_EQ(lines.size(), nodes.size() + 1) << out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(lines[i]["path"], nodes[i]);
        EXPECT_EQ(lines[i]["result"], "configured");
    }
    EXPECT_EQ(lines.back()["summary"], Json({{"succeeded", nodes.size()}, {"failed", 0}}));
}

// How uhid-reader prints what readerctl --dry-run shows.
std::string AsReaderEvent(const Json& report) {
    const std::string type = report["type"];
    const std::string prefix = type == "feature-report" ? "set-feature " : type == "feature-request" ? "get-feature "
                                                                                                    : "output ";
    return prefix + report["bytes"].get<std::string>();
}

TEST_F(ReaderctlOnKernel, ListNamesTheThreeRowsAndSkipsTheForeignDevice) {
    const std::string feature = Plug({"--row", "0"}).node();
    const std::string row1 = Plug({"--row", "1"}).node();
    const std::string row2 = Plug({"--row", "2"}).node();
    Plug({"--ids", "1234:5678", "--kind", "2"});
    const Ran ran = RunTool({"list", "--json"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const Json doc = Json::parse(ran.out);
    EXPECT_EQ(doc["otherInterfaces"], 1);
    ASSERT_EQ(doc["readers"].size(), 3u);
    for (const Json& reader : doc["readers"]) {
        SCOPED_TRACE(reader.dump());
        EXPECT_EQ(reader["access"], "ok");
        if (reader["path"] == feature) {
            EXPECT_EQ(reader["vendorId"].get<std::string>() + ":" + reader["productId"].get<std::string>(), "1d57:ac08");
            EXPECT_EQ(reader["reportLengths"], Json::parse(R"({"feature": 9})"));
        } else {
            EXPECT_TRUE(reader["path"] == row1 || reader["path"] == row2);
            EXPECT_EQ(reader["productId"], reader["path"] == row1 ? "8890" : "0901");
            EXPECT_EQ(reader["reportLengths"], Json::parse(R"({"input": 9, "output": 33})"));
        }
    }
    const Ran text = RunTool({"list"});
    EXPECT_NE(text.out.find("3 supported readers, 1 other HID interface skipped"), std::string::npos) << text.out;
}

TEST_F(ReaderctlOnKernel, SetAllReachesEachReaderAsTheDryRunShowed) {
    std::vector<VirtualReader*> readers = {&Plug({"--row", "0"}), &Plug({"--row", "1"}), &Plug({"--row", "2"})};
    const Args settings = {"set", "--all", "--format", "8H10D", "--enter", "off", "--json"};
    Args dry = settings;
    dry.push_back("--dry-run");
    const Ran shown = RunTool(dry);
    ASSERT_EQ(shown.code, 0) << shown.err;
    for (VirtualReader* reader : readers) EXPECT_EQ(reader->Drain(), Lines{}) << "the dry run sent something";

    const Ran ran = RunTool(settings);
    ASSERT_EQ(ran.code, 0) << ran.err;
    const Json done = Json::parse(ran.out);
    EXPECT_EQ(done["summary"], Json::parse(R"({"succeeded": 3, "failed": 0})"));
    for (const Json& result : done["results"]) EXPECT_EQ(result["result"], "configured");

    const Json dryRun = Json::parse(shown.out);
    for (VirtualReader* reader : readers) {
        SCOPED_TRACE(reader->node());
        Lines predicted;
        for (const Json& result : dryRun["results"])
            if (result["path"] == reader->node())
                for (const Json& report : result["reports"]) predicted.push_back(AsReaderEvent(report));
        const Lines received = reader->Receive(predicted.size());
        EXPECT_EQ(received, predicted);
        ASSERT_FALSE(received.empty());
        // Format 8H10D (5), zero padding, no Enter.
        const std::string expected =
            received.back()[0] == 's' ? "set-feature 00 05 01 00 00 00 00 00 00" : "output 00 01 05 01 00 00 02";
        EXPECT_EQ(received.back().substr(0, expected.size()), expected);
    }
}

TEST_F(ReaderctlOnKernel, SectorSettingsReachAReportReader) {
    VirtualReader& reader = Plug({"--row", "1"});
    const Ran ran = RunTool({"set", "--device", reader.node(), "--format", "5", "--sector", "7", "--key",
                             "a1a2a3a4a5a6", "--block", "2", "--address", "4", "--enter", "off"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(reader.Receive(1), Lines{"output 00 01 05 01 00 00 07 a1 a2 a3 a4 a5 a6 02 04 00 00 00"
                                    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"});
}

TEST_F(ReaderctlOnKernel, WatchConfiguresReadersPluggedInAfterItStarted) {
    Tool watch({"watch", "--count", "3", "--json"});
    ASSERT_TRUE(watch.SaysWithin("waiting for readers", kPatienceMs)) << watch.err();

    VirtualReader& first = Plug({"--row", "1"});
    EXPECT_EQ(first.NextLine(kPatienceMs).substr(0, 12), "output 00 01");

    // Unplugged while the reader is asked for its answer.
    VirtualReader& vanishing = Plug({"--row", "0", "--no-answer"});
    EXPECT_EQ(vanishing.NextLine(kPatienceMs).substr(0, 11), "set-feature");
    EXPECT_EQ(vanishing.NextLine(kPatienceMs), "get-feature 00");
    const std::string vanishedNode = vanishing.node();
    vanishing.Unplug();

    VirtualReader& last = Plug({"--row", "2"});
    EXPECT_EQ(last.NextLine(kPatienceMs).substr(0, 12), "output 00 01");

    ASSERT_EQ(watch.Wait(), 1) << watch.err();
    // JSON Lines: one object per reader, then the summary.
    const std::vector<Json> lines = JsonLines(watch.out());
    ASSERT_EQ(lines.size(), 4u) << watch.out();
    EXPECT_EQ(lines[0]["path"], first.node());
    EXPECT_EQ(lines[0]["result"], "configured");
    EXPECT_EQ(lines[1]["path"], vanishedNode);
    EXPECT_EQ(lines[1]["result"], "unplugged");
    EXPECT_EQ(lines[2]["path"], last.node());
    EXPECT_EQ(lines[2]["result"], "configured");
    EXPECT_EQ(lines[3]["summary"], Json::parse(R"({"succeeded": 2, "failed": 1})"));
}

// --- Readers of several interfaces ---------------------------------------------------

Args With(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A reader of each shape, each plugged in as its args say, with what its
// configuration interface receives last from `set --format 8H10D --enter off`.
struct Shaped {
    Args args;
    std::size_t reports;  // the reports of one configuration
    std::string last;
};
const Shaped kEveryShape[] = {
    {{"--row", "1", "--uniq", "SN-1"}, 1, "output 00 01 05 01 00 00 02"},
    {{"--shape", "feature-on-keyboard", "--uniq", "SN-2"}, 3, "set-feature 00 05 01 00 00 00 00 00 00"},
    {{"--shape", "feature-beside-keyboard", "--uniq", "SN-3"}, 3, "set-feature 00 05 01 00 00 00 00 00 00"},
    {{"--shape", "report-beside-keyboard", "--order", "keyboard-last", "--uniq", "SN-4"}, 1,
     "output 00 01 05 01 00 00 02"},
};

std::vector<std::string> Sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(ReaderctlOnKernel, EveryShapeIsOneReaderListedAndConfiguredThroughItsConfigurationInterface) {
    std::vector<std::string> nodes;
    for (const Shaped& shaped : kEveryShape) nodes.push_back(Plug(shaped.args).node());

    const Ran listed = RunTool({"list", "--json"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const Json doc = Json::parse(listed.out);
    std::vector<std::string> paths;
    for (const Json& reader : doc["readers"]) {
        SCOPED_TRACE(reader.dump());
        paths.push_back(reader["path"]);
        const auto plugged = std::find(nodes.begin(), nodes.end(), reader["path"]);
        if (plugged == nodes.end()) continue;
        const VirtualReader& virtualReader = *readers_[plugged - nodes.begin()];
        EXPECT_EQ(reader["keyboard"], virtualReader.keyboardNode().empty() ? Json() : Json(virtualReader.keyboardNode()));
        EXPECT_EQ(reader["serial"], "SN-" + std::to_string(plugged - nodes.begin() + 1));
    }
    EXPECT_EQ(Sorted(paths), Sorted(nodes));
    const Ran text = RunTool({"list"});
    EXPECT_NE(text.out.find("4 supported readers"), std::string::npos) << text.out;

    const Ran ran = RunTool({"set", "--all", "--format", "8H10D", "--enter", "off", "--json"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const Json done = Json::parse(ran.out);
    EXPECT_EQ(done["summary"], Json::parse(R"({"succeeded": 4, "failed": 0})"));
    paths.clear();
    for (const Json& result : done["results"]) paths.push_back(result["path"]);
    EXPECT_EQ(Sorted(paths), Sorted(nodes));
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        SCOPED_TRACE(readers_[i]->node());
        const Lines received = readers_[i]->Receive(kEveryShape[i].reports);
        ASSERT_EQ(received.size(), kEveryShape[i].reports) << testing::PrintToString(received);
        EXPECT_EQ(received.back().substr(0, kEveryShape[i].last.size()), kEveryShape[i].last);
        EXPECT_EQ(readers_[i]->KeyboardLines(), Lines{});
    }
}

// Every shape, its keyboard made first or last, through every command: list tells
// it once; set --all and set --device (by its keyboard where it has one) reach its
// configuration interface alone; read and set --verify take the card its keyboard
// types; and a watch, its second interface coming a moment after the first (the
// configuration interface late, or the keyboard), configures and verifies it once.
struct EveryCommandCase {
    const char* name;
    Args args;
    std::size_t reports;  // what a configuration is, in reports (0: the reader is unusable)
    std::string last;     // the last of them, from --format 8H10D --enter on
};
void PrintTo(const EveryCommandCase& c, std::ostream* os) { *os << c.name; }

class EveryCommand : public ReaderctlOnKernel, public testing::WithParamInterface<EveryCommandCase> {};

TEST_P(EveryCommand, TakesTheReaderOnceThroughItsConfigurationInterface) {
    const EveryCommandCase& c = GetParam();
    const bool usable = c.reports != 0;
    const Args serial = {"--uniq", "SN-EVERY"};
    auto reader = std::make_unique<VirtualReader>(With(c.args, serial));
    ASSERT_FALSE(reader->node().empty());
    const bool keyboard = !reader->keyboardNode().empty();
    const Args settings = {"--format", "8H10D", "--enter", "on", "--json"};
    // What the configuration interface received of one configuration, and that
    // nothing reached the keyboard.
    const auto expectConfigured = [&](VirtualReader& r) {
        if (!usable) {
            EXPECT_EQ(r.Drain(), Lines{});
        } else {
            const Lines received = r.Receive(c.reports);
            ASSERT_EQ(received.size(), c.reports) << testing::PrintToString(received);
            EXPECT_EQ(received.back().substr(0, c.last.size()), c.last);
        }
        EXPECT_EQ(r.KeyboardLines(), Lines{});
    };

    const Ran list = RunTool({"list", "--json"});
    const Json listed = Json::parse(list.out);
    ASSERT_EQ(listed["readers"].size(), 1u) << list.out;
    EXPECT_EQ(listed["readers"][0]["path"], reader->node());
    EXPECT_EQ(listed["readers"][0]["keyboard"], keyboard ? Json(reader->keyboardNode()) : Json());
    EXPECT_EQ(listed["readers"][0]["access"], usable ? "ok" : "unusable");

    Ran set = RunTool(With({"set", "--all"}, settings));
    EXPECT_EQ(set.code, usable ? 0 : 1) << set.err;
    EXPECT_EQ(Json::parse(set.out)["results"][0]["result"], usable ? "configured" : "unusable") << set.out;
    expectConfigured(*reader);
    set = RunTool(With({"set", "--device", keyboard ? reader->keyboardNode() : reader->node()}, settings));
    EXPECT_EQ(Json::parse(set.out)["results"][0]["path"], reader->node()) << set.out;
    expectConfigured(*reader);

    if (keyboard) {
        Tool read({"read", "--device", "SN-EVERY", "--json"});
        ASSERT_TRUE(read.SaysWithin("tap a card", kPatienceMs)) << read.err();
        ASSERT_TRUE(reader->Type("0012345678\n"));
        ASSERT_EQ(read.Wait(), 0) << read.err();
        EXPECT_EQ(Json::parse(read.out())["cards"][0]["text"], "0012345678") << read.out();
    }
    if (keyboard && usable) {
        Tool verify(With({"set", "--device", "SN-EVERY", "--verify", "0012345678"}, settings));
        ASSERT_TRUE(verify.SaysWithin("tap the test card on " + reader->node(), kPatienceMs)) << verify.err();
        ASSERT_TRUE(reader->Type("0012345678\n"));
        ASSERT_EQ(verify.Wait(), 0) << verify.err();
        EXPECT_EQ(Json::parse(verify.out())["results"][0]["result"], "verified") << verify.out();
        expectConfigured(*reader);
    }

    // The watch: plugged in again, its second interface 1.5 s after the first.
    reader.reset();  // unplugged
    Tool watch(With({"watch", "--count", "1", "--verify", "0012345678", "--timeout", "20"}, settings));
    ASSERT_TRUE(watch.SaysWithin("waiting for readers", kPatienceMs)) << watch.err();
    reader = std::make_unique<VirtualReader>(With(c.args, With(serial, {"--later", "1500"})));
    ASSERT_FALSE(reader->node().empty());
    if (keyboard && usable) {
        ASSERT_TRUE(watch.SaysWithin("tap the test card on " + reader->node(), kPatienceMs)) << watch.err();
        ASSERT_TRUE(reader->Type("0012345678\n"));
    }
    ASSERT_EQ(watch.Wait(), usable && keyboard ? 0 : 1) << watch.err();
    const std::vector<Json> lines = JsonLines(watch.out());
    ASSERT_EQ(lines.size(), 2u) << watch.out();
    EXPECT_EQ(lines[0]["path"], reader->node());
    EXPECT_EQ(lines[0]["result"], !usable ? "unusable" : keyboard ? "verified" : "no-keyboard");
    expectConfigured(*reader);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EveryCommand,
    testing::Values(
        EveryCommandCase{"Single", {"--row", "1"}, 1, "output 00 01 05 01 01 00 02"},
        EveryCommandCase{"FeatureOnKeyboard", {"--shape", "feature-on-keyboard"}, 3,
                         "set-feature 00 05 01 01 00 00 00 00 00"},
        EveryCommandCase{"FeatureBesideKeyboardFirst", {"--shape", "feature-beside-keyboard"}, 3,
                         "set-feature 00 05 01 01 00 00 00 00 00"},
        EveryCommandCase{"FeatureBesideKeyboardLast", {"--shape", "feature-beside-keyboard", "--order", "keyboard-last"},
                         3, "set-feature 00 05 01 01 00 00 00 00 00"},
        EveryCommandCase{"ReportBesideKeyboardFirst", {"--shape", "report-beside-keyboard"}, 1,
                         "output 00 01 05 01 01 00 02"},
        EveryCommandCase{"ReportBesideKeyboardLast", {"--shape", "report-beside-keyboard", "--order", "keyboard-last"},
                         1, "output 00 01 05 01 01 00 02"},
        EveryCommandCase{"OutputTooShort", {"--row", "1", "--short-output"}, 0, ""},
        EveryCommandCase{"OutputTooShortBesideKeyboardLast",
                         {"--shape", "report-beside-keyboard", "--order", "keyboard-last", "--short-output"}, 0, ""}),
    [](const testing::TestParamInfo<EveryCommandCase>& c) { return std::string(c.param.name); });

// --device names a reader by any of its interfaces or by its serial number; the
// reader named is configured through its configuration interface, and no other.
TEST_F(ReaderctlOnKernel, DeviceNamedByItsKeyboardOrSerialIsConfiguredThroughItsConfigurationInterface) {
    VirtualReader& named = Plug({"--shape", "report-beside-keyboard", "--uniq", "SN-NAMED"});
    VirtualReader& other = Plug({"--shape", "feature-beside-keyboard", "--uniq", "SN-OTHER"});
    for (const std::string& name : {named.keyboardNode(), std::string("SN-NAMED")}) {
        SCOPED_TRACE(name);
        const Ran ran = RunTool({"set", "--device", name, "--format", "8H10D", "--enter", "off"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        const Lines received = named.Receive(1);
        ASSERT_EQ(received.size(), 1u) << testing::PrintToString(received);
        EXPECT_EQ(received[0].substr(0, 27), "output 00 01 05 01 00 00 02");
        EXPECT_EQ(named.KeyboardLines(), Lines{});
    }
    EXPECT_EQ(other.Drain(), Lines{});
    EXPECT_EQ(other.KeyboardLines(), Lines{});
}

// A reader of two interfaces plugged in counts once, whichever of them comes first;
// its keyboard gets nothing.
TEST_F(ReaderctlOnKernel, WatchCountsReadersOfTwoInterfaces) {
    Tool watch({"watch", "--count", "2", "--json"});
    ASSERT_TRUE(watch.SaysWithin("waiting for readers", kPatienceMs)) << watch.err();

    VirtualReader& feature = Plug({"--shape", "feature-beside-keyboard"});
    EXPECT_EQ(feature.Receive(3).size(), 3u);
    VirtualReader& report = Plug({"--shape", "report-beside-keyboard", "--order", "keyboard-last"});
    EXPECT_EQ(report.NextLine(kPatienceMs).substr(0, 12), "output 00 01");

    ASSERT_EQ(watch.Wait(), 0) << watch.err();
    ExpectConfiguredInOrder(watch.out(), {feature.node(), report.node()});
    for (VirtualReader* reader : {&feature, &report}) {
        reader->Drain();
        EXPECT_EQ(reader->KeyboardLines(), Lines{}) << reader->node();
    }
}

// Ctrl+C or SIGTERM: the run ends its output, then ends by the signal itself.
TEST_F(ReaderctlOnKernel, StopSignalsEndTheRunByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        Tool watch({"watch", "--json"});
        ASSERT_TRUE(watch.SaysWithin("waiting for readers", kPatienceMs)) << watch.err();
        watch.Send(signal);
        EXPECT_EQ(watch.Wait(), 128 + signal) << watch.err();
        EXPECT_TRUE(watch.Signalled());
        EXPECT_EQ(Json::parse(watch.out())["exitCode"], 130) << watch.out();
    }
}

// A feature reader that answers no request fails after readerctl's bound of 1 s,
// not the kernel's 5 s: two of them beside a reader that answers hold the run for
// far less than the kernel's two time-outs, and Ctrl+C during the wait ends the run
// well within one.
TEST_F(ReaderctlOnKernel, SilentFeatureReadersHoldNeitherTheOthersNorCtrlC) {
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    VirtualReader& silent = Plug({"--row", "0", "--no-answer", "--uniq", "SILENT-1"});
    VirtualReader& alsoSilent = Plug({"--row", "0", "--no-answer", "--uniq", "SILENT-2"});
    VirtualReader& answering = Plug({"--row", "1"});
    const Clock::time_point start = Clock::now();
    const Ran ran = RunTool({"set", "--all", "--enter", "on", "--json"});
    const auto took = msSince(start);
    ASSERT_EQ(ran.code, 1) << ran.err;
    EXPECT_LT(took, 8000) << "the kernel's time-out, 5 s a reader, held the run";
    const Json doc = Json::parse(ran.out);
    ASSERT_EQ(doc["results"].size(), 3u);
    for (const Json& result : doc["results"])
        EXPECT_EQ(result["result"], result["path"] == answering.node() ? "configured" : "no-answer") << result.dump();
    for (VirtualReader* reader : {&silent, &alsoSilent, &answering}) reader->Drain();

    Tool run({"set", "--all", "--enter", "on", "--json"});
    for (std::string line = silent.NextLine(kPatienceMs); line != "get-feature 00"; line = silent.NextLine(kPatienceMs))
        ASSERT_FALSE(line.empty()) << "the silent reader was not asked for its answer";
    const Clock::time_point asked = Clock::now();
    run.Send(SIGINT);
    EXPECT_EQ(run.Wait(), 128 + SIGINT) << run.err();
    EXPECT_LT(msSince(asked), 4000) << "Ctrl+C waited for the kernel's time-out";
    const Json stopped = Json::parse(run.out());
    EXPECT_EQ(stopped["exitCode"], 130);
    for (const Json& result : stopped["results"])
        if (result["path"] == silent.node()) {
            EXPECT_EQ(result["result"], "no-answer");
        }
}

// --device decided from the listing and the nodes' device numbers: a link to a
// node names its reader; a FIFO, which an open would hang on, and a device node
// that is no reader's name none, and are not opened. The nodes are listed in
// their numbers' order, and --all takes them so.
TEST_F(ReaderctlOnKernel, DeviceNamesAreNodesByTheirNumbersAndAreListedInTheirOrder) {
    VirtualReader& named = Plug({"--row", "1"});
    for (int i = 0; i < 11; ++i) Plug({"--row", "2"});
    const std::string folder = "/tmp/readerctl-names";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/by-path");
    std::filesystem::create_symlink(named.node(), folder + "/by-path/reader");
    std::filesystem::create_symlink(folder + "/by-path/reader", folder + "/station-7");
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);

    for (const std::string& link : {folder + "/by-path/reader", folder + "/station-7"}) {
        const Ran ran = RunTool({"set", "--device", link, "--format", "8H10D", "--enter", "off"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(named.Receive(1).at(0).substr(0, 27), "output 00 01 05 01 00 00 02") << link;
    }
    for (const std::string& nothing : {folder + "/fifo", std::string("/dev/null"), std::string("A5C01123")}) {
        Tool tool({"set", "--device", nothing, "--enter", "on"});
        EXPECT_EQ(tool.Wait(kPatienceMs), 3) << nothing << "\n" << tool.err();
        EXPECT_NE(tool.err().find("names no supported reader attached; the supported readers attached are:\n    " +
                                  named.node()),
                  std::string::npos)
            << tool.err();
    }

    const Ran listed = RunTool({"list", "--json"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::vector<int> numbers;
    const Json list = Json::parse(listed.out);
    for (const Json& reader : list["readers"])
        numbers.push_back(std::stoi(reader["path"].get<std::string>().substr(std::strlen("/dev/hidraw"))));
    ASSERT_EQ(numbers.size(), 12u);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << testing::PrintToString(numbers);
    EXPECT_GE(numbers.back(), 11);
    const Json all = Json::parse(RunTool({"set", "--all", "--enter", "on", "--dry-run", "--json"}).out);
    std::vector<int> taken;
    for (const Json& result : all["results"])
        taken.push_back(std::stoi(result["path"].get<std::string>().substr(std::strlen("/dev/hidraw"))));
    EXPECT_EQ(taken, numbers);
    std::filesystem::remove_all(folder);
}

TEST_F(ReaderctlOnKernel, DeniedReadersGiveExitFourAndTheNotice) {
    VirtualReader& reader = Plug({"--row", "1"});
    ASSERT_EQ(chmod(reader.node().c_str(), 0600), 0);
    for (const Args& args : {Args{"list"}, Args{"set", "--format", "8H"}}) {
        const Ran ran = RunTool(args, true);
        EXPECT_EQ(ran.code, 4) << ran.err;
        for (const std::string& part : {reader.node() + " (USB 1189:8890) is attached, but this user may not open it",
                                        std::string("70-usb-reader-tool.rules /etc/udev/rules.d/"),
                                        std::string("sudo udevadm control --reload-rules"),
                                        std::string("not over ssh")})
            EXPECT_NE(ran.err.find(part), std::string::npos) << part << "\n" << ran.err;
    }
    EXPECT_EQ(reader.Drain(), Lines{});
}

// --- Under a udev daemon ----------------------------------------------------------------

// The value of the property `key` that udev's database holds for `node`, as
// `udevadm info` shows it; empty when there is none.
std::string UdevProperty(const std::string& node, const std::string& key) {
    FILE* info = popen(("udevadm info --query=property --name=" + node).c_str(), "r");
    if (info == nullptr) return {};
    std::string text;
    char chunk[512];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, info)) > 0;) text.append(chunk, got);
    pclose(info);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// Holds udev's work on the hidraw node of each reader with the ids `ids`
// ("134B:0901") at its end, after its rules have run and before udev sends its
// event, until Release (or the hold's end). A rule of its own in /run/udev/rules.d
// runs a script that names the node through one pipe and waits on another.
class UdevHold {
public:
    explicit UdevHold(const std::string& ids) {
        mkdir(kDir, 0755);
        mkdir("/run/udev/rules.d", 0755);
        mkfifo(kHeld, 0600);
        mkfifo(kRelease, 0600);
        // Held open both ways, neither end waits for the other to open.
        held_ = open(kHeld, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        release_ = open(kRelease, O_RDWR | O_CLOEXEC);
        std::ofstream(kScript) << "exec 3<>" << kRelease << "\necho \"$1\" 1<>" << kHeld
                               << "\nread -t 120 word <&3\n";
        std::ofstream(kRule) << "SUBSYSTEM==\"hidraw\", ACTION==\"add\", KERNELS==\"0003:" << ids
                             << ".*\", RUN+=\"/bin/sh " << kScript << " %k\"\n";
        ready_ = held_ >= 0 && release_ >= 0 && std::system("udevadm control --reload") == 0;
    }
    ~UdevHold() {
        std::remove(kRule);
        EXPECT_EQ(std::system("udevadm control --reload"), 0);
        Release();
        for (const int fd : {held_, release_})
            if (fd >= 0) close(fd);
        for (const char* path : {kHeld, kRelease, kScript}) std::remove(path);
    }
    UdevHold(const UdevHold&) = delete;
    UdevHold& operator=(const UdevHold&) = delete;

    // Whether the rule is in force.
    bool ready() const { return ready_; }

    // The node whose processing is held ("/dev/hidraw0"), waiting at most `ms`; empty
    // if none.
    std::string Held(int ms) {
        pollfd p{held_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return {};
        char name[64] = {};
        const ssize_t got = read(held_, name, sizeof name - 1);
        if (got <= 0) return {};
        return "/dev/" + std::string(name, strcspn(name, "\n"));
    }

    // Lets udev go on with every node held.
    void Release() {
        const std::string word(16, '\n');
        if (release_ < 0) return;
        EXPECT_EQ(write(release_, word.data(), word.size()), ssize_t(word.size()));
    }

private:
    static constexpr const char* kDir = "/run/readerctl-test";
    static constexpr const char* kHeld = "/run/readerctl-test/held";
    static constexpr const char* kRelease = "/run/readerctl-test/release";
    static constexpr const char* kScript = "/run/readerctl-test/hold.sh";
    static constexpr const char* kRule = "/run/udev/rules.d/99-readerctl-test-hold.rules";
    int held_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// The default watch takes udev's events, sent once udev has run its rules for the
// node: the package's tag is on every node it takes. A reader plugged in first but
// held in udev is taken after one plugged in later, and only once udev lets it go;
// a watch that took the kernel's events would take it first, racing udev.
TEST(ReaderctlUnderUdev, WatchTakesEachNodeOnceUdevHasTaggedIt) {
    ASSERT_TRUE(hid::UdevDaemonRuns()) << "needs a running udev daemon";
    UdevHold hold("134B:0901");
    ASSERT_TRUE(hold.ready());
    Tool watch({"watch", "--count", "2", "--json"}, false, Uevents::Default);
    ASSERT_TRUE(watch.SaysWithin("waiting for readers", kPatienceMs)) << watch.err();

    VirtualReader held({"--row", "2", "--uniq", "SN-HELD"});
    ASSERT_FALSE(held.node().empty());
    ASSERT_EQ(hold.Held(kPatienceMs), held.node());
    VirtualReader twoInterfaces({"--shape", "report-beside-keyboard", "--uniq", "SN-TWO"});
    EXPECT_EQ(twoInterfaces.NextLine(kPatienceMs).substr(0, 12), "output 00 01");
    ASSERT_TRUE(watch.PrintsWithin("\n", kPatienceMs)) << watch.err();
    const std::vector<Json> taken = JsonLines(watch.out());
    ASSERT_EQ(taken.size(), 1u) << watch.out();
    EXPECT_EQ(taken[0]["path"], twoInterfaces.node());
    const auto tagged = [](const std::string& node) {
        SCOPED_TRACE(node);
        for (const char* key : {"TAGS", "CURRENT_TAGS"})
            EXPECT_NE(UdevProperty(node, key).find(":uaccess:"), std::string::npos) << key;
    };
    tagged(twoInterfaces.node());
    tagged(twoInterfaces.keyboardNode());

    hold.Release();
    EXPECT_EQ(held.NextLine(kPatienceMs).substr(0, 12), "output 00 01");
    tagged(held.node());

    ASSERT_EQ(watch.Wait(), 0) << watch.err();
    EXPECT_EQ(watch.err().find("no udev daemon"), std::string::npos) << watch.err();
    ExpectConfiguredInOrder(watch.out(), {twoInterfaces.node(), held.node()});
    EXPECT_EQ(twoInterfaces.KeyboardLines(), Lines{});
}

}  // namespace

// What a reader's keyboard types reaches read and --verify through its hidraw node,
// each card from its own reader; a card that types something else is a mismatch.
TEST_F(ReaderctlOnKernel, CardsTypedAreReadAndVerified) {
    VirtualReader& beside = Plug({"--shape", "report-beside-keyboard", "--uniq", "SN-BESIDE"});
    VirtualReader& on = Plug({"--shape", "feature-on-keyboard", "--uniq", "SN-ON"});

    Tool read({"read", "--all", "--count", "2", "--json"});
    ASSERT_TRUE(read.SaysWithin("tap 2 cards", kPatienceMs)) << read.err();
    ASSERT_TRUE(beside.Type("0012345678\n"));
    ASSERT_TRUE(on.Type("A5C0"));  // no Enter: the idle gap ends it
    ASSERT_EQ(read.Wait(), 0) << read.err();
    const Json cards = Json::parse(read.out())["cards"];
    ASSERT_EQ(cards.size(), 2u) << read.out();
    for (const Json& card : cards) {
        SCOPED_TRACE(card.dump());
        const bool fromBeside = card["serial"] == "SN-BESIDE";
        EXPECT_EQ(card["keyboard"], fromBeside ? beside.keyboardNode() : on.keyboardNode());
        EXPECT_EQ(card["text"], fromBeside ? "0012345678" : "A5C0");
        EXPECT_EQ(card["enter"], fromBeside);
    }
    EXPECT_EQ(read.err().find("0012345678"), std::string::npos) << read.err();

    for (const auto& [typed, code, result] : {std::tuple{"0012345678\n", 0, "verified"},
                                              std::tuple{"0012345679\n", 1, "mismatch"},
                                              std::tuple{"0012345678", 1, "mismatch"}}) {
        SCOPED_TRACE(typed);
        Tool set({"set", "--device", "SN-BESIDE", "--format", "8H10D", "--enter", "on", "--verify", "0012345678",
                  "--json"});
        ASSERT_TRUE(set.SaysWithin("tap the test card on " + beside.node(), kPatienceMs)) << set.err();
        EXPECT_EQ(beside.Receive(1).size(), 1u);  // sent before the card was asked for
        ASSERT_TRUE(beside.Type(typed));
        ASSERT_EQ(set.Wait(), code) << set.err();
        EXPECT_EQ(Json::parse(set.out())["results"][0]["result"], result) << set.out();
    }

    // No card, then a reader unplugged while the card is waited for.
    const Ran none = RunTool({"read", "--device", "SN-ON", "--timeout", "1"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no card was tapped within 1 s"), std::string::npos) << none.err;
    Tool gone({"read", "--device", "SN-ON"});
    ASSERT_TRUE(gone.SaysWithin("tap a card", kPatienceMs)) << gone.err();
    on.Unplug();
    EXPECT_EQ(gone.Wait(), 1);
    EXPECT_NE(gone.err().find("unplugged while waiting for a card"), std::string::npos) << gone.err();
}

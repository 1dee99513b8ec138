// readerctl's command logic against simulated readers.
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/readerctl/readerctl.h"
#include "app/readerctl/report.h"
#include "app/readerctl/settings.h"
#include "tests/sim_fixture.h"

using hid::sim::Interface;
using Json = nlohmann::json;
using Args = std::vector<std::string>;

namespace {

// Standard output as the program meets it: what has been flushed, and a full disk.
class Output : public std::stringbuf {
public:
    // The text as it stood at the last successful flush. Comparing it with the full text shows
    // whether a line was really handed on or was still sitting in the buffer.
    std::string flushed;
    // While true, flushes and writes fail as on a full disk. The stream then goes bad, which is
    // the one sign the program gets.
    bool full = false;

protected:
    // Called when the stream is flushed. The result -1 makes the stream set its bad bit; otherwise
    // the whole text written so far is recorded as flushed.
    int sync() override {
        if (full) return -1;
        flushed = str();
        return 0;
    }
    // A stream buffer is asked here for room for one more character; returning eof marks the write
    // as failed. It covers single characters, where xsputn covers runs of text.
    int_type overflow(int_type c) override { return full ? traits_type::eof() : std::stringbuf::overflow(c); }
    // Reporting 0 characters taken out of n tells the stream that the write fell short, which also
    // sets its bad bit.
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        return full ? 0 : std::stringbuf::xsputn(text, n);
    }
};

// The test files of this process, in a folder of its own (ctest runs the cases as
// processes side by side), removed when the process ends.
class TempFolder {
public:
    TempFolder()
        : path_(std::filesystem::temp_directory_path() / ("readerctl-test-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    // The overload with an error code does not throw, since an exception leaving a destructor
    // would end the process. What cannot be removed is left behind.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder is made at the first call, not by a fixture, because the tables of cases call this as
// well and may do so before any test has started. It is removed when the static is destroyed at
// the end of the process.
std::string Temp(const std::string& name) {
    static const TempFolder folder;
    return (folder.path() / name).string();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// program can read the file as soon as this returns.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// What a caller of the program can observe: the exit code and the two output streams, kept apart
// so that a test can check that a text is on one and not on the other.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

class Readerctl : public SimTest {
protected:
    void TearDown() override {
        // A stop request outlives the run that received it, so without this a test that simulates
        // Ctrl+C would interrupt the next test in the same process.
        readerctl::ClearStop();
        SimTest::TearDown();
    }

    Outcome Run(Args args) {
        args.insert(args.begin(), "readerctl");
        output = std::make_unique<Output>();
        output->full = outputFull;
        std::ostream out(output.get());
        std::ostringstream err;
        std::istringstream in(standardInput);
        readerctl::Host host{out, err};
        host.in = &in;
        host.accessNotice = [&](const std::vector<Reader>& denied) {
            std::string notice;
            for (const Reader& node : denied) notice += "install the rule for " + node.path + "\n";
            return notice;
        };
        host.now = now;
        host.clock = [this] { return clockMs += clockStep; };
        host.sleep = [&](std::uint32_t ms) {
            slept += ms;
            clockMs += ms;  // time passes while the program sleeps
            if (grant) grant();
        };
        host.openArrivals = openArrivals;
        host.shieldExchange = shieldExchange;
        host.quietTerminal = quietTerminal;
        host.ready = ready;
        host.syslogPriorities = priorities;
        host.history = historyPlace.value_or(readerctl::HistoryPlace{HistoryFile(), {}});
        host.historyRotateBytes = historyRotateBytes;
        const int code = readerctl::Run(args, host);
        if (!outputFull) KeepJson(args, output->str());
        return {code, output->str(), err.str()};
    }

    // Every JSON output of these tests, kept for ctest to validate against the
    // schema (readerctl_json_outputs_match_the_schema) when
    // READERCTL_JSON_OUTPUTS names a folder: a file each, .jsonl for a watch's lines.
    void KeepJson(const Args& args, const std::string& out) {
        const char* folder = std::getenv("READERCTL_JSON_OUTPUTS");
        if (folder == nullptr || std::find(args.begin(), args.end(), "--json") == args.end()) return;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(++kept);
        std::replace(name.begin(), name.end(), '/', '_');
        const bool lines = std::find(args.begin(), args.end(), "watch") != args.end() ||
                           std::find(args.begin(), args.end(), "history") != args.end();
        std::filesystem::create_directories(folder);
        std::ofstream(std::filesystem::path(folder) / (name + (lines ? ".jsonl" : ".json")), std::ios::binary) << out;
    }

    // The JSON document of a run with --json; stdout holds nothing else.
    Json RunJson(Args args, int expectedCode) {
        args.push_back("--json");
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, expectedCode) << outcome.err;
        // The parser accepts one document and throws on anything after it, so a stray message on
        // standard output fails the test here.
        return Json::parse(outcome.out);
    }

    // The JSON Lines of a run of watch with --json.
    std::vector<Json> RunJsonLines(Args args, int expectedCode) {
        args.push_back("--json");
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, expectedCode) << outcome.err;
        std::vector<Json> lines;
        std::istringstream text(outcome.out);
        // Parses line by line, since the whole output of a watch is no single JSON document. A
        // blank line or a line of plain text would throw.
        for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    // This test's history, and its lines (each checked against the schema with the
    // JSON outputs).
    static std::string HistoryFile() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        return Temp(name + ".history.jsonl");
    }
    std::vector<Json> HistoryLines() {
        std::ifstream file(HistoryFile(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        KeepJson({"history", "--json"}, text.str());
        std::vector<Json> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    // Everything every simulated interface has received.
    std::size_t ReportsReceived() {
        std::size_t count = 0;
        // Looks at the paths that AddEveryRow and several single-reader tests use, and skips those
        // not plugged in. Exchanges are counted, not only writes, so a configured feature reader
        // adds 3 and a report reader 1.
        for (const char* path : {"f", "r1", "r2"})
            if (present(path)) count += sim.Find(path).exchanges.size();
        return count;
    }
    bool present(const std::string& path) {
        // Find throws for a path that was never added. Turning that into false lets the caller ask
        // about readers that may not have come yet.
        try {
            sim.Find(path);
            return true;
        } catch (const std::out_of_range&) {
            return false;
        }
    }

    // A feature reader "f" and the two report readers "r1" and "r2".
    void AddEveryRow() {
        sim.Add(hid::sim::FeatureReader("f"));
        // A foreign device in the midst of the readers: it must be skipped, and it makes the count
        // of other interfaces 1.
        sim.Add(hid::sim::OtherDevice("k"));
        sim.Add(hid::sim::ReportReader("r1", 1));
        sim.Add(hid::sim::ReportReader("r2", 2));
    }

    std::function<std::unique_ptr<hid::ArrivalSource>()> openArrivals;
    std::string standardInput;
    bool outputFull = false;
    std::unique_ptr<Output> output;
    std::function<void(bool)> shieldExchange;
    std::function<void(bool)> quietTerminal;
    std::function<void()> ready;
    bool priorities = false;
    std::uint32_t slept = 0;
    std::function<void()> grant;  // runs at each sleep of a retry
    std::function<std::string()> now = [] { return std::string("12:00:00"); };
    std::uint64_t clockMs = 0;
    std::uint64_t clockStep = 0;  // how far the clock goes at each look (where nothing else moves it)
    int kept = 0;  // JSON outputs kept by this test
    std::optional<readerctl::HistoryPlace> historyPlace;  // none: HistoryFile()
    std::uint64_t historyRotateBytes = readerctl::kHistoryRotateBytes;
};

// Arrivals in steps: each wait runs the next step, which may plug interfaces in
// and out, and reports the paths it returns; with no step left, Ctrl+C.
class Arriving : public hid::ArrivalSource {
public:
    using Step = std::function<std::vector<std::string>()>;
    explicit Arriving(std::deque<Step> steps) : m_steps(std::move(steps)) {}
    // Every one of `paths` at the first wait.
    explicit Arriving(std::vector<std::string> paths) : m_steps{[paths] { return paths; }} {}
    // The bound on the wait is ignored and the call returns at once. A step changes sim while it
    // runs and then names the paths to report, so devices and events can differ on purpose. When
    // the steps run out it asks for a stop and still returns true, as an interrupted wait is no
    // broken source.
    bool Wait(std::uint32_t, std::vector<std::string>& arrived) override {
        if (m_steps.empty()) {
            readerctl::RequestStop();
            return true;
        }
        const std::vector<std::string> paths = m_steps.front()();
        m_steps.pop_front();
        arrived.insert(arrived.end(), paths.begin(), paths.end());
        return true;
    }

private:
    std::deque<Step> m_steps;
};


// --- Bad input: exit 2, a message, nothing sent -----------------------------------

struct BadInput {
    const char* name;
    Args args;
    // Searched for anywhere in standard error, so a case can pin down the telling part and leave
    // the rest of the wording free.
    std::string message;  // part of what stderr says
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class Validation : public Readerctl, public ::testing::WithParamInterface<BadInput> {};

// Each case is one command line that must be refused. All the broken profiles are written for each
// case, because a case may run as a process of its own with an empty folder.
TEST_P(Validation, RefusesWithAMessageAndSendsNothing) {
    AddEveryRow();
    WriteText(Temp("broken.json"), "{\"format\": \"6H\",");
    WriteText(Temp("unknown.json"), "{\"format\": \"6H\", \"colour\": \"red\"}");
    WriteText(Temp("types.json"), "{\"padding\": \"on\", \"sector\": \"2\"}");
    // Valid by the grammar of JSON, but too large for a double, so the parser itself refuses it.
    // The number in the next file parses well and is refused later, for its range.
    WriteText(Temp("huge.json"), "{\"format\": 1e999}");
    WriteText(Temp("wide.json"), "{\"format\": 4294967300}");
    WriteText(Temp("far.json"), "{\"sector\": 1000}");
    WriteText(Temp("twice.json"), "{\"sector\": 1, \"padding\": true, \"sector\": 3}");
    WriteText(Temp("lines.json"), "{\n  \"format\": \"6H\",\n  \"enter\": tru\n}");
    // A folder under the name of a profile: opening and reading must report it as such and not as
    // an empty file.
    std::filesystem::create_directories(Temp("folder.json"));
    WriteText(Temp("large.json"), "");
    // Sets the size one byte over the limit without writing a megabyte of text. The limit itself
    // is still allowed, so this is the smallest file to be refused.
    std::filesystem::resize_file(Temp("large.json"), readerctl::kMaxProfileBytes + 1);
    const Outcome outcome = Run(GetParam().args);
    EXPECT_EQ(outcome.code, readerctl::kExitUsage);
    EXPECT_NE(outcome.err.find(GetParam().message), std::string::npos) << outcome.err;
    // Readers are attached in every case, so a command that sent something before it finished
    // checking would be caught here.
    EXPECT_EQ(ReportsReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(
        BadInput{"UnknownFormatName", {"set", "--all", "--format", "7H"}, "--format 7H: unknown format"},
        BadInput{"FormatCodeOutOfRange", {"set", "--all", "--format", "15"}, "--format 15: unknown format"},
        BadInput{"SectorOutOfRange", {"set", "--device", "r1", "--sector", "32"}, "--sector 32: out of range (0 to 31)"},
        BadInput{"NegativeBlock", {"set", "--device", "r1", "--block", "-1"}, "--block -1: out of range (0 to 3)"},
        BadInput{"AddressOutOfRange", {"set", "--device", "r1", "--address", "12"}, "out of range (0 to 11)"},
        BadInput{"KeyTooShort", {"set", "--device", "r1", "--key", "A0A1A2A3A4A"},
                 "--key: not 12 hexadecimal digits (11 characters given)"},
        BadInput{"KeyNotHex", {"set", "--device", "r1", "--key", "A0A1A2A3A4AG"},
                 "--key: not 12 hexadecimal digits (character 12 is not one)"},
        BadInput{"SwitchNotOnOff", {"set", "--all", "--enter", "yes"}, "--enter yes: must be on or off"},
        BadInput{"PowerSaveOnReportReader", {"set", "--device", "r2", "--power-save", "on"}, "has no power saving"},
        BadInput{"SectorOnFeatureReader", {"set", "--device", "f", "--sector", "3"}, "has no sector settings"},
        // A setting given that none of the readers selected has (here the one feature reader).
        BadInput{"SectorSettingForTheFeatureReadersMatched", {"set", "--match", "1d57:ac08", "--key", "A0A1A2A3A4A5"},
                 "--key: f is configured by feature reports and has no sector settings"},
        BadInput{"SetWithoutASetting", {"set", "--all"}, "no setting given; give at least one"},
        BadInput{"EmptyProfilePath", {"set", "--all", "--profile", ""}, "--profile: an empty path names no file"},
        BadInput{"EmptySavedProfilePath", {"set", "--format", "8H", "--save-profile", ""}, "an empty path names no file"},
        BadInput{"EmptyDevicePath", {"restore", "--device", ""}, "an empty path names no file"},
        BadInput{"CountZero", {"watch", "--count", "0"}, "--count: must be a whole number from 1 to 999999999"},
        BadInput{"UnknownCommand", {"lst"}, "unknown command \"lst\"; the commands are list, set"},
        BadInput{"UnknownOption", {"set", "--formt", "8H"}, "unknown option --formt for set"},
        // The parser's errors in this program's words, naming the option and what it takes.
        BadInput{"TypoAfterAnOptionsValue", {"--simulate", "feature", "lsit"},
                 "unknown command \"lsit\"; the commands are list"},
        BadInput{"UnknownOptionBeforeTheCommand", {"--verbose", "list"},
                 "unknown option --verbose; --version (-v) prints the version, and list --verbose lists"},
        BadInput{"SectorNotANumber", {"set", "--device", "r1", "--sector", "abc"},
                 "--sector abc: not a whole number (--sector n) (see readerctl set --help)"},
        BadInput{"StrayWord", {"set", "--all", "extra", "--enter", "on"}, "unexpected \"extra\": set takes options only"},
        BadInput{"OptionWithoutItsValue", {"read", "--timeout"}, "--timeout needs a value: --timeout s"},
        BadInput{"LongArgumentCutShort", {"set", "--all", "--format", std::string(100000, 'x')},
                 "--format " + std::string(60, 'x') + "... (100000 characters): unknown format"},
        BadInput{"KeyFromAnEmptyStandardInput", {"set", "--device", "r1", "--key", "-"},
                 "--key -: no key could be read from standard input"},
        BadInput{"SeveralReadersNoChoice", {"restore"}, "3 supported readers are attached; choose one"},
        BadInput{"DeviceAndAll", {"restore", "--all", "--device", "f"},
                 "--device and --all exclude each other: give one of them"},
        BadInput{"ProfileNotJson", {"set", "--all", "--profile", Temp("broken.json")},
                 "broken.json: not valid JSON at line 1, column 16: unexpected end of input; expected string literal"},
        BadInput{"ProfileNotJsonSaysWhere", {"set", "--all", "--profile", Temp("lines.json")},
                 "not valid JSON at line 3, column 15: invalid literal\n"},
        BadInput{"ProfileValueNamesTheProfileAndKey", {"set", "--all", "--profile", Temp("far.json")},
                 "far.json: \"sector\" 1000: out of range (0 to 31)"},
        BadInput{"ProfileKeyGivenTwice", {"set", "--all", "--profile", Temp("twice.json")},
                 "\"sector\" is given more than once"},
        BadInput{"ProfileIsAFolder", {"set", "--all", "--profile", Temp("folder.json")},
                 "folder.json: cannot be read: Is a directory"},
        BadInput{"ProfileTooLarge", {"set", "--all", "--profile", Temp("large.json")},
                 "large.json: cannot be read: larger than 1024 KiB"},
        BadInput{"ProfileUnknownKey", {"set", "--all", "--profile", Temp("unknown.json")}, "unknown setting \"colour\""},
        BadInput{"ProfileWrongTypes", {"set", "--all", "--profile", Temp("types.json")}, "\"padding\" must be true or false"},
        BadInput{"ProfileMissing", {"set", "--all", "--profile", Temp("absent.json")},
                 "absent.json: cannot be read: No such file or directory"},
        // Found by fuzzing: a number beyond any type ended the program; a code beyond an
        // int wrapped into the range of formats (4294967300 was taken as format 4).
        BadInput{"ProfileNumberBeyondAnyType", {"set", "--all", "--profile", Temp("huge.json")}, "not valid JSON"},
        BadInput{"ProfileFormatCodeBeyondInt", {"set", "--all", "--profile", Temp("wide.json")},
                 "\"format\" must be a format name or code"},
        BadInput{"UnknownFlag", {"set", "--all", "--colour", "red"}, "--colour"},
        BadInput{"MatchNotIds", {"set", "--all", "--match", "1189-8890", "--enter", "on"},
                 "--match: must be VVVV:PPPP, the vendor and product id as 4 hexadecimal digits each"},
        BadInput{"MatchOfNoSupportedReader", {"restore", "--match", "046D:C077"},
                 "046d:c077 are no supported reader's ids; those are 1d57:ac08, 1189:8890, 134b:0901"},
        BadInput{"NoCommand", {}, "a command is required: list, set, restore, watch, formats"},
        BadInput{"SimulateNoKind", {"list", "--simulate", ""}, "--simulate: no kind given; give the simulated"},
        BadInput{"SimulateUnknownKind", {"--simulate", "floppy", "list"}, "--simulate: unknown kind \"floppy\"; give"},
        BadInput{"SimulateKindMissing", {"restore", "--simulate", "feature,,report"}, "--simulate: a kind is missing"},
        BadInput{"SimulateTrailingComma", {"restore", "--simulate", "report,"}, "--simulate: a kind is missing"},
        BadInput{"SimulateKindInCapitals", {"restore", "--simulate", "Report"}, "unknown kind \"Report\""},
        BadInput{"SimulateUnknownOption", {"list", "--simulate", "report:fast"}, "unknown option \"fast\" (of the "
                                                                                 "simulated reader \"report:fast\")"},
        BadInput{"SimulateOptionOfAnotherKind", {"list", "--simulate", "report-beside-keyboard:refuses"},
                 "refuses is for the feature kinds"},
        BadInput{"SimulateCardOfAReaderWithoutKeyboard", {"list", "--simulate", "feature:types=1"},
                 "types= is for the kinds with a keyboard"},
        BadInput{"SimulateCardNoKeyTypes", {"list", "--simulate", "feature-on-keyboard:types=\u00e9"},
                 "types= takes the text of a card"}),
    [](const auto& param) { return std::string(param.param.name); });

// --- What reaches the readers --------------------------------------------------------

TEST_F(Readerctl, AllReachesEveryReaderOfBothKindsAsTheFormWould) {
    // Three readers and one foreign device. The settings not given take their factory values, so
    // format, padding and enter come from the command line and the sector of 2 does not.
    AddEveryRow();
    const Outcome outcome = Run({"set", "--all", "--format", "M14H", "--padding", "off", "--enter", "off"});
    EXPECT_EQ(outcome.code, readerctl::kExitConfigured) << outcome.err;
    EXPECT_NE(outcome.out.find("3 succeeded, 0 failed"), std::string::npos) << outcome.out;
    // What goes out is said once, the factory values of the settings not given marked.
    EXPECT_NE(outcome.err.find("readerctl: sending format M14H (code 13), padding off, enter off, power-save off "
                               "(factory), sector 2 (factory), block 0 (factory), key 000000000000 (factory), "
                               "address 0 (factory)\n"),
              std::string::npos)
        << outcome.err;

    // Nine bytes, the report id 0 and eight of data. The format code 13 comes first, and with
    // padding, enter and power saving off the rest is 0.
    const hid::sim::Report payload = {0x00, 13, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(sim.Find("f").featureReportsReceived.size(), 2u);
    // Index 1, since the command that opens the exchange is the first feature report; the settings
    // follow as the second, after the request for the answer.
    EXPECT_EQ(sim.Find("f").featureReportsReceived[1], payload);
    for (const char* path : {"r1", "r2"}) {
        // The packet fills the 65 bytes of the output report, so it starts as zeros and just the
        // non-zero places are set: the mark 0x01, the format at index 2 and the sector at index 6.
        // The block, the key and the address are 0 by default.
        hid::sim::Report packet(65, 0x00);
        packet[1] = 0x01;
        packet[2] = 13;
        packet[6] = 2;  // the factory sector
        ASSERT_EQ(sim.Find(path).outputReportsReceived.size(), 1u) << path;
        EXPECT_EQ(sim.Find(path).outputReportsReceived[0], packet) << path;
    }
}

TEST_F(Readerctl, RestoreSendsWhatRestoreDefaultsSends) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    EXPECT_EQ(Run({"restore"}).code, readerctl::kExitConfigured);  // the one reader needs no choice
    hid::sim::Report packet(65, 0x00);
    // The seven leading bytes of the factory packet, with format code 4 at index 2 and sector 2 at
    // index 6. The remaining 58 bytes of the 65 stay 0.
    const hid::sim::Report start = {0x00, 0x01, 0x04, 0x01, 0x01, 0x00, 0x02};
    std::copy(start.begin(), start.end(), packet.begin());
    EXPECT_EQ(sim.Find("r1").outputReportsReceived, std::vector<hid::sim::Report>{packet});
}

// Runs the same settings twice, first dry and then for real, and compares the predicted bytes with
// what each simulated interface recorded. The settings mix a flag and a profile, so both ways of
// giving them are covered.
TEST_F(Readerctl, DryRunShowsExactlyWhatASendDelivers) {
    AddEveryRow();
    const Args settings = {"set", "--all", "--format", "5", "--profile", Temp("dry.json")};
    WriteText(Temp("dry.json"), "{\"enter\": false}");
    Args dry = settings;
    dry.push_back("--dry-run");
    const Json shown = RunJson(dry, readerctl::kExitConfigured);
    // Checked before the real run, since the records of the readers would no longer tell the two
    // apart afterwards.
    EXPECT_EQ(ReportsReceived(), 0u);

    EXPECT_EQ(Run(settings).code, readerctl::kExitConfigured);
    ASSERT_EQ(shown["results"].size(), 3u);
    for (const Json& result : shown["results"]) {
        const std::string path = result["path"];
        EXPECT_EQ(result["result"], "dry-run");
        std::vector<std::string> delivered, predicted;
        // Writes each recorded exchange as the dry run prints it: two lower-case hexadecimal
        // digits a byte with single spaces between, so {0x00, 0x01, 0x05} becomes "00 01 05".
        for (const hid::sim::Exchange& step : sim.Find(path).exchanges) {
            std::string bytes;
            // Room for a space, two digits and the terminating zero.
            char hex[4];
            for (std::uint8_t b : step.bytes) {
                std::snprintf(hex, sizeof hex, "%s%02x", bytes.empty() ? "" : " ", b);
                bytes += hex;
            }
            delivered.push_back(bytes);
        }
        for (const Json& report : result["reports"]) predicted.push_back(report["bytes"]);
        EXPECT_EQ(predicted, delivered) << path;
    }
    // For a feature reader the second step is the request for its answer, not a write. The dry run
    // must list it too, or the comparison above would be one entry short.
    EXPECT_EQ(shown["results"][0]["reports"][1]["type"], "feature-request");
}

// --- Results and exit codes ------------------------------------------------------------

Interface Changed(Interface device, void (*change)(Interface&)) {
    change(device);
    return device;
}

// The reader under test, the word the document must use for it, and the exit code of the whole
// run. One failed reader makes the run fail even when the others succeed.
struct ResultCase {
    const char* name;
    Interface reader;
    std::string result;
    int code;
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class Results : public Readerctl, public ::testing::WithParamInterface<ResultCase> {};

// One reader that fails among several: the others are still configured.
TEST_P(Results, EachOutcomeHasItsOwnWordsAndTheOthersGoOn) {
    // The reader under test stands between two good ones, so its place in results is 1, and the
    // success of r2 after it shows that the run went on.
    sim.Add(hid::sim::ReportReader("r1", 1));
    sim.Add(GetParam().reader);
    sim.Add(hid::sim::ReportReader("r2", 2));
    const Json doc = RunJson({"set", "--all", "--enter", "on"}, GetParam().code);
    ASSERT_EQ(doc["results"].size(), 3u);
    EXPECT_EQ(doc["results"][0]["result"], "configured");
    EXPECT_EQ(doc["results"][1]["result"], GetParam().result);
    EXPECT_EQ(doc["results"][2]["result"], "configured");
    const bool ok = GetParam().code == readerctl::kExitConfigured;
    // Acknowledged is a success as well, so the count is 3 and 0 there; in the failing cases it is
    // 2 and 1.
    EXPECT_EQ(doc["summary"]["succeeded"], ok ? 3 : 2);
    EXPECT_EQ(doc["summary"]["failed"], ok ? 0 : 1);
    EXPECT_EQ(sim.Find("r2").outputReportsReceived.size(), 1u);
}

// The answer of a feature reader decides its word: a 2 in the fifth byte gives acknowledged, bytes
// of 0xAA give refused. A fault at the first write is write-failed and one at the request for the
// answer is no-answer, so the step at which an exchange broke can be told from the result.
INSTANTIATE_TEST_SUITE_P(
    Readers, Results,
    ::testing::Values(
        ResultCase{"Acknowledged",
                   Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.featureAnswer = {0, 0, 0, 0, 2, 0, 0, 0}; }),
                   "acknowledged", readerctl::kExitConfigured},
        ResultCase{"Refused", Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.featureAnswer.fill(0xAA); }),
                   "refused", readerctl::kExitFailed},
        ResultCase{"CommandNotWritten",
                   Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.featureCallsFail = true; }),
                   "write-failed", readerctl::kExitFailed},
        // The command went out; the request for the answer ran out of time.
        ResultCase{"NoAnswer",
                   Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.featureRequestError = hid::kErrorTimeout; }),
                   "no-answer", readerctl::kExitFailed},
        ResultCase{"OutputReportTooShort",
                   Changed(hid::sim::ReportReader("x"), [](Interface& d) { d.outputLength = 17; }), "unusable",
                   readerctl::kExitFailed},
        ResultCase{"TimedOut",
                   Changed(hid::sim::ReportReader("x"), [](Interface& d) { d.writeCompletion = hid::sim::Completion::Never; }),
                   "timeout", readerctl::kExitFailed},
        ResultCase{"UnpluggedMidExchange",
                   Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.vanish = hid::sim::Vanish::OnGetFeature; }),
                   "unplugged", readerctl::kExitFailed},
        ResultCase{"Denied", Changed(hid::sim::ReportReader("x"), [](Interface& d) { d.opensReadWrite = false; }),
                   "denied", readerctl::kExitFailed},
        // A keyboard whose reader's other interface has not come.
        ResultCase{"NoConfigurationInterface",
                   hid::sim::ReaderShape(hid::sim::Shape::FeatureBesideKeyboard, "x", 0).front(),
                   "no-configuration-interface", readerctl::kExitFailed},
        ResultCase{"Busy",
                   Changed(hid::sim::ReportReader("x"),
                           [](Interface& d) {
                               d.opensReadWrite = false;
                               // The error makes the difference between this case and Denied: both
                               // refuse the read/write open, but a sharing violation means that
                               // another program holds the reader.
                               d.openError = hid::kErrorSharingViolation;
                           }),
                   "busy", readerctl::kExitFailed}),
    [](const auto& param) { return std::string(param.param.name); });

// A reader whose exchange fails and that is gone a moment later was unplugged, also
// when another reader has come at its path meanwhile, as a freed node is given to
// the next reader.
TEST_F(Readerctl, AReaderReplacedAtItsPathDuringItsExchangeWasUnplugged) {
    sim.Add(Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.featureRequestError = hid::kErrorTimeout; }));
    bool replaced = false;
    grant = [&] {
        if (replaced) return;
        replaced = true;
        sim.Unplug("x");
        sim.Add(Changed(hid::sim::FeatureReader("x"), [](Interface& d) { d.device = "another device"; }));
    };
    const Json doc = RunJson({"set", "--all", "--enter", "on"}, readerctl::kExitFailed);
    ASSERT_TRUE(replaced);
    ASSERT_EQ(doc["results"].size(), 1u);
    EXPECT_EQ(doc["results"][0]["result"], "unplugged");
}

// The exit codes of the table in the README and --help, on every command that
// looks at the readers attached; `watch` sees the same devices arrive.
struct ExitCase {
    const char* name;
    std::vector<Interface> devices;
    // Puts the whole platform at fault, where a device cannot express it, such as a listing that
    // fails; null for none.
    void (*fault)(hid::sim::Platform&);
    // The exit code expected of each command for the same devices. They differ in places, above
    // all for watch, which waits for readers where the others report that none is there.
    int list, set, restore, watch;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitCodes : public Readerctl, public ::testing::WithParamInterface<ExitCase> {};

// Runs the four commands one after the other on the same simulation. In the cases where nothing
// may be sent, the check after each command also covers those before it, as the records are never
// cleared.
TEST_P(ExitCodes, FollowTheTableOnEveryCommand) {
    std::vector<std::string> paths;
    // The paths are kept in the order of plugging in, to be reported as arrivals to the watch and
    // to give its count.
    for (const Interface& device : GetParam().devices) paths.push_back(sim.Add(device).path);
    if (GetParam().fault) GetParam().fault(sim);
    // Every device arrives at the first wait; at the next, Ctrl+C.
    openArrivals = [&] { return std::make_unique<Arriving>(paths); };
    // watch last: it ends by its Ctrl+C where fewer readers than --count come.
    for (const auto& [args, code] :
         {std::pair{Args{"list"}, GetParam().list}, std::pair{Args{"set", "--all", "--enter", "on"}, GetParam().set},
          std::pair{Args{"restore", "--all"}, GetParam().restore},
          std::pair{Args{"watch", "--enter", "on", "--count", std::to_string(paths.size())}, GetParam().watch}}) {
        Args withJson = args;
        withJson.push_back("--json");
        const Outcome outcome = Run(withJson);
        EXPECT_EQ(outcome.code, code) << args[0] << "\n" << outcome.err;
        // The document, or the last of the JSON Lines of watch.
        const std::size_t lastLine = outcome.out.rfind('\n', outcome.out.size() - 2) + 1;
        // The output ends with a line break, so the search for the one before it starts at the
        // second to last character. When there is a single line nothing is found, and npos + 1
        // wraps to 0, the start of the text.
        const Json doc = Json::parse(args[0] == "watch" ? outcome.out.substr(lastLine) : outcome.out);
        EXPECT_EQ(doc["exitCode"], code) << args[0];
        if (code == readerctl::kExitNoAccess) {
            // Without access the document has to say what can be done about it, so the notice made
            // by the host must have been passed on.
            EXPECT_NE(doc["accessNotice"].get<std::string>().find("install the rule for"), std::string::npos);
        }
        // Exit codes 2 to 5: nothing sent, by this command or those before it.
        if (code >= readerctl::kExitUsage && code <= readerctl::kExitError) {
            EXPECT_EQ(ReportsReceived(), 0u) << args[0];
        }
    }
}

Interface Refusing(Interface device, std::uint32_t error) {
    // Both ways of opening are refused, so the reader can be known by its recorded ids alone; the
    // error says why and decides the exit code.
    device.opensReadWrite = device.opensQueryOnly = false;
    device.openError = error;
    return device;
}

constexpr int kOk = readerctl::kExitConfigured, kFailed = readerctl::kExitFailed;
INSTANTIATE_TEST_SUITE_P(
    Situations, ExitCodes,
    ::testing::Values(
        ExitCase{"EveryReaderOpens", {hid::sim::FeatureReader("f"), hid::sim::ReportReader("r1")}, nullptr, kOk, kOk, kOk,
                 kOk},
        // No reader comes to the watch either: it ends by Ctrl+C.
        ExitCase{"NoSupportedReader", {hid::sim::OtherDevice("k")}, nullptr, 3, 3, 3, 130},
        ExitCase{"OnlyDeniedReaders", {Refusing(hid::sim::ReportReader("r1"), hid::kErrorAccessDenied)}, nullptr, 4, 4, 4,
                 4},
        // Held by another program is no matter of permissions: the reader failed.
        ExitCase{"OnlyBusyReaders", {Refusing(hid::sim::ReportReader("r1"), hid::kErrorSharingViolation)}, nullptr,
                 kFailed, kFailed, kFailed, kFailed},
        ExitCase{"OnlyUnusableReaders",
                 {Changed(hid::sim::ReportReader("r1"), [](Interface& d) { d.outputLength = 17; })}, nullptr, kFailed,
                 kFailed, kFailed, kFailed},
        ExitCase{"OneOpensOneBusy",
                 {hid::sim::ReportReader("r1"), Refusing(hid::sim::ReportReader("r2", 2), hid::kErrorBusy)}, nullptr,
                 kOk, kFailed, kFailed, kFailed},
        // The watch cannot tell the readers attached from those plugged in, and fails.
        ExitCase{"ListingFails", {hid::sim::ReportReader("r1")}, [](hid::sim::Platform& p) { p.failListing = true; },
                 5, 5, 5, 5},
        ExitCase{"ListingEndsEarly", {hid::sim::ReportReader("r1"), hid::sim::ReportReader("r2", 2)},
                 [](hid::sim::Platform& p) { p.failDetailAt = 1; }, 5, 5, 5, 5}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Readerctl, ListNamesEachReaderItsKindLengthsAndAccess) {
    AddEveryRow();
    Interface held = hid::sim::ReportReader("r3", 2);
    // This reader is refused with a sharing violation, which gives the list one entry whose
    // lengths could not be read, beside three that open.
    held.opensReadWrite = false;
    held.openError = hid::kErrorSharingViolation;
    sim.Add(held);
    const Json doc = RunJson({"list"}, readerctl::kExitConfigured);
    EXPECT_EQ(doc["command"], "list");
    EXPECT_EQ(doc["otherInterfaces"], 1);
    EXPECT_EQ(doc["exitCode"], 0);
    ASSERT_EQ(doc["readers"].size(), 4u);
    // Whole objects are compared, so a key that is missing or new fails the test as well as a
    // wrong value. The lengths at the top are those that matter to the kind; those of the
    // interface show all three.
    EXPECT_EQ(doc["readers"][0], Json::parse(R"({"path": "f", "vendorId": "1d57", "productId": "ac08",
        "kind": "feature", "reportLengths": {"feature": 9}, "access": "ok", "error": null, "configurable": true,
        "keyboard": null, "serial": null, "port": null,
        "interfaces": [{"path": "f", "keyboard": false, "reportLengths": {"input": 9, "output": 0, "feature": 9}}]})"));
    EXPECT_EQ(doc["readers"][2], Json::parse(R"({"path": "r2", "vendorId": "134b", "productId": "0901",
        "kind": "report", "reportLengths": {"input": 65, "output": 65}, "access": "ok", "error": null,
        "configurable": true, "keyboard": null, "serial": null, "port": null,
        "interfaces": [{"path": "r2", "keyboard": false, "reportLengths": {"input": 65, "output": 65, "feature": 0}}]})"));
    // Not opened: its lengths are not known, and why is said alike on every platform.
    EXPECT_EQ(doc["readers"][3]["access"], "busy");
    // Unknown lengths are null here, where the listing behind them holds 0, so that a script does
    // not take 0 for a measured length.
    EXPECT_EQ(doc["readers"][3]["reportLengths"], Json::parse(R"({"input": null, "output": null})"));
    EXPECT_EQ(doc["readers"][3]["error"],
              Json::parse(R"({"code": "sharing-violation", "message": "another program holds it open"})"));
    // list configures nothing: no reader's turn, no summary.
    EXPECT_EQ(doc["results"], Json::array());
    // A default-constructed Json is null, so this asks for the key to be there with no value.
    EXPECT_EQ(doc["summary"], Json());

    const Outcome text = Run({"list"});
    EXPECT_NE(text.out.find("4 supported readers, 1 other HID interface skipped"), std::string::npos) << text.out;
}

TEST_F(Readerctl, ProfileSavedAndReadBackWithFlagsOverriding) {
    const std::string profile = Temp("site.json");
    // Removes a file that an earlier run may have left, so that the one read below must come from
    // the next command.
    std::filesystem::remove(profile);
    // No reader is attached and none is needed: with --save-profile alone the settings are written
    // and the command succeeds.
    EXPECT_EQ(Run({"set", "--format", "8h10d", "--sector", "9", "--key", "a0a1a2a3a4a5", "--save-profile", profile}).code,
              readerctl::kExitConfigured);
    // Only the settings given are saved, not the factory values of the others. The format is
    // stored under its proper name, 8H10D for 8h10d, and the sector as a number.
    EXPECT_EQ(Json::parse(std::ifstream(profile)),
              Json::parse(R"({"format": "8H10D", "sector": 9, "key": "a0a1a2a3a4a5"})"));

    sim.Add(hid::sim::ReportReader("r1", 1));
    // The profile says sector 9 and the flag 10; the flag must win while the format and the key
    // still come from the profile.
    EXPECT_EQ(Run({"set", "--profile", profile, "--sector", "10"}).code, readerctl::kExitConfigured);
    const hid::sim::Report& sent = sim.Find("r1").outputReportsReceived.at(0);
    // Format code 5 at index 2, sector 10 at index 6 and the key from index 7. Indexes 3 and 4 are
    // 1, since neither the profile nor the flags switch padding or enter off.
    const hid::sim::Report start = {0x00, 0x01, 5, 1, 1, 0, 10, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), sent.begin()));
}

TEST_F(Readerctl, ProfileIsWrittenOnlyOnceEveryCheckHasPassedAndForThisUserAlone) {
    sim.Add(hid::sim::FeatureReader("f"));
    const std::string profile = Temp("checked.json");
    WriteText(profile, "{\"enter\": true}\n");
    // A setting the reader does not have: refused, and the profile is as it was.
    EXPECT_EQ(Run({"set", "--device", "f", "--sector", "3", "--save-profile", profile}).code, readerctl::kExitUsage);
    EXPECT_EQ(Json::parse(std::ifstream(profile)), Json::parse(R"({"enter": true})"));

    EXPECT_EQ(Run({"set", "--device", "f", "--format", "8H", "--save-profile", profile}).code,
              readerctl::kExitConfigured);
    EXPECT_EQ(Json::parse(std::ifstream(profile)), Json::parse(R"({"format": "8H"})"));
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(profile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    // Nothing but the profile is left in its folder.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(profile).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".readerctl-test-checked.json"), std::string::npos);

    const Outcome failed = Run({"set", "--format", "8H", "--save-profile", Temp("no-such-folder/site.json")});
    EXPECT_EQ(failed.code, readerctl::kExitError);
    EXPECT_NE(failed.err.find("site.json: cannot be written: No such file or directory"), std::string::npos)
        << failed.err;
}

#ifndef _WIN32
// A user's profile rewritten under sudo stays the user's, group and all, and
// readable by them alone; a profile that this user cannot give its owner back is
// not replaced.
TEST_F(Readerctl, ARewrittenProfileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as sudo is";
    const std::string profile = Temp("users.json");
    WriteText(profile, "{\"enter\": true}\n");
    ASSERT_EQ(chown(profile.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Run({"set", "--format", "8H", "--save-profile", profile}).code, readerctl::kExitConfigured);
    struct stat written {};
    ASSERT_EQ(stat(profile.c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, 65534u);
    EXPECT_EQ(written.st_gid, 65534u);
    EXPECT_EQ(written.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(std::ifstream(profile)), Json::parse(R"({"format": "8H"})"));

    // The user nobody may not give a file to another user.
    const std::string others = Temp("others.json");
    WriteText(others, "{\"enter\": true}\n");
    ASSERT_EQ(chown(others.c_str(), 1, 1), 0);
    std::filesystem::permissions(std::filesystem::path(others).parent_path(), std::filesystem::perms::all,
                                 std::filesystem::perm_options::add);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        const Outcome outcome = Run({"set", "--format", "8H", "--save-profile", others});
        _exit(outcome.code == readerctl::kExitError &&
                      outcome.err.find("others.json: cannot be written: it belongs to user 1, and this user cannot "
                                       "give the new file that owner; the profile is left as it was") !=
                          std::string::npos
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Json::parse(std::ifstream(others)), Json::parse(R"({"enter": true})"));
    ASSERT_EQ(stat(others.c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, 1u);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(others).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".others.json.tmp"), std::string::npos);
}
#endif

#ifdef _WIN32
// A profile written is its user's alone: a protected access list (nothing inherited
// from its folder) whose one entry is that user's.
// Whether the file system keeps the access list that a program gives a file: one
// protected entry, for everyone, given to a file of its own and read back.
bool FilesKeepTheirAccessLists() {
    const std::wstring probe = std::filesystem::path(Temp("probe.acl")).wstring();
    std::ofstream(std::filesystem::path(probe)) << "probe";
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = FILE_ALL_ACCESS;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entry.Trustee.ptstrName = const_cast<LPWSTR>(L"CURRENT_USER");
    PACL list = nullptr, kept = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool keeps = SetEntriesInAclW(1, &entry, nullptr, &list) == ERROR_SUCCESS &&
                 SetNamedSecurityInfoW(const_cast<LPWSTR>(probe.c_str()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, list, nullptr) == ERROR_SUCCESS &&
                 GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       &kept, nullptr, &descriptor) == ERROR_SUCCESS &&
                 kept != nullptr && kept->AceCount == 1;
    LocalFree(list);
    LocalFree(descriptor);
    std::filesystem::remove(std::filesystem::path(probe));
    return keeps;
}

TEST_F(Readerctl, AProfileWrittenHasAnAccessListOfItsUserAlone) {
    const std::string profile = Temp("owned.json");
    ASSERT_EQ(Run({"set", "--format", "8H", "--save-profile", profile}).code, readerctl::kExitConfigured);
    if (!FilesKeepTheirAccessLists()) GTEST_SKIP() << "this system keeps no access list given to a file (wine)";
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring path = std::filesystem::path(profile).wstring();
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder's entries are inherited";
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(list, 0, &entry));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    LocalFree(descriptor);
}
#endif

TEST_F(Readerctl, KeyReadFromStandardInput) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    standardInput = "a0a1a2a3a4a5\n";
    const Outcome outcome = Run({"set", "--key", "-"});
    EXPECT_EQ(outcome.code, readerctl::kExitConfigured) << outcome.err;
    const hid::sim::Report& sent = sim.Find("r1").outputReportsReceived.at(0);
    EXPECT_EQ(hid::sim::Report(sent.begin() + 7, sent.begin() + 13),
              (hid::sim::Report{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(outcome.err.find("a0a1a2"), std::string::npos) << outcome.err;
    EXPECT_NE(Run({"set", "--help"}).out.find("- to read them from\n"), std::string::npos);
}

// A sector key is a secret: one slightly malformed, from the command line, standard
// input or a profile, is told by its length or the place of the wrong character,
// never shown, on stderr and in the JSON document alike.
TEST_F(Readerctl, AMalformedKeyIsNeverShown) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    WriteText(Temp("key.json"), "{\"key\": \"a1a2a3a4a5a6b\"}");
    struct Case {
        Args args;
        std::string input, said;
    };
    for (const Case& c : {Case{{"--key", "a1a2a3a4a5a6 "}, "", "--key: not 12 hexadecimal digits (13 characters given)"},
                          Case{{"--key", "-"}, "a1a2a3a4a5 6\n", "--key: not 12 hexadecimal digits (character 11"},
                          Case{{"--profile", Temp("key.json")}, "", "\"key\": not 12 hexadecimal digits (13 characters"}}) {
        SCOPED_TRACE(c.said);
        standardInput = c.input;
        Args args = {"set", "--all", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, readerctl::kExitUsage);
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        for (const std::string& shown : {outcome.err, outcome.out}) EXPECT_EQ(shown.find("a1a2a3"), std::string::npos) << shown;
        EXPECT_EQ(Json::parse(outcome.out)["errors"].size(), 1u) << outcome.out;
    }
    EXPECT_EQ(ReportsReceived(), 0u);
}

// Standard input's lines: the key's first (the spaces around it left out, as a
// shell's here-string or printf may leave them), then the test card's number.
TEST_F(Readerctl, KeyAndTestCardFromStandardInput) {
    Interface* keyboard = nullptr;
    for (Interface& device : hid::sim::ReaderShape(hid::sim::Shape::ReportBesideKeyboard, "a", 1)) {
        Interface& added = sim.Add(device);
        if (added.keyboard) keyboard = &added;
    }
    hid::sim::Type(*keyboard, "0012345678\n");
    standardInput = "  a0a1a2a3a4a5 \r\n 0012345678\t\n";
    const Json doc = RunJson({"set", "--device", "a/config", "--key", "-", "--verify", "-"}, readerctl::kExitConfigured);
    EXPECT_EQ(doc["results"][0]["result"], "verified") << doc.dump();
    const hid::sim::Report& sent = sim.Find("a/config").outputReportsReceived.at(0);
    EXPECT_EQ(hid::sim::Report(sent.begin() + 7, sent.begin() + 13),
              (hid::sim::Report{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));

    // No line left for the number: nothing is sent.
    standardInput = "a0a1a2a3a4a5\n";
    const Outcome outcome = Run({"set", "--device", "a/config", "--key", "-", "--verify", "-"});
    EXPECT_EQ(outcome.code, readerctl::kExitUsage);
    EXPECT_NE(outcome.err.find("--verify -: no test card's number could be read from standard input"),
              std::string::npos) << outcome.err;
    EXPECT_EQ(sim.Find("a/config").outputReportsReceived.size(), 1u);
}

// What a device tells is shown in text with its control characters escaped: a
// hostile device cannot put terminal escape sequences into the output. The JSON
// keeps the text as it is (escaped as JSON).
TEST_F(Readerctl, DeviceTextsAreShownWithTheirControlCharactersEscaped) {
    Interface hostile = hid::sim::ReportReader("r1", 1);
    hostile.serial = "A5\x1b]0;owned\x07" "C0";
    hostile.port = "1-1\xc2\x9b" "2J\xff\x7f.4";  // a C1 control (CSI), a byte of no UTF-8, DEL
    sim.Add(hostile);
    Interface other = hid::sim::ReportReader("r2", 2);
    other.serial = "Z\xc3\xa9";  // UTF-8 text is shown as it is
    sim.Add(other);
    const std::string serial = "A5\\x1b]0;owned\\x07C0", port = "1-1\\xc2\\x9b2J\\xff\\x7f.4";
    for (const Args& args : {Args{"list"}, Args{"set", "--all", "--format", "8H"}, Args{"set", "--format", "8H"}}) {
        SCOPED_TRACE(args.back());
        const Outcome outcome = Run(args);
        const std::string shown = outcome.out + outcome.err;
        for (const char control : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(shown.find(control), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
        EXPECT_NE(shown.find(serial), std::string::npos) << shown;
        EXPECT_NE(shown.find(port), std::string::npos) << shown;
        EXPECT_NE(shown.find("Z\xc3\xa9"), std::string::npos) << shown;
    }
    EXPECT_EQ(RunJson({"list"}, readerctl::kExitConfigured)["readers"][0]["serial"], "A5\x1b]0;owned\x07" "C0");
}

// Stop signals are kept out of every exchange with a reader, and let in between.
TEST_F(Readerctl, EachExchangeIsShieldedFromStopSignals) {
    AddEveryRow();
    std::vector<std::pair<bool, std::size_t>> calls;  // shield on or off, and the reports received by then
    // Notes at each switch how many reports had arrived by then, which places the shield before
    // the first and after the last report of a reader.
    shieldExchange = [&](bool on) { calls.emplace_back(on, ReportsReceived()); };
    EXPECT_EQ(Run({"set", "--all", "--enter", "off"}).code, readerctl::kExitConfigured);
    // The feature reader takes three exchanges under one shield, so the count goes from 0 to 3;
    // the two report readers take one each, to 4 and 5. Between two readers the shield is off,
    // which is where a stop can end the run.
    const std::vector<std::pair<bool, std::size_t>> expected = {{true, 0}, {false, 3}, {true, 3},
                                                                {false, 4}, {true, 4}, {false, 5}};
    EXPECT_EQ(calls, expected);
}

TEST_F(Readerctl, OutputThatCannotBeWrittenIsAnError) {
    AddEveryRow();
    outputFull = true;
    // One command that prints a line, one that prints a table and one that configures and prints a
    // document. The last must fail too, even though its readers took the settings, because its
    // caller cannot learn the results.
    for (const Args& args : {Args{"--version"}, Args{"list"}, Args{"set", "--all", "--enter", "on", "--json"}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, readerctl::kExitError) << args[0];
        EXPECT_NE(outcome.err.find("the results could not be written to the standard output"), std::string::npos)
            << outcome.err;
    }
}

TEST_F(Readerctl, FormatsNamesEachCodeAndTheReadersThatTakeIt) {
    const Outcome text = Run({"formats"});
    EXPECT_EQ(text.code, readerctl::kExitConfigured);
    EXPECT_NE(text.out.find("5     8H10D                feature, report\n"), std::string::npos) << text.out;
    const Json doc = RunJson({"formats"}, readerctl::kExitConfigured);
    // Codes 0 to 14, so the place in the array is the code, as the entry checked at 13 shows.
    ASSERT_EQ(doc["formats"].size(), 15u);
    EXPECT_EQ(doc["formats"][13], Json::parse(R"({"code": 13, "name": "M14H", "kinds": ["feature", "report"]})"));
}

TEST_F(Readerctl, GlobalJsonBeforeTheCommandAndNoArgumentsAtAll) {
    sim.Add(hid::sim::FeatureReader("f"));
    // Here the flag stands before the command, where RunJson would put it at the end, so the run
    // is made directly.
    Outcome outcome = Run({"--json", "list"});
    EXPECT_EQ(outcome.code, readerctl::kExitConfigured) << outcome.err;
    EXPECT_EQ(Json::parse(outcome.out)["readers"].size(), 1u);

    // An empty argument vector (argc 0): no program name, no command.
    std::ostringstream out, err;
    // A host with nothing but its two streams. The run must refuse before it uses any other
    // member, and before it looks at an argument that is not there.
    readerctl::Host host{out, err};
    EXPECT_EQ(readerctl::Run({}, host), readerctl::kExitUsage);
    EXPECT_NE(err.str().find("a command is required"), std::string::npos) << err.str();
}

TEST_F(Readerctl, UnusableReadersAreListedWithWhy) {
    // Two ways of being unusable, told apart in the message and by configurable: an output report
    // one byte short of 18, and a reader of which only the keyboard has come.
    sim.Add(Changed(hid::sim::ReportReader("r1"), [](Interface& d) { d.outputLength = 17; }));
    sim.Add(hid::sim::ReaderShape(hid::sim::Shape::ReportBesideKeyboard, "k", 1).front());
    const Outcome outcome = Run({"list"});
    EXPECT_NE(outcome.out.find("input 65, output 17    unusable"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("r1: its output report of 17 bytes is too short for the configuration packet (18 bytes)"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("k/keyboard: none of its interfaces takes the configuration"), std::string::npos)
        << outcome.err;
    // There are readers, but none that can be used, so the exit code is a failure and not that of
    // no reader.
    const Json doc = RunJson({"list"}, readerctl::kExitFailed);
    EXPECT_EQ(doc["readers"][0]["configurable"], true);
    EXPECT_EQ(doc["readers"][1]["configurable"], false);
}

// --- Which readers a command takes -----------------------------------------------------

struct SelectionCase {
    const char* name;
    Args args;
    int code;
    std::vector<std::string> configured;  // the interfaces that get the configuration
    std::string message;                  // part of what stderr says; empty: nothing in particular
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class Selection : public Readerctl, public ::testing::WithParamInterface<SelectionCase> {};

// Two readers of one model, each a keyboard and a configuration interface, that
// share a serial number; a feature reader of one interface.
TEST_P(Selection, TakesTheReadersNamedOnceEach) {
    for (const char* base : {"a", "b"})
        for (Interface device : hid::sim::ReaderShape(hid::sim::Shape::ReportBesideKeyboard, base, 1)) {
            // Both readers get one serial number, while their ports stay a-port and b-port. The
            // serial number thus names two readers and the port one.
            device.serial = "shared";
            sim.Add(device);
        }
    sim.Add(hid::sim::FeatureReader("f"));
    Args args = GetParam().args;
    args.push_back("--json");
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.code, GetParam().code) << outcome.err;
    // An empty message is found at position 0 of any text, so the cases that expect none pass this
    // check.
    EXPECT_NE(outcome.err.find(GetParam().message), std::string::npos) << outcome.err;
    const Json doc = Json::parse(outcome.out);
    for (const char* path : {"a/keyboard", "a/config", "b/keyboard", "b/config", "f"}) {
        const auto& configured = GetParam().configured;
        const bool taken = std::find(configured.begin(), configured.end(), path) != configured.end();
        // The interfaces are checked one by one, so a configuration sent through a keyboard, or a
        // reader taken twice, shows up as well as a wrong choice. The count of opens proves that
        // readers left out were not even tried.
        EXPECT_EQ(sim.Find(path).exchanges.empty(), !taken) << path;
        EXPECT_EQ(sim.Find(path).opens, taken ? 1 : 0) << path;
    }
    // The readers as the run found them: those it opened, and those it did not.
    for (const Json& listed : doc["readers"]) {
        const auto& configured = GetParam().configured;
        const bool taken = std::find(configured.begin(), configured.end(), listed["path"]) != configured.end();
        // A run opens the readers it configures and no others. When the choice itself is refused,
        // the configured list is empty and every reader must be unchecked.
        EXPECT_EQ(listed["access"], taken ? "ok" : "unchecked") << listed["path"];
    }
}

// --match narrows the choice and is a choice by itself: 1189:8890 takes both readers without
// --all, and together with --device a reader must satisfy both. A device named outside the match
// is an error of usage, while a match that no attached reader meets means no reader.
INSTANTIATE_TEST_SUITE_P(
    Readers, Selection,
    ::testing::Values(
        // Three readers, not five interfaces.
        SelectionCase{"SeveralReadersNoChoice", {"restore"}, readerctl::kExitUsage, {},
                      "3 supported readers are attached; choose one with --device"},
        SelectionCase{"All", {"restore", "--all"}, readerctl::kExitConfigured, {"a/config", "b/config", "f"}, ""},
        SelectionCase{"DeviceByConfigurationPath", {"restore", "--device", "a/config"}, readerctl::kExitConfigured,
                      {"a/config"}, ""},
        SelectionCase{"DeviceByKeyboardPath", {"restore", "--device", "B/KEYBOARD"}, readerctl::kExitConfigured,
                      {"b/config"}, ""},
        SelectionCase{"DeviceByPort", {"restore", "--device", "b-port"}, readerctl::kExitConfigured, {"b/config"}, ""},
        SelectionCase{"DeviceBySerialOfTwo", {"restore", "--device", "shared"}, readerctl::kExitUsage, {},
                      "shared names 2 readers; choose one by its path or port:\n"
                      "    a/config  1189:8890  report  serial shared  port a-port\n"
                      "    b/config  1189:8890  report  serial shared  port b-port\n"},
        SelectionCase{"MatchTakesEveryReaderWithThoseIds", {"restore", "--match", "1189:8890"},
                      readerctl::kExitConfigured, {"a/config", "b/config"}, ""},
        SelectionCase{"MatchInCapitalsWithAll", {"restore", "--match", "1D57:AC08", "--all"},
                      readerctl::kExitConfigured, {"f"}, ""},
        SelectionCase{"MatchAndDevice", {"restore", "--match", "1189:8890", "--device", "a-port"},
                      readerctl::kExitConfigured, {"a/config"}, ""},
        SelectionCase{"MatchThatTheDeviceDoesNotHave", {"restore", "--match", "1189:8890", "--device", "f"},
                      readerctl::kExitUsage, {}, "f names a reader 1d57:ac08, which --match 1189:8890 leaves out"},
        SelectionCase{"MatchOfNoReaderAttached", {"set", "--match", "134b:0901", "--enter", "on"},
                      readerctl::kExitNoReader, {}, "no reader 134b:0901 is attached"}),
    [](const auto& param) { return std::string(param.param.name); });

// A platform that records every path opened, in either mode, admitted or not.
class OpenRecorder final : public hid::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    hid::Handle Open(const std::string& path, hid::OpenMode mode) override {
        opened.push_back(path);
        return ForwardingPlatform::Open(path, mode);
    }
    std::vector<std::string> opened;
};

// A --device that names no reader attached (a foreign device, a path or serial of
// nothing attached) is told from the listing, opens nothing, and lists the readers.
TEST_F(Readerctl, ADeviceNamingNoReaderAttachedIsExitThreeAndOpensNothing) {
    AddEveryRow();
    OpenRecorder recorder(sim);
    hid::SetActivePlatform(&recorder);
    for (const char* name : {"k", "hidraw99", "A5C01123", "1-1.9"}) {
        for (const char* command : {"restore", "read"}) {
            const Outcome outcome = Run({command, "--device", name});
            EXPECT_EQ(outcome.code, readerctl::kExitNoReader) << command << " " << name;
            EXPECT_NE(outcome.err.find(std::string(name) +
                                       " names no supported reader attached; the supported readers attached are:\n"
                                       "    f  1d57:ac08  feature\n    r1  1189:8890  report\n"),
                      std::string::npos)
                << outcome.err;
        }
        EXPECT_EQ(recorder.opened, std::vector<std::string>{}) << name;
    }
    const Json doc = RunJson({"set", "--device", "k", "--enter", "on"}, readerctl::kExitNoReader);
    EXPECT_EQ(doc["exitCode"], readerctl::kExitNoReader);
    EXPECT_EQ(recorder.opened, std::vector<std::string>{});
    EXPECT_EQ(ReportsReceived(), 0u);
    hid::SetActivePlatform(&sim);
}

// Each write that reaches it, as unbuffered stderr hands each to the system.
class WriteRecorder : public std::streambuf {
public:
    std::vector<std::string> writes;

protected:
    std::streamsize xsputn(const char* text, std::streamsize length) override {
        writes.emplace_back(text, static_cast<std::size_t>(length));
        return length;
    }
    int overflow(int c) override {
        if (c != traits_type::eof()) writes.emplace_back(1, static_cast<char>(c));
        return c;
    }
};

// A message is one write, every line of it marked for the journal: the lines of
// processes that share a stream (a service's, the journal's) do not mix.
TEST(Messages, EachIsOneWrite) {
    for (const bool priorities : {false, true}) {
        WriteRecorder recorder;
        std::ostream err(&recorder);
        err.setf(std::ios::unitbuf);
        std::ostringstream out;
        readerctl::Host host{out, err};
        host.syslogPriorities = priorities;
        const std::unique_ptr<readerctl::Reporter> report = readerctl::MakeReporter(host, "set", false);
        report->Say("sending format 8H");
        report->Error("sim1 refused the configuration\nsee the access rule");
        const std::vector<std::string> expected =
            priorities ? std::vector<std::string>{"<6>readerctl: sending format 8H\n",
                                                  "<3>readerctl: sim1 refused the configuration\n<3>see the access rule\n"}
                       : std::vector<std::string>{"readerctl: sending format 8H\n",
                                                  "readerctl: sim1 refused the configuration\nsee the access rule\n"};
        EXPECT_EQ(recorder.writes, expected) << priorities;
    }
}

TEST(LocalTime, IsIso8601WithTheZonesOffset) {
    EXPECT_TRUE(std::regex_match(readerctl::LocalTime(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << readerctl::LocalTime();
#ifndef _WIN32
    const char* zone = std::getenv("TZ");
    // Copied before the first setenv, which may make the pointer from getenv invalid.
    const std::string before = zone ? zone : "";
    // In a TZ value the sign counts westwards, the reverse of ISO 8601: IST-05:30 lies east and
    // prints +05:30, EST+05 lies west and prints -05:00. A half hour and both signs are covered.
    for (const auto& [tz, offset] : {std::pair{"IST-05:30", "+05:30"}, std::pair{"EST+05", "-05:00"},
                                     std::pair{"UTC0", "+00:00"}}) {
        setenv("TZ", tz, 1);
        // The C library takes up the changed variable here.
        tzset();
        const std::string time = readerctl::LocalTime();
        // The offset is the last six characters: the sign, two digits, a colon and two digits.
        EXPECT_EQ(time.substr(time.size() - 6), offset) << tz;
    }
    // Unset and empty are different settings, so the variable is removed if it was not there
    // before. The other tests of this process then see the time zone they started with.
    if (zone)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

TEST_F(Readerctl, InterruptedRunLeavesTheRestAlone) {
    AddEveryRow();
    readerctl::RequestStop();
    const Json doc = RunJson({"restore", "--all"}, readerctl::kExitInterrupted);
    for (const Json& result : doc["results"]) EXPECT_EQ(result["result"], "interrupted");
    EXPECT_EQ(ReportsReceived(), 0u);
    EXPECT_TRUE(HistoryLines().empty());  // no reader had its turn
}

TEST_F(Readerctl, HelpAndVersion) {
    // The form of the desktop program's --version: its name and version.
    for (const char* flag : {"--version", "-V", "-v"}) {
        const Outcome version = Run({flag});
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, "readerctl 1.0.3.0\n");
    }
    for (const Args& args : {Args{"--help"}, Args{"set", "--help"}, Args{"watch", "--help"}}) {
        const Outcome help = Run(args);
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("4    supported readers attached, but none may be opened"), std::string::npos);
    }
    EXPECT_NE(Run({"set", "--help"}).out.find("--power-save"), std::string::npos);
}

// Only the command named is built for the parse; with none named every command is
// there for the help and the errors, and a second command word is no command.
TEST_F(Readerctl, TheCommandNamedIsParsedAloneAndEveryCommandIsThereWithoutOne) {
    const Outcome help = Run({"--help"});
    for (const char* command : {"list", "set", "restore", "watch", "read", "formats"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command), std::string::npos) << command;
    EXPECT_NE(Run({"lst"}).err.find("unknown command \"lst\""), std::string::npos);
    EXPECT_EQ(Run({"list", "set"}).code, readerctl::kExitUsage);
    EXPECT_EQ(Run({"--simulate", "report", "formats"}).code, 0);
    const Outcome unknown = Run({"formats", "--verbose"});
    EXPECT_EQ(unknown.code, readerctl::kExitUsage);
    EXPECT_NE(unknown.err.find("unknown option --verbose for formats"), std::string::npos) << unknown.err;
}

// The help fits 80 columns and spells each option's value as the manual page does,
// without the parser's type names or lists of the options excluded.
TEST_F(Readerctl, HelpFitsATerminalAndSpellsTheValuesAsTheManualPageDoes) {
    for (const Args& args : {Args{"--help"}, Args{"list", "--help"}, Args{"set", "--help"}, Args{"restore", "--help"},
                             Args{"watch", "--help"}, Args{"read", "--help"}, Args{"formats", "--help"}}) {
        const Outcome help = Run(args);
        ASSERT_EQ(help.code, 0);
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << args[0] << ": " << line;
            // The column of the options, and the labels of the parser anywhere.
            for (const char* label : {"TEXT", "INT", "PATH", "KINDS", "N "})
                EXPECT_EQ(line.substr(0, 24).find(label), std::string::npos) << args[0] << ": " << line;
            EXPECT_EQ(line.find("Excludes"), std::string::npos) << args[0] << ": " << line;
        }
    }
    const std::string set = Run({"set", "--help"}).out;
    for (const char* spelled : {"  --device name ", "  --padding on|off ", "  --timeout s ", "  --idle-gap ms ",
                                "  --key hex ", "  --save-profile file ", "  --simulate kinds ", "  --match ids "})
        EXPECT_NE(set.find(spelled), std::string::npos) << spelled;
}

// The keys of a document, in order.
std::vector<std::string> KeysOf(const Json& doc) {
    std::vector<std::string> keys;
    // Takes the keys of the top level alone; keys inside nested objects are not compared.
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    // The order is relied on later, where a key is put in its place by binary search.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Every document has the keys of a run that configured a reader, however the run
// went; where no reader came to its turn, `.results[]` gives nothing.
TEST_F(Readerctl, EveryDocumentHasTheSameKeysOnEveryPath) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    const Json configured = RunJson({"set", "--all", "--enter", "on"}, readerctl::kExitConfigured);
    ASSERT_EQ(configured["results"].size(), 1u);
    EXPECT_EQ(configured["schemaVersion"], 1);
    EXPECT_EQ(configured["summary"], Json::parse(R"({"succeeded": 1, "failed": 0})"));
    EXPECT_EQ(configured["results"][0]["time"], Json());
    EXPECT_EQ(configured["results"][0]["reports"], Json::array());
    // A run that configured a reader sets the pattern, and the documents of all the runs below are
    // compared with it.
    const std::vector<std::string> keys = KeysOf(configured);

    struct Path {
        const char* name;
        Args args;
        int code;
        // The number of other interfaces is null when the run ended before it looked at the
        // devices, so that 0 can mean that there were none.
        bool listed;  // whether the interfaces were listed
    };
    const Path paths[] = {
        {"no command", {}, readerctl::kExitUsage, false},
        {"unknown option", {"list", "--colour"}, readerctl::kExitUsage, false},
        {"bad setting", {"set", "--sector", "x"}, readerctl::kExitUsage, false},
        {"no setting", {"set", "--all"}, readerctl::kExitUsage, false},
        {"a reader of no such ids", {"set", "--match", "134b:0901", "--enter", "on"}, readerctl::kExitNoReader, true},
        {"list", {"list"}, readerctl::kExitConfigured, true},
        {"formats", {"formats"}, readerctl::kExitConfigured, false},
    };
    for (const Path& path : paths) {
        const Json doc = RunJson(path.args, path.code);
        EXPECT_EQ(KeysOf(doc), keys) << path.name << "\n" << doc;
        EXPECT_EQ(doc["exitCode"], path.code) << path.name;
        EXPECT_EQ(doc["results"], Json::array()) << path.name;
        EXPECT_EQ(doc["otherInterfaces"].is_null(), !path.listed) << path.name;
    }
    // Without a command there is no name to give; the key is there all the same, with null.
    EXPECT_EQ(RunJson({}, readerctl::kExitUsage)["command"], Json());

    // No reader attached at all.
    sim.Unplug("r1");
    const Json none = RunJson({"restore", "--all"}, readerctl::kExitNoReader);
    EXPECT_EQ(KeysOf(none), keys);
    EXPECT_EQ(none["readers"], Json::array());
    EXPECT_EQ(none["summary"], Json());

    // The last line of a watch has the same keys but the results, which are its
    // lines; a usage error of a watch is that line alone.
    std::vector<std::string> summaryKeys = keys;
    // Derives the keys of a watch's last line from those of a document: results goes out and line
    // comes in at its sorted place, so the two lists can be compared directly.
    summaryKeys.erase(std::find(summaryKeys.begin(), summaryKeys.end(), "results"));
    summaryKeys.insert(std::lower_bound(summaryKeys.begin(), summaryKeys.end(), "line"), "line");
    const std::vector<Json> refused = RunJsonLines({"watch", "--sector", "x"}, readerctl::kExitUsage);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(KeysOf(refused[0]), summaryKeys) << refused[0];
    EXPECT_EQ(refused[0]["line"], "summary");
}

TEST_F(Readerctl, UsageErrorWithJsonIsStillOneDocument) {
    const Json doc = RunJson({"set", "--sector", "x"}, readerctl::kExitUsage);
    EXPECT_EQ(doc["exitCode"], 2);
    EXPECT_EQ(doc["errors"].size(), 1u);
    // Found by fuzzing: an argument that is no UTF-8, echoed in the error, ended the program.
    const Json invalid = RunJson({"list", "--j\xF3oist"}, readerctl::kExitUsage);
    EXPECT_EQ(invalid["exitCode"], 2);
    EXPECT_NE(invalid["errors"][0].get<std::string>().find("--j\xEF\xBF\xBDoist"), std::string::npos) << invalid;
}

// --- Simulated readers (--simulate) -------------------------------------------------

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 tests for the start of the line. With the prefix of four
    // spaces, the indented lines of a text come back without their indent and headings are left
    // out.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

TEST_F(Readerctl, SimulateListsReadersOfEachKindInPlaceOfThoseAttached) {
    sim.Add(hid::sim::FeatureReader("f"));  // attached, and out of the simulated run's sight
    struct Listed {
        const char* kinds;
        // A dash stands for a reader without a keyboard. In the feature-on-keyboard kind one
        // interface is both, so its path appears twice.
        std::vector<std::string> rows;  // path, ids, kind and keyboard of each reader
    };
    for (const Listed& c : std::vector<Listed>{
             {"feature", {"sim1 1d57:ac08 feature -"}},
             {"feature,report,report",
              {"sim1 1d57:ac08 feature -", "sim2 1189:8890 report -", "sim3 1189:8890 report -"}},
             {"feature-on-keyboard", {"sim1 1d57:ac08 feature sim1"}},
             {"feature-beside-keyboard,report-beside-keyboard",
              {"sim1/config 1d57:ac08 feature sim1/keyboard", "sim2/config 1189:8890 report sim2/keyboard"}},
         }) {
        const Json doc = RunJson({"list", "--simulate", c.kinds}, readerctl::kExitConfigured);
        std::vector<std::string> rows;
        for (const Json& r : doc["readers"])
            rows.push_back(r["path"].get<std::string>() + " " + r["vendorId"].get<std::string>() + ":" +
                           r["productId"].get<std::string>() + " " + r["kind"].get<std::string>() + " " +
                           (r["keyboard"].is_null() ? "-" : r["keyboard"].get<std::string>()));
        EXPECT_EQ(rows, c.rows) << c.kinds;
        // A simulated run puts a platform of its own in place while it lasts. The one before it
        // must be back afterwards, or the next command would talk to readers that no longer exist.
        EXPECT_EQ(&hid::ActivePlatform(), &sim) << c.kinds;
    }
    EXPECT_EQ(sim.Find("f").opens, 0);
}

TEST_F(Readerctl, SimulatedReadersTellWhatTheyReceivedWhichIsWhatTheDryRunShows) {
    const Args set = {"set", "--simulate", "feature,report-beside-keyboard", "--all", "--format", "8H10D"};
    Args dry = set;
    dry.push_back("--dry-run");
    const Outcome shown = Run(dry);
    ASSERT_EQ(shown.code, readerctl::kExitConfigured) << shown.err;
    // Even the simulated readers get nothing from a dry run, and the summary on standard error
    // says so for each.
    EXPECT_NE(shown.err.find("simulated reader sim1 (feature) received nothing\n"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("simulated reader sim2 (report-beside-keyboard) received nothing\n"), std::string::npos);
    // The reports are the lines indented by four spaces. A feature reader has three, for the
    // command, the request and the settings, and a report reader one.
    const std::vector<std::string> wouldGet = LinesAfter(shown.out, "    ");
    ASSERT_EQ(wouldGet.size(), 4u) << shown.out;  // the feature reader's three, the report reader's one

    // Sent: the same reports, each named with the interface it reached, and the
    // document on stdout whole.
    Args json = set;
    json.push_back("--json");
    const Outcome sent = Run(json);
    EXPECT_EQ(sent.code, readerctl::kExitConfigured) << sent.err;
    const Json doc = Json::parse(sent.out);
    for (const Json& result : doc["results"]) EXPECT_EQ(result["result"], "configured") << doc;
    std::vector<std::string> received;
    // A received line starts with the path of the interface, then two spaces. Cutting after the
    // first such gap leaves "output-report  00 01 05 ...", which is how the dry run prints it.
    for (const std::string& line : LinesAfter(sent.err, "    ")) received.push_back(line.substr(line.find("  ") + 2));
    EXPECT_EQ(received, wouldGet) << sent.err;
    // Nothing may have gone to the keyboard, though it belongs to the same reader.
    EXPECT_EQ(LinesAfter(sent.err, "    sim2/keyboard").size(), 0u);
    EXPECT_EQ(LinesAfter(sent.err, "    sim2/config  output-report  00 01 05").size(), 1u) << sent.err;  // 8H10D
    EXPECT_EQ(&hid::ActivePlatform(), &sim);
}

// Simulated readers do what real ones do, as their options say: their keyboard
// types a card once listened to (a test card by default, with Enter as the reader
// was configured), or nothing; a feature reader refuses the command or does not
// answer; a reader is unplugged during the exchange; its output report is too short.
struct Behaving {
    const char* name;
    const char* kinds;
    Args args;  // after set --all --format 8H10D
    std::vector<const char*> results;
    int code;
};
void PrintTo(const Behaving& c, std::ostream* os) { *os << c.name; }

class SimulatedBehaviour : public Readerctl, public ::testing::WithParamInterface<Behaving> {};

TEST_P(SimulatedBehaviour, GivesTheResultsOfARealReader) {
    const Behaving& c = GetParam();
    clockStep = 100;  // time goes by while a card is waited for
    Args args = {"--simulate", c.kinds, "set", "--all", "--format", "8H10D"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Json doc = RunJson(args, c.code);
    std::vector<std::string> results;
    for (const Json& result : doc["results"]) results.push_back(result["result"]);
    EXPECT_EQ(results, std::vector<std::string>(c.results.begin(), c.results.end())) << doc.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimulatedBehaviour,
    ::testing::Values(
        Behaving{"EachTypesItsCard", "feature-beside-keyboard,report-beside-keyboard:types=0012345678",
                 {"--verify", "0012345678"}, {"verified", "verified"}, 0},
        Behaving{"AnotherCardIsAMismatch", "feature-on-keyboard:types=42,report-beside-keyboard",
                 {"--verify", "0012345678"}, {"mismatch", "verified"}, 1},
        Behaving{"EnterAsConfigured", "report-beside-keyboard", {"--enter", "off", "--verify", "0012345678"},
                 {"verified"}, 0},
        Behaving{"KeyboardLast", "feature-beside-keyboard:keyboard-last", {"--verify", "0012345678"}, {"verified"}, 0},
        Behaving{"TypesNothing", "report-beside-keyboard:types-nothing", {"--verify", "1", "--timeout", "2"},
                 {"not-tapped"}, 1},
        Behaving{"NoKeyboard", "report", {"--verify", "1"}, {"no-keyboard"}, 1},
        Behaving{"Refuses", "feature:refuses", {}, {"refused"}, 1},
        Behaving{"DoesNotAnswer", "feature-beside-keyboard:no-answer", {}, {"no-answer"}, 1},
        Behaving{"UnpluggedDuringTheExchange", "feature:unplugged,report-beside-keyboard:unplugged", {},
                 {"unplugged", "unplugged"}, 1},
        Behaving{"OutputReportTooShort", "report:short-output,report-beside-keyboard:short-output:keyboard-last", {},
                 {"unusable", "unusable"}, 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Readerctl, SimulatedReadersTypeForReadAndAWatchWaitsForAKeyboardThatComesLast) {
    Json doc = RunJson({"read", "--simulate", "report-beside-keyboard:types=A5C0,feature-on-keyboard", "--all",
                        "--count", "2"},
                       readerctl::kExitConfigured);
    ASSERT_EQ(doc["cards"].size(), 2u);
    EXPECT_EQ(doc["cards"][0], Json::parse(R"({"path": "sim1/config", "keyboard": "sim1/keyboard",
        "serial": "sim1-serial", "port": "sim1-port", "text": "A5C0", "enter": true})"));
    EXPECT_EQ(doc["cards"][1]["text"], hid::sim::kTestCardText);

    const std::vector<Json> lines =
        RunJsonLines({"watch", "--simulate", "report-beside-keyboard:keyboard-last", "--verify", "0012345678"},
                     readerctl::kExitInterrupted);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["path"], "sim1/config");
    EXPECT_EQ(lines[0]["result"], "verified");
    EXPECT_EQ(lines[1]["summary"], Json::parse(R"({"succeeded": 1, "failed": 0})"));
}

TEST_F(Readerctl, SimulatedReadersArriveOneAfterAnotherForAWatch) {
    // Enough readers: the watch ends as it would with real ones.
    const Outcome counted = Run({"watch", "--simulate", "report,feature-beside-keyboard", "--count", "1"});
    EXPECT_EQ(counted.code, readerctl::kExitConfigured) << counted.err;
    EXPECT_EQ(LinesAfter(counted.out, "12:00:00  sim1  report  configured").size(), 1u) << counted.out;
    EXPECT_NE(counted.err.find("sim1 (report) received:\n    sim1  output-report"), std::string::npos) << counted.err;
    EXPECT_NE(counted.err.find("sim2 (feature-beside-keyboard) was not plugged in before the watch ended"),
              std::string::npos);

    // Too few: once the last has come, the watch ends as at Ctrl+C.
    const std::vector<Json> lines =
        RunJsonLines({"watch", "--simulate", "report,feature-beside-keyboard", "--count", "3"},
                     readerctl::kExitInterrupted);
    // Two readers and the summary. The count of 3 could not be reached, so the watch ends as
    // interrupted although both readers were configured.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["path"], "sim1");
    EXPECT_EQ(lines[1]["path"], "sim2/config");
    for (int i : {0, 1}) EXPECT_EQ(lines[i]["result"], "configured");
    EXPECT_EQ(lines[2]["exitCode"], readerctl::kExitInterrupted);
}

}  // namespace

// --- watch -------------------------------------------------------------------------

namespace {

// Gives the runs of watch a simulated source of arrivals. A test fills plugged with the interfaces
// to come, and they are plugged in while the watch runs; several tests put their own source in its
// place.
class Watch : public Readerctl {
protected:
    void SetUp() override {
        Readerctl::SetUp();
        openArrivals = [this]() -> std::unique_ptr<hid::ArrivalSource> {
            // Plays a platform that offers no way to watch for devices.
            if (noSource) return nullptr;
            auto source = std::make_unique<hid::sim::Arrivals>(sim);
            // The queue moves into the source, so a second watch in the same test starts with
            // nothing to come unless plugged is filled again.
            source->queued = std::move(plugged);
            source->whenIdle = [this] {
                // The fourth wait with nothing left to come asks for a stop. Some idle waits are
                // let through first, as a watch must keep waiting when nothing happens.
                if (++idleWaits > 3) readerctl::RequestStop();  // Ctrl+C once nothing more comes
            };
            arrivals = source.get();
            return source;
        };
    }
    std::deque<Interface> plugged;
    hid::sim::Arrivals* arrivals = nullptr;
    int idleWaits = 0;
    bool noSource = false;
};

TEST_F(Watch, ConfiguresEachReaderPluggedInOnceAndLeavesThosePresentAlone) {
    sim.Add(hid::sim::ReportReader("before", 1));
    plugged = {hid::sim::FeatureReader("f"), hid::sim::OtherDevice("k"), hid::sim::ReportReader("r2", 2)};
    // This run fails before it opens its source, so plugged is still full for the run that
    // follows.
    const Outcome outcome = Run({"watch", "--format", "8H", "--profile", Temp("none.json")});
    // A profile that cannot be read stops the watch before it starts.
    EXPECT_EQ(outcome.code, readerctl::kExitUsage);

    // JSON Lines: an object per reader as it comes, then the summary.
    const std::vector<Json> lines = RunJsonLines({"watch", "--format", "8H"}, readerctl::kExitInterrupted);
    // The feature reader, the report reader and the summary. The foreign device k has no line, and
    // neither has the reader that was attached before the watch began.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["path"], "f");
    EXPECT_EQ(lines[0]["time"], "12:00:00");
    EXPECT_EQ(lines[1]["path"], "r2");
    for (int i : {0, 1}) EXPECT_EQ(lines[i]["result"], "configured");
    EXPECT_EQ(lines[2]["summary"], Json::parse(R"({"succeeded": 2, "failed": 0})"));
    EXPECT_EQ(lines[2]["exitCode"], readerctl::kExitInterrupted);
    EXPECT_FALSE(lines[2].contains("results"));
    EXPECT_TRUE(sim.Find("before").exchanges.empty());
    // The command and the settings, once each; four would mean that the reader had been configured
    // twice.
    EXPECT_EQ(sim.Find("f").featureReportsReceived.size(), 2u);
    EXPECT_EQ(sim.Find("r2").outputReportsReceived.at(0)[2], 1);  // format 8H
}

// --- The history ----------------------------------------------------------------------

TEST_F(Readerctl, EveryConfigurationSentAddsALinePerReaderToTheHistory) {
    AddEveryRow();
    sim.Find("r2").serial = "A5C01124";
    sim.Find("r2").port = "1-1.4";
    now = [] { return std::string("2027-01-03T12:00:00+01:00"); };
    ASSERT_EQ(Run({"set", "--all", "--format", "8H10D", "--sector", "7", "--key", "a1a2a3a4a5a6"}).code, 0);
    now = [] { return std::string("2027-01-03T14:00:00+01:00"); };
    ASSERT_EQ(Run({"restore", "--device", "r1"}).code, 0);
    // Nothing sent, or nothing to be kept: no line.
    for (const Args& args : {Args{"set", "--all", "--format", "8H", "--dry-run"},
                             Args{"restore", "--all", "--no-history"},
                             Args{"restore", "--simulate", "report", "--all"}})
        ASSERT_EQ(Run(args).code, 0) << args.front();

    const std::vector<Json> lines = HistoryLines();
    ASSERT_EQ(lines.size(), 4u);
    std::vector<std::string> turns;
    for (const Json& line : lines)
        turns.push_back(line["time"].get<std::string>() + " " + line["command"].get<std::string>() + " " +
                        line["path"].get<std::string>() + " " + line["result"].get<std::string>());
    EXPECT_EQ(turns, (std::vector<std::string>{"2027-01-03T12:00:00+01:00 set f configured",
                                               "2027-01-03T12:00:00+01:00 set r1 configured",
                                               "2027-01-03T12:00:00+01:00 set r2 configured",
                                               "2027-01-03T14:00:00+01:00 restore r1 configured"}));
    EXPECT_EQ(lines[0]["leftOut"], Json::parse(R"(["sector", "key"])"));
    EXPECT_EQ(lines[2]["settings"], Json::parse(R"({"format": "8H10D", "padding": true, "enter": true, "sector": 7,
                                                    "block": 0, "key": "set", "address": 0})"));
    EXPECT_EQ(lines[2]["serial"], "A5C01124");
    EXPECT_EQ(lines[2]["port"], "1-1.4");
    EXPECT_EQ(lines[3]["settings"]["key"], "not set");
    for (const Json& line : lines) EXPECT_EQ(line.dump().find("a1a2a3"), std::string::npos) << line;

    // Printed whole, or of one reader, or from a time on.
    const Outcome all = Run({"history"});
    EXPECT_EQ(all.code, readerctl::kExitConfigured) << all.err;
    EXPECT_NE(all.out.find("2027-01-03T12:00:00+01:00  set  r2  134b:0901  report  configured  serial A5C01124  port 1-1.4\n"
                           "    sent format 8H10D, padding on, enter on, sector 7, block 0, key set, address 0\n"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("2027-01-03T12:00:00+01:00  set  f  1d57:ac08  feature  configured\n    sent format 8H10D, padding on, "
                           "enter on, power-save off\n    left out: sector, key\n"),
              std::string::npos)
        << all.out;
    struct Asked {
        Args args;
        std::vector<std::string> paths;
    };
    for (const Asked& asked : std::vector<Asked>{
             {{"history"}, {"f", "r1", "r2", "r1"}},
             {{"history", "--device", "A5C01124"}, {"r2"}},
             {{"history", "--device", "r1"}, {"r1", "r1"}},
             {{"history", "--since", "2027-01-03T13:59:59Z"}, {}},
             {{"history", "--since", "2027-01-03T12:59:59Z"}, {"r1"}},
         }) {
        const std::vector<Json> printed = RunJsonLines(asked.args, readerctl::kExitConfigured);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back()["line"], "summary");
        EXPECT_EQ(printed.back()["command"], "history");
        std::vector<std::string> paths;
        for (std::size_t i = 0; i + 1 < printed.size(); ++i) {
            EXPECT_EQ(printed[i]["line"], "history");
            paths.push_back(printed[i]["path"]);
        }
        EXPECT_EQ(paths, asked.paths) << asked.args.back();
    }
    // Another's history, such as a service's, by its file.
    historyPlace = readerctl::HistoryPlace{{}, "this user has no home folder"};
    EXPECT_EQ(RunJsonLines({"history"}, readerctl::kExitError).size(), 1u);
    EXPECT_EQ(RunJsonLines({"history", "--file", HistoryFile()}, readerctl::kExitConfigured).size(), 5u);
}

TEST_F(Readerctl, AHistoryThatCannotBeWrittenIsAWarningAndTheReadersAreConfigured) {
    AddEveryRow();
    WriteText(Temp("not-a-folder"), "");
    struct Place {
        readerctl::HistoryPlace place;
        std::string said;
        int historyCode;  // of readerctl history
    };
    for (const Place& c : std::vector<Place>{
             {{Temp("not-a-folder") + "/history.jsonl", {}}, "not-a-folder/history.jsonl: its folder cannot be made",
              readerctl::kExitConfigured},
             {{{}, "this user has no home folder"}, "this user has no home folder", readerctl::kExitError},
         }) {
        historyPlace = c.place;
        const Json doc = RunJson({"set", "--all", "--format", "8H"}, readerctl::kExitConfigured);
        EXPECT_EQ(doc["summary"]["succeeded"], 3) << doc;
        EXPECT_TRUE(doc["errors"].empty()) << doc;
        const Outcome text = Run({"restore", "--all"});
        EXPECT_EQ(text.code, readerctl::kExitConfigured);
        // Said once for the run, not once a reader.
        const std::string warning = "readerctl: warning: the history cannot be written (";
        const std::size_t at = text.err.find(warning);
        ASSERT_NE(at, std::string::npos) << text.err;
        EXPECT_NE(text.err.find(c.said, at), std::string::npos) << text.err;
        EXPECT_EQ(text.err.find(warning, at + 1), std::string::npos) << text.err;
        EXPECT_EQ(Run({"history"}).code, c.historyCode);
    }
}

TEST_F(Readerctl, TheHistoryIsBoundedWithOneOlderFileKept) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    now = [] { return std::string("2027-01-03T12:00:00+01:00"); };
    historyRotateBytes = 2000;  // a few lines
    for (int i = 0; i < 12; ++i) ASSERT_EQ(Run({"restore"}).code, 0);
    const std::uintmax_t size = std::filesystem::file_size(HistoryFile());
    const std::uintmax_t older = std::filesystem::file_size(HistoryFile() + ".1");
    EXPECT_LE(size, historyRotateBytes);
    EXPECT_LE(older, historyRotateBytes);
    EXPECT_GT(size + older, historyRotateBytes);
    // Printed oldest first, older file and all; the lines before it are gone.
    const std::vector<Json> printed = RunJsonLines({"history"}, readerctl::kExitConfigured);
    const std::size_t lineBytes = HistoryLines().front().dump().size() + 1;
    EXPECT_EQ(printed.size() - 1, (size + older) / lineBytes);
    EXPECT_LT(printed.size() - 1, 12u);
}

TEST_F(Readerctl, LinesOfTheHistoryThatAreNoneAreLeftOutAndSaid) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    now = [] { return std::string("2027-01-03T12:00:00+01:00"); };
    ASSERT_EQ(Run({"restore"}).code, 0);
    std::ofstream(HistoryFile(), std::ios::app) << "{\"line\": \"history\", \"time\": \"yesterday\"}\nnot json\n{\"half";
    ASSERT_EQ(Run({"restore"}).code, 0);  // after a line cut short, whole again
    const Outcome outcome = Run({"history"});
    EXPECT_EQ(outcome.code, readerctl::kExitConfigured);
    EXPECT_EQ(LinesAfter(outcome.out, "2027-01-03T12:00:00+01:00  restore  r1").size(), 2u) << outcome.out;
    EXPECT_NE(outcome.err.find("3 lines of the history are no history line and left out"), std::string::npos)
        << outcome.err;
}

// --- One site profile for every reader kind ---------------------------------------

// What each reader was sent, by name, and what of the settings given it was not.
struct KindWiseCase {
    const char* name;
    Args args;
    Json fSent, r1Sent;  // the settings of the feature reader "f" and the report reader "r1"
    Json fLeftOut, r1LeftOut;
};
void PrintTo(const KindWiseCase& c, std::ostream* os) { *os << c.name; }

class KindWise : public Watch, public ::testing::WithParamInterface<KindWiseCase> {};

const Json kFactoryFeature = {{"format", "6H10D"}, {"padding", true}, {"enter", true}, {"power-save", false}};
const Json kFactoryReport = {{"format", "6H10D"}, {"padding", true}, {"enter", true}, {"sector", 2},
                             {"block", 0},        {"key", "not set"}, {"address", 0}};
Json With(Json settings, const Json& changes) {
    settings.update(changes);
    return settings;
}

TEST_P(KindWise, EachReaderGetsTheSettingsItsKindHasAndItsResultTellsTheRest) {
    const KindWiseCase& c = GetParam();
    WriteText(Temp("site.json"), R"({"format": "8H10D", "power-save": true, "sector": 7, "key": "a1a2a3a4a5a6"})");
    const bool watch = c.args.front() == "watch";
    if (watch)
        plugged = {hid::sim::FeatureReader("f"), hid::sim::ReportReader("r1", 1)};
    else
        AddEveryRow();
    Args args = c.args;
    args.push_back("--json");
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.code, watch ? readerctl::kExitInterrupted : readerctl::kExitConfigured) << outcome.err;
    std::vector<Json> results;
    if (watch) {
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);)
            if (Json parsed = Json::parse(line); parsed["line"] == "reader") results.push_back(parsed);
    } else {
        results = Json::parse(outcome.out)["results"].get<std::vector<Json>>();
    }
    for (const Json& result : results) {
        const bool feature = result["path"] == "f";
        EXPECT_EQ(result["result"], "configured") << result;
        EXPECT_EQ(result["settings"], feature ? c.fSent : c.r1Sent) << result;
        EXPECT_EQ(result["leftOut"], feature ? c.fLeftOut : c.r1LeftOut) << result;
    }
    EXPECT_GE(results.size(), 2u);
    // The key's digits are in no output.
    EXPECT_EQ(outcome.out.find("a1a2a3"), std::string::npos);
    EXPECT_EQ(outcome.err.find("a1a2a3"), std::string::npos);
    // The bytes are those of each kind.
    const auto format = static_cast<std::uint8_t>(*readerctl::ParseFormat(c.fSent["format"].get<std::string>()));
    const std::uint8_t powerSave = c.fSent["power-save"].get<bool>() ? 1 : 0;
    const hid::sim::Report payload = {0x00, format, 1, 1, powerSave, 0, 0, 0, 0};
    EXPECT_EQ(sim.Find("f").featureReportsReceived.at(1), payload);
    const hid::sim::Report& packet = sim.Find("r1").outputReportsReceived.at(0);
    EXPECT_EQ(packet[2], format);
    EXPECT_EQ(packet[5], 0);  // no power saving on a report reader
    EXPECT_EQ(packet[6], c.r1Sent["sector"].get<int>());
    EXPECT_EQ(packet[7], c.r1Sent["key"] == "set" ? 0xA1 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KindWise,
    ::testing::Values(
        KindWiseCase{"ProfileForBothKindsOnAll", {"set", "--all", "--profile", Temp("site.json")},
                     With(kFactoryFeature, {{"format", "8H10D"}, {"power-save", true}}),
                     With(kFactoryReport, {{"format", "8H10D"}, {"sector", 7}, {"key", "set"}}),
                     {"sector", "key"}, {"power-save"}},
        KindWiseCase{"FlagsOfEitherKindOnAll",
                     {"set", "--all", "--format", "8H10D", "--sector", "7", "--key", "a1a2a3a4a5a6"},
                     With(kFactoryFeature, {{"format", "8H10D"}}),
                     With(kFactoryReport, {{"format", "8H10D"}, {"sector", 7}, {"key", "set"}}),
                     {"sector", "key"}, Json::array()},
        KindWiseCase{"ProfileForBothKindsInAWatch", {"watch", "--profile", Temp("site.json")},
                     With(kFactoryFeature, {{"format", "8H10D"}, {"power-save", true}}),
                     With(kFactoryReport, {{"format", "8H10D"}, {"sector", 7}, {"key", "set"}}),
                     {"sector", "key"}, {"power-save"}},
        KindWiseCase{"RestoreSendsEachKindItsFactorySettings", {"restore", "--all"}, kFactoryFeature, kFactoryReport,
                     Json::array(), Json::array()}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Readerctl, AProfileServesAReaderOfEitherKindNamedAloneAndTheTextTellsWhatWasLeftOut) {
    AddEveryRow();
    WriteText(Temp("both.json"), R"({"format": "8H10D", "power-save": true, "sector": 7, "key": "a1a2a3a4a5a6"})");
    const Outcome feature = Run({"set", "--device", "f", "--profile", Temp("both.json")});
    EXPECT_EQ(feature.code, readerctl::kExitConfigured) << feature.err;
    EXPECT_NE(feature.out.find("f  feature  configured\n    left out: sector, key (a feature reader has none of them)\n"),
              std::string::npos)
        << feature.out;
    const Outcome report = Run({"set", "--device", "r1", "--profile", Temp("both.json")});
    EXPECT_EQ(report.code, readerctl::kExitConfigured) << report.err;
    EXPECT_NE(report.out.find("r1  report  configured\n    left out: power-save (a report reader has no such setting)\n"),
              std::string::npos)
        << report.out;
    // A flag of a setting that the reader named does not have is still a mistake,
    // with a profile or without.
    const Outcome flagged = Run({"set", "--device", "f", "--profile", Temp("both.json"), "--block", "1"});
    EXPECT_EQ(flagged.code, readerctl::kExitUsage);
    EXPECT_NE(flagged.err.find("--block: f is configured by feature reports and has no sector settings"),
              std::string::npos)
        << flagged.err;
    // A reader not opened was sent nothing.
    sim.Find("r2").opensReadWrite = false;
    const Json denied = RunJson({"set", "--device", "r2", "--format", "8H"}, readerctl::kExitNoAccess);
    EXPECT_TRUE(denied["results"][0]["settings"].is_null()) << denied;
}

TEST_F(Watch, StopsAfterCountReadersWithTheirResults) {
    plugged = {hid::sim::ReportReader("r1", 1),
               Changed(hid::sim::FeatureReader("f"), [](Interface& d) { d.vanish = hid::sim::Vanish::OnGetFeature; }),
               hid::sim::ReportReader("r2", 2)};
    // A reader that fails counts towards --count as well: r1 succeeds, f is unplugged in its
    // exchange, and the watch ends with 1 and 1 before r2 is plugged in.
    const Outcome outcome = Run({"watch", "--count", "2"});
    EXPECT_EQ(outcome.code, readerctl::kExitFailed);
    EXPECT_NE(outcome.out.find("12:00:00  r1  report  configured"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("12:00:00  f  feature  was unplugged during the exchange"), std::string::npos);
    EXPECT_NE(outcome.out.find("1 succeeded, 1 failed"), std::string::npos);
    EXPECT_FALSE(present("r2"));  // never plugged: the watch had ended
}

TEST_F(Watch, ANodeDeniedAtFirstIsTriedAgainForAShortWhile) {
    plugged = {Changed(hid::sim::ReportReader("late", 1), [](Interface& d) { d.opensReadWrite = false; }),
               Changed(hid::sim::ReportReader("never", 2), [](Interface& d) { d.opensReadWrite = false; })};
    // The rule lands on the first node 300 ms after it appeared; the second never gets it.
    grant = [this] {
        // Runs at each sleep of the retry. The reader opens once 300 ms have been slept in all;
        // asking present first avoids looking up a reader that has not come yet.
        if (slept >= 300 && present("late")) sim.Find("late").opensReadWrite = true;
    };
    const std::vector<Json> lines = RunJsonLines({"watch", "--count", "2"}, readerctl::kExitFailed);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["result"], "configured");
    EXPECT_EQ(lines[1]["result"], "denied");
    EXPECT_NE(lines[2]["accessNotice"].get<std::string>().find("never"), std::string::npos);
    // The first reader opens after three steps of 100 ms. The second is given up after 30 steps,
    // so the time slept also proves that the retry has an end.
    EXPECT_EQ(slept, 300u + 3000u);  // the bounded retry, in steps of 100 ms
}

TEST_F(Watch, NoSourceOrABrokenOneEndsTheWatch) {
    noSource = true;
    // No source and a source that breaks off are both errors of the run, not an interruption, so a
    // script does not mistake them for Ctrl+C.
    EXPECT_EQ(Run({"watch"}).code, readerctl::kExitError);
    noSource = false;
    openArrivals = [this]() -> std::unique_ptr<hid::ArrivalSource> {
        auto source = std::make_unique<hid::sim::Arrivals>(sim);
        source->fails = true;
        return source;
    };
    const Outcome outcome = Run({"watch"});
    EXPECT_EQ(outcome.code, readerctl::kExitError);
    EXPECT_NE(outcome.err.find("the watch for readers failed"), std::string::npos);
}

TEST_F(Watch, AfterLostEventsTheReadersNotTakenYetAreArrivalsAndNoneIsConfiguredTwice) {
    sim.Add(hid::sim::ReportReader("before", 1));
    plugged = {hid::sim::ReportReader("r1", 1)};
    // Plugs r1 in with an event and the others without one, so r2 and f can be found only by
    // listing the readers anew. A new listing also shows before and r1, which must not be taken
    // for arrivals.
    openArrivals = [this]() -> std::unique_ptr<hid::ArrivalSource> {
        auto source = std::make_unique<hid::sim::Arrivals>(sim);
        source->queued = std::move(plugged);
        // Events are lost twice: while r2 and a keyboard come, then while f comes.
        source->unheard = {hid::sim::ReportReader("r2", 2), hid::sim::OtherDevice("k")};
        // The raw pointer is captured because the owner is moved out by the return. It stays valid
        // while the watch uses the source, which is when this runs.
        source->whenIdle = [this, source = source.get()] {
            if (++idleWaits == 1)
                source->unheard = {hid::sim::FeatureReader("f")};
            else
                readerctl::RequestStop();
        };
        return source;
    };
    const std::vector<Json> lines = RunJsonLines({"watch", "--format", "8H"}, readerctl::kExitInterrupted);
    ASSERT_EQ(lines.size(), 4u);
    // The order is that of the arrivals: r1 by its event, r2 after the first loss and f after the
    // second. The index goes up in the second check of each round.
    for (int i = 0; const char* path : {"r1", "r2", "f"}) {
        EXPECT_EQ(lines[i]["path"], path);
        EXPECT_EQ(lines[i++]["result"], "configured");
    }
    EXPECT_TRUE(sim.Find("before").exchanges.empty());
    EXPECT_EQ(sim.Find("r1").outputReportsReceived.size(), 1u);
    EXPECT_EQ(sim.Find("r2").outputReportsReceived.size(), 1u);
    EXPECT_EQ(sim.Find("f").featureReportsReceived.size(), 2u);
}

// Events are lost while a reader comes, and the listing that would find it fails
// (whole, or part of the way): the watch fails rather than miss the reader.
class LosingEvents : public hid::ArrivalSource {
public:
    LosingEvents(hid::sim::Platform& platform, void (*fault)(hid::sim::Platform&))
        : m_platform(platform), m_fault(fault) {}
    bool Wait(std::uint32_t, std::vector<std::string>&) override {
        if (++m_waits == 1) {
            m_platform.Add(hid::sim::ReportReader("r2", 2));
            m_fault(m_platform);
            m_lost = true;
        } else if (m_waits > 5) {
            readerctl::RequestStop();  // the watch went on as if nothing were amiss
        }
        return true;
    }
    bool TakeLost() override { return std::exchange(m_lost, false); }

private:
    hid::sim::Platform& m_platform;
    void (*m_fault)(hid::sim::Platform&);
    int m_waits = 0;
    bool m_lost = false;
};

TEST_F(Watch, AListingAfterLostEventsThatFailsFailsTheWatch) {
    for (void (*fault)(hid::sim::Platform&) : {+[](hid::sim::Platform& p) { p.failListing = true; },
                                               +[](hid::sim::Platform& p) { p.failDetailAt = 1; }}) {
        sim = hid::sim::Platform();
        sim.Add(hid::sim::ReportReader("before", 1));
        openArrivals = [&] { return std::make_unique<LosingEvents>(sim, fault); };
        const std::vector<Json> lines = RunJsonLines({"watch", "--format", "8H"}, readerctl::kExitError);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["exitCode"], readerctl::kExitError);
        EXPECT_NE(lines[0]["errors"].dump().find("after events were lost"), std::string::npos) << lines[0].dump();
        EXPECT_EQ(ReportsReceived(), 0u);
        readerctl::ClearStop();
    }
}

// Each line names its reader by serial number and port as well, where the system tells them.
TEST_F(Watch, EachLineIsOutAsItsReaderIsDone) {
    plugged = {hid::sim::ReportReader("r1", 1), Changed(hid::sim::FeatureReader("f"), [](Interface& d) {
                   d.serial = "S1";
                   d.port = "1-2";
               })};
    std::string flushedWhenIdle;
    openArrivals = [this, &flushedWhenIdle]() -> std::unique_ptr<hid::ArrivalSource> {
        auto source = std::make_unique<hid::sim::Arrivals>(sim);
        source->queued = std::move(plugged);
        source->whenIdle = [this, &flushedWhenIdle] {
            // Taken while the watch is still waiting. Text that is merely buffered would be
            // missing here and appear only at the end, too late for someone who plugs in readers
            // one by one.
            flushedWhenIdle = output->flushed;
            readerctl::RequestStop();
        };
        return source;
    };
    Run({"watch"});
    EXPECT_NE(flushedWhenIdle.find("12:00:00  r1  report  configured\n12:00:00  f  feature  configured  serial S1  port 1-2\n"),
              std::string::npos)
        << flushedWhenIdle;
}

// A station's service: the readers attached when it starts are configured too,
// each once however many interfaces it has, and --match leaves other models alone,
// attached or plugged in. The service manager hears that the watch has started
// once the settings are read, before any reader is sent anything; never when they
// cannot be.
TEST_F(Watch, AttachedReadersFirstAndOnlyTheModelMatched) {
    for (const Interface& device : hid::sim::ReaderShape(hid::sim::Shape::ReportBesideKeyboard, "pair", 1)) sim.Add(device);
    sim.Add(hid::sim::FeatureReader("f"));
    sim.Add(hid::sim::ReportReader("other", 2));
    int readied = 0;
    std::size_t sentWhenReady = 1;
    ready = [&] {
        ++readied;
        sentWhenReady = 0;
        for (const char* path : {"pair/keyboard", "pair/config", "f", "other"})
            sentWhenReady += sim.Find(path).exchanges.size();
    };
    EXPECT_EQ(Run({"watch", "--attached", "--profile", Temp("none.json")}).code, readerctl::kExitUsage);
    EXPECT_EQ(readied, 0);

    plugged = {hid::sim::ReportReader("late", 1), hid::sim::ReportReader("late2", 2)};
    const auto paths = [](const std::vector<Json>& lines) {
        std::vector<std::string> configured;
        for (const Json& line : lines)
            if (line["line"] == "reader" && line["result"] == "configured") configured.push_back(line["path"]);
        return configured;
    };
    const std::vector<Json> all = RunJsonLines({"watch", "--attached", "--format", "8H"}, readerctl::kExitInterrupted);
    EXPECT_EQ(paths(all), (std::vector<std::string>{"pair/config", "f", "other", "late", "late2"}));
    EXPECT_EQ(readied, 1);
    EXPECT_EQ(sentWhenReady, 0u);
    EXPECT_EQ(sim.Find("pair/config").outputReportsReceived.size(), 1u);
    EXPECT_TRUE(sim.Find("pair/keyboard").exchanges.empty());

    for (const char* path : {"pair/config", "f", "other", "late", "late2"}) sim.Find(path).exchanges.clear();
    readerctl::ClearStop();
    idleWaits = 0;
    plugged = {hid::sim::ReportReader("late3", 2), hid::sim::ReportReader("late4", 1), hid::sim::FeatureReader("f2")};
    const std::vector<Json> matched =
        RunJsonLines({"watch", "--attached", "--match", "1189:8890", "--format", "8H"}, readerctl::kExitInterrupted);
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"pair/config", "late", "late4"}));
    ASSERT_EQ(matched.size(), 4u);  // and the summary: nothing else was tried
    for (const char* path : {"f", "other", "late2", "late3", "f2"})
        EXPECT_TRUE(sim.Find(path).exchanges.empty()) << path;
}

// Under a service manager's journal each line begins with its priority: a reader
// configured is information, one that failed a warning, an error an error, every
// line of a message of several lines too.
TEST_F(Watch, EachLineCarriesItsPriorityForTheJournal) {
    priorities = true;
    plugged = {hid::sim::ReportReader("r1", 1),
               Changed(hid::sim::FeatureReader("f"), [](Interface& d) { d.vanish = hid::sim::Vanish::OnGetFeature; })};
    const Outcome watched = Run({"watch"});
    EXPECT_NE(watched.out.find("<6>12:00:00  r1  report  configured\n"
                               "<4>12:00:00  f  feature  was unplugged during the exchange\n"),
              std::string::npos)
        << watched.out;
    EXPECT_TRUE(watched.err.starts_with("<6>readerctl: waiting for readers")) << watched.err;

    sim.Add(hid::sim::ReportReader("r2", 2));  // beside r1: which one to set is asked
    const Outcome failed = Run({"set", "--format", "8H"});
    std::istringstream lines(failed.err);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(line.starts_with("<3>")) << line;
    EXPECT_GE(count, 2) << failed.err;  // the error and the readers it lists
    EXPECT_NE(failed.err.find("\n<3>    r2 "), std::string::npos) << failed.err;
}

}  // namespace

// --- Readers of several interfaces ---------------------------------------------------

namespace {

using hid::sim::Shape;

struct ShapeCase {
    const char* name;
    Shape shape;
    // Row 0 is the feature reader with the ids 1d57:ac08; row 1 is a report reader with 1189:8890.
    int row;
    bool keyboardLast;          // its keyboard is listed, and plugged in, after its other interface
    const char* configuration;  // the path of the interface that takes the configuration, after the base
    const char* keyboard;       // the keyboard's path after the base; null: none
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class Shapes : public Watch, public ::testing::WithParamInterface<ShapeCase> {
protected:
    // Gives the interfaces in the order in which the case plugs them in. The expectations use the
    // same list, so the order in the output is checked against the order of arrival.
    std::vector<Interface> Interfaces(const std::string& base) {
        std::vector<Interface> interfaces = hid::sim::ReaderShape(GetParam().shape, base, GetParam().row);
        if (GetParam().keyboardLast) std::reverse(interfaces.begin(), interfaces.end());
        return interfaces;
    }
    // An empty text means that there is no keyboard. A suffix that is present but empty is another
    // matter: for FeatureOnKeyboard the result is the base itself, as one interface does both.
    std::string Keyboard(const std::string& base) {
        return GetParam().keyboard ? base + GetParam().keyboard : std::string();
    }
};

// One reader, beside a mouse: a row of the list, taken by every command through the
// interface that takes the configuration, opened once, and never through its keyboard.
TEST_P(Shapes, EveryCommandTakesTheReaderOnceThroughItsConfigurationInterface) {
    sim.Add(hid::sim::OtherDevice("mouse"));
    const std::vector<Interface> interfaces = Interfaces("rd");
    for (const Interface& device : interfaces) sim.Add(device);
    const std::string configuration = "rd" + std::string(GetParam().configuration);
    const std::string ids = GetParam().row == 0 ? "1d57:ac08" : "1189:8890";

    // With --verbose the document names the skipped interfaces too, which is why the mouse can be
    // checked below.
    const Json listed = RunJson({"list", "--verbose"}, readerctl::kExitConfigured);
    ASSERT_EQ(listed["readers"].size(), 1u);
    const Json& row = listed["readers"][0];
    EXPECT_EQ(row["path"], configuration);
    EXPECT_EQ(row["access"], "ok");
    EXPECT_EQ(row["keyboard"], Keyboard("rd").empty() ? Json() : Json(Keyboard("rd")));
    EXPECT_EQ(row["serial"], "rd-serial");
    EXPECT_EQ(row["port"], "rd-port");
    ASSERT_EQ(row["interfaces"].size(), interfaces.size());
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        EXPECT_EQ(row["interfaces"][i]["path"], interfaces[i].path);
        EXPECT_EQ(row["interfaces"][i]["keyboard"], interfaces[i].keyboard);
    }
    EXPECT_EQ(listed["skipped"], Json::parse(R"([{"path": "mouse", "vendorId": "046d", "productId": "c077"}])"));
    const Outcome text = Run({"list"});
    std::istringstream lines(text.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << text.out;  // the heading, the reader, the count
    EXPECT_TRUE(rows[1].starts_with(configuration + " ")) << rows[1];
    // The keyboard's column is there when a reader has a keyboard.
    const std::string keyboardCell =
        Keyboard("rd").empty() ? "" : Keyboard("rd") + std::string(25 - Keyboard("rd").size(), ' ');
    // The keyboard column is 25 characters wide: rd/keyboard has 11 and is followed by 14 spaces.
    // When no reader has a keyboard the column is left out, and the serial number follows the
    // access directly.
    EXPECT_TRUE(rows[1].ends_with("  ok       " + keyboardCell + "rd-serial        rd-port")) << rows[1];
    EXPECT_EQ(rows[2], "1 supported reader, 1 other HID interface skipped");
    const Outcome verbose = Run({"list", "--verbose"});
    for (const Interface& device : interfaces)
        EXPECT_NE(verbose.out.find("    interface " + device.path + ": "), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("\nSKIPPED                  ID\nmouse                    046d:c077\n"), std::string::npos)
        << verbose.out;

    // The ways to arrive at this one reader: no choice at all, --all, its ids, its path, its
    // serial number and its port. The path of the keyboard is added when there is one.
    std::vector<Args> takes = {{"set", "--enter", "off"},          {"set", "--all", "--enter", "off"},
                               {"restore", "--match", ids},        {"restore", "--device", configuration},
                               {"restore", "--device", "rd-serial"}, {"restore", "--device", "rd-port"}};
    if (!Keyboard("rd").empty()) takes.push_back({"restore", "--device", Keyboard("rd")});
    for (const Args& args : takes) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        for (const Interface& device : interfaces) {
            // The records go back to zero before each command, so that one open and one set of
            // exchanges can be asked of each command by itself.
            sim.Find(device.path).opens = 0;
            sim.Find(device.path).exchanges.clear();
        }
        const Json doc = RunJson(args, readerctl::kExitConfigured);
        ASSERT_EQ(doc["results"].size(), 1u);
        EXPECT_EQ(doc["results"][0]["path"], configuration);
        EXPECT_EQ(doc["results"][0]["result"], "configured");
        for (const Interface& device : interfaces) {
            EXPECT_EQ(sim.Find(device.path).opens, device.path == configuration ? 1 : 0) << device.path;
            // Compares two truths: an interface has no exchanges exactly when it is not the one
            // that takes the configuration.
            EXPECT_EQ(sim.Find(device.path).exchanges.empty(), device.path != configuration) << device.path;
        }
    }
    EXPECT_EQ(sim.Find("mouse").opens, 0);

    // Plugged in one interface after the other, before a reader of one interface:
    // two readers, each configured once, without a try on a keyboard.
    for (const Interface& device : Interfaces("wd")) plugged.push_back(device);
    plugged.push_back(hid::sim::ReportReader("next", 2));
    // Up to three interfaces arrive, but they are two readers. If each interface counted, the
    // watch would end before the reader named next had come.
    const std::vector<Json> watched = RunJsonLines({"watch", "--enter", "off", "--count", "2"}, readerctl::kExitConfigured);
    ASSERT_EQ(watched.size(), 3u);
    EXPECT_EQ(watched[0]["path"], "wd" + std::string(GetParam().configuration));
    EXPECT_EQ(watched[0]["serial"], "wd-serial");
    EXPECT_EQ(watched[1]["path"], "next");
    for (int i : {0, 1}) EXPECT_EQ(watched[i]["result"], "configured");
    // No retry was needed, so the watch did not try to open a reader before its configuration
    // interface was there.
    EXPECT_EQ(slept, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Shapes,
    ::testing::Values(ShapeCase{"Single", Shape::Single, 0, false, "", nullptr},
                      ShapeCase{"FeatureOnKeyboard", Shape::FeatureOnKeyboard, 0, false, "", ""},
                      ShapeCase{"FeatureBesideKeyboard", Shape::FeatureBesideKeyboard, 0, false, "/config", "/keyboard"},
                      ShapeCase{"FeatureBesideKeyboardLast", Shape::FeatureBesideKeyboard, 0, true, "/config",
                                "/keyboard"},
                      ShapeCase{"ReportBesideKeyboard", Shape::ReportBesideKeyboard, 1, false, "/config", "/keyboard"},
                      ShapeCase{"ReportBesideKeyboardLast", Shape::ReportBesideKeyboard, 1, true, "/config",
                                "/keyboard"}),
    [](const auto& param) { return std::string(param.param.name); });

// A reader whose keyboard comes first waits for its configuration interface, up
// to the bound; one that never gets it fails, once, when the bound has passed.
TEST_F(Watch, AReaderWithoutItsConfigurationInterfaceFailsOnceAfterTheBound) {
    const std::vector<Interface> slow = hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "slow", 1);
    const std::vector<Interface> lone = hid::sim::ReaderShape(Shape::FeatureBesideKeyboard, "lone", 0);
    // The first step brings both keyboards at clock 0, so the waits of the two readers begin
    // together.
    std::deque<Arriving::Step> steps = {[&] {
        sim.Add(slow[0]);
        sim.Add(lone[0]);
        return std::vector<std::string>{"slow/keyboard", "lone/keyboard"};
    }};
    // A second a step; the configuration interface of `slow` comes after 9 s.
    for (int second = 1; second <= 30; ++second)
        steps.push_back([&, second] {
            // The clock moves before the step returns, so whatever the watch does with this step
            // happens at the new time. The step at 9 s is the one that brings slow/config.
            clockMs = second * 1000;
            if (second != 9) return std::vector<std::string>{};
            sim.Add(slow[1]);
            return std::vector<std::string>{"slow/config"};
        });
    // Each source gets a copy of the steps. They capture the test's locals by reference, which
    // outlive the run.
    openArrivals = [&] { return std::make_unique<Arriving>(steps); };
    // Puts the clock in place of the time of day, so the time field of a line tells when it was
    // written.
    now = [this] { return std::to_string(clockMs); };
    const Outcome outcome = Run({"watch", "--format", "8H", "--json"});
    EXPECT_EQ(outcome.code, readerctl::kExitInterrupted) << outcome.err;
    std::vector<Json> lines;
    std::istringstream text(outcome.out);
    for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 3u) << outcome.out;
    // At 9000 slow is complete, one second inside the bound of 10 s. At 10000 the wait of lone is
    // over and it fails; the 20 steps after that must not report it again.
    EXPECT_EQ(lines[0]["path"], "slow/config");
    EXPECT_EQ(lines[0]["result"], "configured");
    EXPECT_EQ(lines[0]["time"], "9000");
    EXPECT_EQ(lines[1]["path"], "lone/keyboard");
    EXPECT_EQ(lines[1]["result"], "no-configuration-interface");
    EXPECT_EQ(lines[1]["time"], "10000");
    EXPECT_EQ(lines[2]["summary"], Json::parse(R"({"succeeded": 1, "failed": 1})"));
    EXPECT_NE(outcome.err.find("lone/keyboard: waiting up to 10 s for its interface that takes the configuration"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("lone/keyboard: no interface that takes the configuration came within 10 s"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(sim.Find("slow/keyboard").opens + sim.Find("lone/keyboard").opens, 0);
}

// A reader unplugged and another plugged in at its port is another reader, whether
// its interfaces come at the same paths or at new ones; one that was still waiting
// for its configuration interface has failed.
TEST_F(Watch, AReaderPluggedInWhereOneWasIsAnotherReader) {
    // Points at interfaces held by sim, to switch them off at the next change. This relies on the
    // references from Add staying valid while more interfaces are added.
    std::vector<Interface*> attached;
    // Unplugs the reader attached, and plugs in the interfaces of one at port "p"
    // with `suffix` after their paths (the keyboard alone with `keyboardOnly`).
    const auto replace = [&](const std::string& suffix, bool keyboardOnly = false) {
        // Unplugs and plugs in within one step, so the watch gets no wait between the two and sees
        // just the new paths.
        for (Interface* device : attached) device->present = false;
        attached.clear();
        std::vector<std::string> paths;
        for (Interface device : hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "p", 1)) {
            if (keyboardOnly && !device.keyboard) continue;
            device.path += suffix;
            attached.push_back(&sim.Add(device));
            paths.push_back(device.path);
        }
        return paths;
    };
    std::deque<Arriving::Step> steps = {[&] { return replace(""); }, [&] { return replace(""); },
                                        [&] { return replace("2"); }, [&] { return replace("3", true); },
                                        [&] { return replace("4"); }};
    openArrivals = [&] { return std::make_unique<Arriving>(steps); };
    // Five readers at one port: the second has the same paths as the first, the third has new
    // ones, the fourth brings a keyboard alone and the fifth replaces it. The clock stands still
    // here, so the fourth fails because it was replaced and not because its time ran out.
    const std::vector<Json> lines = RunJsonLines({"watch", "--enter", "on", "--count", "5"}, readerctl::kExitFailed);
    ASSERT_EQ(lines.size(), 6u);
    const std::pair<const char*, const char*> expected[] = {{"p/config", "configured"},
                                                            {"p/config", "configured"},
                                                            {"p/config2", "configured"},
                                                            {"p/keyboard3", "no-configuration-interface"},
                                                            {"p/config4", "configured"}};
    for (int i = 0; const auto& [path, result] : expected) {
        // The failed reader is named by its keyboard, the one path it had, and its line comes
        // before that of the reader that took its place.
        EXPECT_EQ(lines[i]["path"], path);
        EXPECT_EQ(lines[i++]["result"], result);
    }
}

}  // namespace

// --- read: what the cards type -------------------------------------------------------

namespace {

class Read : public Readerctl {
protected:
    void SetUp() override {
        Readerctl::SetUp();
        KeepTheClock();
        // Quiet at each wait for a card (what was typed meanwhile discarded), given
        // back once, at the end.
        quietTerminal = [this](bool on) {
            if (!on) {
                EXPECT_TRUE(quiet);
                sleptBeforeGivenBack = slept;
            }
            quiet = on;
            ++(on ? quietened : givenBack);
        };
    }
    void TearDown() override {
        EXPECT_FALSE(quiet);  // the terminal is given back as it was
        Readerctl::TearDown();
    }
    // Time passes only while a keyboard is waited on, and the terminal is quiet then.
    void KeepTheClock() {
        sim.keyboardWaited = [this](std::uint32_t ms) {
            EXPECT_TRUE(quiet);
            clockMs += ms;
        };
    }
    bool quiet = false;
    int quietened = 0, givenBack = 0;
    std::uint32_t sleptBeforeGivenBack = 0;
    // A reader of a keyboard beside its configuration interface at `base`, of report row 1.
    Interface& AddReader(const std::string& base) {
        Interface* keyboard = nullptr;
        for (Interface& device : hid::sim::ReaderShape(Shape::ReportBesideKeyboard, base, 1)) {
            Interface& added = sim.Add(device);
            if (added.keyboard) keyboard = &added;
        }
        return *keyboard;
    }
};

TEST_F(Read, PrintsEachCardWithItsReaderAndWhetherEnterEndedIt) {
    Interface& keyboard = AddReader("a");
    hid::sim::Type(keyboard, "0012345678\n");
    hid::sim::Type(keyboard, "Ab7");  // no Enter: the idle gap ends it
    const Outcome outcome = Run({"read", "--count", "2"});
    EXPECT_EQ(outcome.code, readerctl::kExitConfigured) << outcome.err;
    EXPECT_EQ(outcome.out, "a/config  0012345678  Enter\na/config  Ab7  no Enter\n");
    EXPECT_EQ(outcome.err.find("0012345678"), std::string::npos) << outcome.err;
    EXPECT_LT(clockMs, 30000u);  // the gap, not the time-out, ended the second card
    EXPECT_EQ(quietened, 2);      // quiet while each card was waited for
    EXPECT_EQ(givenBack, 1);
    // The keys of the last card still on their way to the terminal: given back once
    // the idle gap has passed since that card.
    EXPECT_EQ(sleptBeforeGivenBack, 500u);

    hid::sim::Type(keyboard, "99\n");
    const Json doc = RunJson({"read"}, readerctl::kExitConfigured);
    ASSERT_EQ(doc["cards"].size(), 1u);
    EXPECT_EQ(doc["cards"][0], Json::parse(R"({"path": "a/config", "keyboard": "a/keyboard",
        "serial": "a-serial", "port": "a-port", "text": "99", "enter": true})"));
}

TEST_F(Read, EachCardIsTheOneItsReaderTyped) {
    hid::sim::Type(AddReader("a"), "111\n");
    hid::sim::Type(AddReader("b"), "222\n");
    const Json doc = RunJson({"read", "--all", "--count", "2"}, readerctl::kExitConfigured);
    ASSERT_EQ(doc["cards"].size(), 2u);
    // The readers are waited on together, so either card may come first. The text is compared by
    // reader and not by place.
    for (const Json& card : doc["cards"]) EXPECT_EQ(card["text"], card["path"] == "a/config" ? "111" : "222");
    // Both cards could pass the check above if the same one were given twice, so they must also
    // come from different readers.
    EXPECT_NE(doc["cards"][0]["path"], doc["cards"][1]["path"]);
}

// Every keyboard is waited on at once: a card typed among many idle readers is read
// whole, however many there are (each idle one once held the others for a step, so
// that a card's keys came further apart than the idle gap and it fell apart).
TEST_F(Read, ACardIsReadWholeAmongManyReaders) {
    for (const int readers : {2, 6, 32}) {
        SCOPED_TRACE(readers);
        sim = hid::sim::Platform();
        KeepTheClock();
        std::vector<Interface*> keyboards;
        for (int i = 0; i < readers; ++i) keyboards.push_back(&AddReader("r" + std::to_string(i)));
        hid::sim::Type(*keyboards[readers / 2], "0012345678\n");
        hid::sim::Type(*keyboards.back(), "A5C0");
        hid::sim::Type(*keyboards.front(), "77\n");
        const Outcome outcome = Run({"read", "--all", "--count", "3"});
        EXPECT_EQ(outcome.code, readerctl::kExitConfigured) << outcome.err;
        const std::string middle = "r" + std::to_string(readers / 2) + "/config";
        const std::string last = "r" + std::to_string(readers - 1) + "/config";
        EXPECT_EQ(outcome.out, "r0/config  77  Enter\n" + middle + "  0012345678  Enter\n" + last + "  A5C0  no Enter\n");
    }
}

TEST_F(Read, NoCardUnpluggedOrNoKeyboardIsAFailureSaid) {
    // Nothing attached.
    EXPECT_EQ(Run({"read"}).code, readerctl::kExitNoReader);

    // No card within the time-out, waited for on the clock.
    Interface& keyboard = AddReader("a");
    Outcome outcome = Run({"read", "--timeout", "5"});
    EXPECT_EQ(outcome.code, readerctl::kExitFailed);
    EXPECT_NE(outcome.err.find("no card was tapped within 5 s"), std::string::npos) << outcome.err;
    EXPECT_GE(clockMs, 5000u);
    EXPECT_LT(clockMs, 6000u);

    // Half a card, then unplugged.
    hid::sim::Type(keyboard, "12");
    keyboard.unplugWhenTyped = true;
    outcome = Run({"read"});
    EXPECT_EQ(outcome.code, readerctl::kExitFailed);
    EXPECT_NE(outcome.err.find("a/config: unplugged while waiting for a card"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");

    // A reader of one interface has no keyboard to read: it is waited for, up to
    // the bound, in vain.
    sim.Add(hid::sim::ReportReader("single", 1));
    clockMs = 0;
    outcome = Run({"read", "--device", "single"});
    EXPECT_EQ(outcome.code, readerctl::kExitFailed);
    EXPECT_NE(outcome.err.find("single: waiting up to 10 s for its keyboard interface"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("single: no keyboard interface came within 10 s"), std::string::npos) << outcome.err;
    EXPECT_GE(clockMs, 10000u);
    EXPECT_LT(clockMs, 11000u);
}

}  // namespace

// --- --verify and --verify-same: the test card after sending -----------------------------

namespace {

struct VerifyCase {
    const char* name;
    Args args;           // after "set --device a/config"
    const char* typed;   // what the test card types; null: no card
    bool unplug;         // the reader is unplugged once it has typed it
    // The word for this reader in the document. It also decides the exit code expected of the run:
    // success for verified, failure for the others.
    const char* result;
};
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class Verify : public Read, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verify, ComparesWhatTheTestCardTypesWithWhatIsExpected) {
    const VerifyCase& c = GetParam();
    Interface& keyboard = AddReader("a");
    if (c.typed != nullptr) hid::sim::Type(keyboard, c.typed);
    keyboard.unplugWhenTyped = c.unplug;
    Args args = {"set", "--device", "a/config", "--format", "8H10D"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Json doc = RunJson(args, std::string(c.result) == "verified" ? 0 : readerctl::kExitFailed);
    ASSERT_EQ(doc["results"].size(), 1u);
    EXPECT_EQ(doc["results"][0]["result"], c.result);
    EXPECT_EQ(sim.Find("a/config").outputReportsReceived.size(), 1u);  // sent before the card is asked for
    if (std::string(c.result) == "mismatch") {
        EXPECT_TRUE(doc["results"][0].contains("typed"));
        EXPECT_TRUE(doc["results"][0].contains("expected"));
    }
    // The history tells whether the card matched, never what it typed or had to.
    const std::vector<Json> history = HistoryLines();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["result"], c.result);
    const std::string result = c.result;
    EXPECT_EQ(history[0]["verified"], result == "verified" ? Json(true) : result == "mismatch" ? Json(false) : Json());
    const std::string line = history[0].dump();
    for (const char* digits : {"42", "0012345678", "12345678"}) EXPECT_EQ(line.find(digits), std::string::npos) << line;
}

// Text and Enter must both agree. OtherDigits has the same number without its leading zeros, so
// comparing as numbers would pass it wrongly. EnterWhereNoneIsConfigured types the right digits,
// and fails for an Enter that the settings switch off.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verify,
    ::testing::Values(VerifyCase{"Matches", {"--enter", "on", "--verify", "0012345678"}, "0012345678\n", false, "verified"},
                      VerifyCase{"MatchesWithoutEnterAsConfigured", {"--enter", "off", "--verify", "0012345678"},
                                 "0012345678", false, "verified"},
                      VerifyCase{"OtherDigits", {"--verify", "0012345678"}, "12345678\n", false, "mismatch"},
                      VerifyCase{"EnterWhereNoneIsConfigured", {"--enter", "off", "--verify", "42"}, "42\n", false,
                                 "mismatch"},
                      VerifyCase{"NoCardWithinTheTimeOut", {"--verify", "42", "--timeout", "3"}, nullptr, false,
                                 "not-tapped"},
                      VerifyCase{"UnpluggedWhileWaiting", {"--verify", "42"}, "4", true, "unplugged"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Read, AReaderInterruptedWhileItsTestCardIsAwaitedWasConfiguredAndIsInTheHistory) {
    AddReader("a");
    sim.keyboardWaited = [this](std::uint32_t ms) {
        clockMs += ms;
        readerctl::RequestStop();
    };
    const Json doc =
        RunJson({"set", "--device", "a/config", "--format", "8H10D", "--verify", "1"}, readerctl::kExitInterrupted);
    EXPECT_EQ(doc["results"][0]["result"], "interrupted");
    const std::vector<Json> history = HistoryLines();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["result"], "interrupted");
    EXPECT_EQ(history[0]["settings"]["format"], "8H10D");
}

TEST_F(Read, AMismatchShowsWhatWasTypedBesideWhatWasExpectedInTheOutputAlone) {
    hid::sim::Type(AddReader("a"), "12345678\n");
    const Outcome outcome = Run({"set", "--device", "a/config", "--format", "8H10D", "--verify", "0012345678"});
    EXPECT_EQ(outcome.code, readerctl::kExitFailed);
    EXPECT_NE(outcome.out.find("a/config  report  configured, but the test card typed something else  serial "
                               "a-serial  port a-port\n    typed     12345678  Enter\n    expected  0012345678  Enter\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.err.find("tap the test card on a/config (serial a-serial) (port a-port)"), std::string::npos)
        << outcome.err;
    // The shorter number is the end of the longer one, so this one search rules out both the typed
    // and the expected text on standard error.
    EXPECT_EQ(outcome.err.find("12345678"), std::string::npos) << outcome.err;

    // Nothing to verify when nothing is sent.
    EXPECT_EQ(Run({"set", "--device", "a/config", "--format", "8H", "--verify", "1", "--dry-run"}).code,
              readerctl::kExitUsage);
}

TEST_F(Read, VerifySameTakesTheFirstReadersCardAsTheReference) {
    hid::sim::Type(AddReader("a"), "0012345678\n");
    hid::sim::Type(AddReader("b"), "0012345678\n");
    hid::sim::Type(AddReader("c"), "12345678\n");  // configured wrongly
    // No number is given: the card of the first reader becomes the reference, so that reader is
    // verified by definition and the others are held against it.
    const Json doc = RunJson({"restore", "--all", "--verify-same"}, readerctl::kExitFailed);
    ASSERT_EQ(doc["results"].size(), 3u);
    EXPECT_EQ(doc["results"][0]["result"], "verified");
    EXPECT_EQ(doc["results"][1]["result"], "verified");
    EXPECT_EQ(doc["results"][2]["result"], "mismatch");
    // The failed reader shows the reference it was compared with. The Enter belongs to it as well
    // as the digits.
    EXPECT_EQ(doc["results"][2]["expected"], Json::parse(R"({"text": "0012345678", "enter": true})"));
    EXPECT_EQ(doc["results"][2]["typed"], Json::parse(R"({"text": "12345678", "enter": true})"));
}

// A reader's keyboard interface may come after the interface that takes the
// configuration: a verification, and read, wait for it up to the bound of a watch's
// wait for a configuration interface, and ask for the card once it is there. One
// that never comes, or a reader unplugged meanwhile, is a result of its own.
TEST_F(Read, AKeyboardThatComesLateIsWaitedForUpToTheBound) {
    std::vector<Interface> parts = hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "a", 1);
    hid::sim::Type(parts[0], "0012345678\n");
    sim.Add(parts[1]);
    // The keyboard comes after 3 s, while the program sleeps.
    grant = [&] {
        if (clockMs >= 3000 && !present("a/keyboard")) sim.Add(parts[0]);
    };
    Json doc = RunJson({"set", "--device", "a/config", "--format", "8H10D", "--verify", "0012345678"}, 0);
    ASSERT_EQ(doc["results"].size(), 1u);
    EXPECT_EQ(doc["results"][0]["result"], "verified");
    EXPECT_EQ(doc["results"][0]["keyboard"], "a/keyboard");
    EXPECT_LT(clockMs, 4000u);

    // read waits for it as well.
    sim.Find("a/keyboard").present = false;
    parts[0] = hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "a", 1)[0];
    parts[0].path = "a/keyboard2";
    hid::sim::Type(parts[0], "77\n");
    clockMs = 0;
    grant = [&] {
        if (clockMs >= 3000 && !present("a/keyboard2")) sim.Add(parts[0]);
    };
    doc = RunJson({"read"}, 0);
    ASSERT_EQ(doc["cards"].size(), 1u);
    EXPECT_EQ(doc["cards"][0]["keyboard"], "a/keyboard2");

    // A reader with no keyboard at all; one unplugged while its keyboard is waited for.
    grant = nullptr;
    sim.Add(hid::sim::ReportReader("single", 1));
    clockMs = 0;
    Outcome outcome = Run({"set", "--device", "single", "--format", "8H10D", "--verify", "1", "--json"});
    EXPECT_EQ(outcome.code, readerctl::kExitFailed);
    EXPECT_EQ(Json::parse(outcome.out)["results"][0]["result"], "no-keyboard") << outcome.out;
    EXPECT_NE(outcome.err.find("single: no keyboard interface came within 10 s"), std::string::npos) << outcome.err;
    EXPECT_GE(clockMs, 10000u);
    EXPECT_LT(clockMs, 11000u);
    outcome = Run({"set", "--device", "single", "--format", "8H10D", "--verify", "1"});
    EXPECT_NE(outcome.out.find("single  report  configured, but no keyboard interface came to read the test card "
                               "from"),
              std::string::npos)
        << outcome.out;
    grant = [&] { sim.Unplug("single"); };
    outcome = Run({"set", "--device", "single", "--format", "8H10D", "--verify", "1", "--json"});
    EXPECT_EQ(Json::parse(outcome.out)["results"][0]["result"], "unplugged") << outcome.out;
    EXPECT_NE(outcome.err.find("single: unplugged while waiting for its keyboard interface"), std::string::npos)
        << outcome.err;
}

// A watch verifies a reader whose keyboard comes after its configuration interface,
// and counts the reader once.
TEST_F(Read, WatchVerifiesAReaderWhoseKeyboardComesSecond) {
    std::vector<Interface> parts = hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "a", 1);
    hid::sim::Type(parts[0], "0012345678\n");
    std::deque<Arriving::Step> steps = {[&] { return std::vector<std::string>{sim.Add(parts[1]).path}; },
                                        [&] { return std::vector<std::string>{}; },
                                        [&] { return std::vector<std::string>{sim.Add(parts[0]).path}; }};
    openArrivals = [&] { return std::make_unique<Arriving>(steps); };
    const std::vector<Json> lines = RunJsonLines(
        {"watch", "--format", "8H10D", "--verify", "0012345678", "--timeout", "20"}, readerctl::kExitInterrupted);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["path"], "a/config");
    EXPECT_EQ(lines[0]["result"], "verified");
    EXPECT_EQ(lines[0]["keyboard"], "a/keyboard");
    EXPECT_EQ(lines[1]["summary"], Json::parse(R"({"succeeded": 1, "failed": 0})"));
}

TEST_F(Read, WatchVerifiesEachReaderPluggedIn) {
    std::deque<Interface> plugged;
    for (const char* base : {"a", "b", "c"})
        for (Interface device : hid::sim::ReaderShape(Shape::ReportBesideKeyboard, base, 1)) {
            // Readers a and c type 76 and b types 77. The text is put into the interface before it
            // is plugged in, as there is no moment during the watch to do it.
            if (device.keyboard) hid::sim::Type(device, std::string(base) == "b" ? "77\n" : "76\n");
            plugged.push_back(device);
        }
    openArrivals = [&]() -> std::unique_ptr<hid::ArrivalSource> {
        auto source = std::make_unique<hid::sim::Arrivals>(sim);
        // No idle handler is set: three readers come and the count is 3, so the watch ends by
        // itself.
        source->queued = plugged;
        return source;
    };
    const std::vector<Json> lines =
        RunJsonLines({"watch", "--count", "3", "--verify-same"}, readerctl::kExitFailed);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["result"], "verified");
    EXPECT_EQ(lines[1]["result"], "mismatch");
    // The reference stays that of the first reader. Had the mismatch at b replaced it, c would be
    // compared with 77 and fail.
    EXPECT_EQ(lines[2]["result"], "verified");
    EXPECT_EQ(lines[3]["summary"], Json::parse(R"({"succeeded": 2, "failed": 1})"));
}

}  // namespace

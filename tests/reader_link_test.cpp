/*
 * Drives the search for a card reader, its opening, the report exchange and the listing of readers
 * against a simulated platform, then checks the helpers that compare and take apart interface
 * paths. Tests plug Interface values into the fixture's sim, call the reader functions, and judge
 * them by returned values, recorded reports, open counts and traces. The functions share globals:
 * g_nReaderKind must be set before OpenReader, which sets g_nSessionKind and, for a report reader,
 * the two report lengths that WriteReport and ReadReport then depend on. The order of sim.Add
 * calls is the order in which interfaces are listed, and many expectations rest on it.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "reader/windows_path.h"
#include "tests/sim_fixture.h"

using hid::sim::Completion;
using hid::sim::Interface;
using hid::sim::Shape;
using Bytes = std::vector<std::uint8_t>;

// --- Discovery -----------------------------------------------------------------

struct DiscoveryCase {
    // Becomes the last part of the test's name through the lambda at the suite's end, so it must
    // be unique in the table and made of letters and digits, as GoogleTest requires.
    const char* name;
    // Listed in this order. The two "ListedFirstWins" rows hold the same two readers in opposite
    // orders and expect opposite kinds.
    std::vector<Interface> devices;
    ReaderKind expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup and shows the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class Discovery : public SimTest, public ::testing::WithParamInterface<DiscoveryCase> {};

// Takes the device by value and returns the changed copy, so it can wrap a model inside a table
// row. The two modes are set apart from each other: (false, true) gives a device that admits the
// query-only open alone, (false, false) one that admits neither.
Interface Refusing(Interface device, bool readWrite, bool queryOnly) {
    device.opensReadWrite = readWrite;
    device.opensQueryOnly = queryOnly;
    return device;
}

// FindReader yields just the kind, not which interface it met, so rows that test the order use
// readers of different kinds to make the winner visible.
TEST_P(Discovery, FindsTheFirstListedSupportedReader) {
    for (const Interface& device : GetParam().devices) sim.Add(device);
    EXPECT_EQ(FindReader(), GetParam().expected);
}

// The ids count as a pair: vendor 0x1189 with product 0x0901 gives no reader. Discovery is content
// with a query-only open, while the listing further down calls a report reader opened that way
// Denied. In UnreadableIdsSkipped the first device is a feature reader, yet the report reader
// behind it is the answer, so a device whose ids cannot be read is passed over and does not end
// the search.
INSTANTIATE_TEST_SUITE_P(
    Readers, Discovery,
    ::testing::Values(
        DiscoveryCase{"NoInterfaces", {}, READER_NONE},
        DiscoveryCase{"FeatureReader", {hid::sim::FeatureReader("a")}, READER_FEATURE},
        DiscoveryCase{"ReportReaderRow1", {hid::sim::ReportReader("a", 1)}, READER_REPORT},
        DiscoveryCase{"ReportReaderRow2", {hid::sim::ReportReader("a", 2)}, READER_REPORT},
        DiscoveryCase{"IdsFromDifferentRows", {hid::sim::OtherDevice("a", 0x1189, 0x0901)}, READER_NONE},
        DiscoveryCase{"OnlyForeignDevices", {hid::sim::OtherDevice("a"), hid::sim::OtherDevice("b", 0x845E, 1)}, READER_NONE},
        DiscoveryCase{"ForeignThenReader", {hid::sim::OtherDevice("a"), hid::sim::ReportReader("b")}, READER_REPORT},
        DiscoveryCase{"FeatureListedFirstWins", {hid::sim::FeatureReader("a"), hid::sim::ReportReader("b")}, READER_FEATURE},
        DiscoveryCase{"ReportListedFirstWins", {hid::sim::ReportReader("a"), hid::sim::FeatureReader("b")}, READER_REPORT},
        DiscoveryCase{"QueryOnlyOpenSuffices", {Refusing(hid::sim::ReportReader("a"), false, true)}, READER_REPORT},
        DiscoveryCase{"OpensInNeitherMode", {Refusing(hid::sim::FeatureReader("a"), false, false)}, READER_NONE},
        DiscoveryCase{"UnreadableIdsSkipped",
                      {[] { auto d = hid::sim::FeatureReader("a"); d.idsReadable = false; return d; }(),
                       hid::sim::ReportReader("b")},
                      READER_REPORT}),
    [](const auto& param) { return std::string(param.param.name); });

// The foreign device has index 0 and the reader index 1, so a failure at either place hits before
// the reader is recognized. Each failure switch is put back before the next is set, so that one
// cause acts at a time.
TEST_F(SimTest, ListingFailuresEndTheSearchWithNoReader) {
    sim.Add(hid::sim::OtherDevice("a"));
    sim.Add(hid::sim::FeatureReader("b"));

    sim.failListing = true;
    EXPECT_EQ(FindReader(), READER_NONE);
    sim.failListing = false;

    // An enumeration failure other than "no more items" ends the walk before the reader.
    sim.failEnumAt = 1;
    EXPECT_EQ(FindReader(), READER_NONE);
    sim.failEnumAt = -1;

    // A detail record that cannot be read ends the search, though a reader follows.
    sim.failDetailAt = 0;
    EXPECT_EQ(FindReader(), READER_NONE);
    sim.failDetailAt = -1;

    // With the switches back, the same two devices give the feature reader, which shows that the
    // earlier READER_NONE results came from the failures and not from the devices.
    EXPECT_EQ(FindReader(), READER_FEATURE);
}

// --- Opening -------------------------------------------------------------------

TEST_F(SimTest, OpenReaderWithoutKindDoesNothing) {
    sim.Add(hid::sim::FeatureReader("a"));
    // Set to the kind that is not plugged in, so that an open which touched the session kind for
    // the feature reader would show in the last check.
    g_nSessionKind = READER_REPORT;
    EXPECT_EQ(OpenReader(), hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, READER_REPORT);
}

TEST_F(SimTest, OpenReaderTakesOnlyTheKindFoundAtStart) {
    sim.Add(hid::sim::OtherDevice("foreign"));
    sim.Add(hid::sim::FeatureReader("feature"));
    // The wanted reader comes last, behind a foreign device and a reader of the other kind, so the
    // walk has to pass over both. Add returns a reference to the sim's own device, and changes
    // made through it count for the later open. The lengths 33 and 21 differ so that swapped
    // globals would be noticed.
    Interface& report = sim.Add(hid::sim::ReportReader("report", 2));
    report.inputLength = 33;
    report.outputLength = 21;

    g_nReaderKind = READER_REPORT;
    ReaderHandle handle = OpenReader();
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, READER_REPORT);
    EXPECT_EQ(g_nInReportLen, 33);
    EXPECT_EQ(g_nOutReportLen, 21);
    // One handle remains: whatever the walk opened on its way to the report reader has been closed
    // again.
    EXPECT_EQ(sim.OpenHandles(), 1);
    CloseReader(handle);

    // A feature open leaves the report lengths as they were.
    g_nReaderKind = READER_FEATURE;
    handle = OpenReader();
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, READER_FEATURE);
    // Still 21 from the report open before. After a feature open the length globals therefore say
    // nothing about the reader now open.
    EXPECT_EQ(g_nOutReportLen, 21);
    CloseReader(handle);
}

TEST_F(SimTest, OpenReaderFailsWhenTheReaderIsGoneOrReplaced) {
    sim.Add(hid::sim::ReportReader("first", 1));
    // The kind is searched once and then kept through the unplugging and replugging below, as
    // OpenReader goes by g_nReaderKind and does not search for a kind anew.
    g_nReaderKind = FindReader();
    ASSERT_EQ(g_nReaderKind, READER_REPORT);

    sim.Unplug("first");
    EXPECT_EQ(OpenReader(), hid::kInvalidHandle);
    // The session kind is the wanted kind even though no reader was opened. Success has to be read
    // from the handle, not from g_nSessionKind.
    EXPECT_EQ(g_nSessionKind, READER_REPORT);

    // A reader of the other kind is never opened.
    sim.Add(hid::sim::FeatureReader("feature"));
    EXPECT_EQ(OpenReader(), hid::kInvalidHandle);

    // The other report reader serves as well.
    sim.Add(hid::sim::ReportReader("second", 2));
    const ReaderHandle handle = OpenReader();
    EXPECT_NE(handle, hid::kInvalidHandle);
    CloseReader(handle);
}

TEST_F(SimTest, OpenReaderSkipsInterfacesThatRefuseTheKindsMode) {
    sim.Add(Refusing(hid::sim::ReportReader("query-only"), false, true));
    Interface& usable = sim.Add(hid::sim::ReportReader("usable"));
    // The length serves as a mark: 40 in the global afterwards proves that the second interface
    // was opened and the query-only one passed over.
    usable.outputLength = 40;
    g_nReaderKind = READER_REPORT;
    const ReaderHandle handle = OpenReader();
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_EQ(g_nOutReportLen, 40);
    CloseReader(handle);
}

TEST_F(SimTest, UnreadableCapabilitiesGiveZeroLengthsAndWritesFail) {
    Interface device = hid::sim::ReportReader("a");
    device.capsReadable = false;
    // A stale length from an earlier reader. The open must overwrite it with 0, or WriteReport
    // would frame its report for a device whose lengths are not known.
    g_nOutReportLen = 65;
    const ReaderHandle handle = Open(READER_REPORT, device);
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_EQ(g_nInReportLen, 0);
    EXPECT_EQ(g_nOutReportLen, 0);
    const std::uint8_t payload[16] = {};
    // Sixteen payload bytes cannot fit a report of length 0, so the write is refused before any
    // I/O. It is refused before the first trace too, whereas a write that fails during its I/O
    // leaves two.
    EXPECT_FALSE(WriteReport(handle, payload, 16));
    EXPECT_TRUE(reader->outputReportsReceived.empty());
    EXPECT_TRUE(sim.traces.empty());
    CloseReader(handle);
}

// The walk passes over an interface of the reader that can never take its kind's
// configuration (a keyboard without feature report; an output report too short
// for the packet, as a keyboard has where the system admits its read/write open) to
// the configuration interface, in either order. An interface whose capabilities
// cannot be read is taken, as it always was.
struct WalkCase {
    const char* name;
    Shape shape;
    // Row 0 stands for the feature reader and makes the test ask for READER_FEATURE; rows 1 and 2
    // are report readers.
    int row;
    bool keyboardOpensReadWrite;  // as wine's stack admits it
    bool keyboardCapsReadable;
    const char* opened;  // the interface OpenReader keeps
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class OpenReaderWalk : public SimTest, public ::testing::WithParamInterface<std::tuple<WalkCase, bool>> {};

// Opens a reader made of one or more interfaces and finds out which one was taken by writing to
// it: the interface that recorded the report is the one behind the handle.
TEST_P(OpenReaderWalk, TakesTheInterfaceThatCanTakeTheConfiguration) {
    const auto& [walk, keyboardLast] = GetParam();
    std::vector<Interface> interfaces = hid::sim::ReaderShape(walk.shape, "r", walk.row);
    // A reference to a place in the vector, not to a certain interface. The changes through it
    // must be made before the reversal below, after which the front may hold the configuration
    // interface.
    Interface& keyboard = interfaces.front();
    keyboard.capsReadable = walk.keyboardCapsReadable;
    if (walk.keyboardOpensReadWrite) keyboard.keyboard = false;  // the sim refuses a keyboard's read/write open
    if (keyboardLast) std::reverse(interfaces.begin(), interfaces.end());
    for (const Interface& device : interfaces) sim.Add(device);
    g_nReaderKind = walk.row == 0 ? READER_FEATURE : READER_REPORT;

    const ReaderHandle handle = OpenReader();
    ASSERT_NE(handle, hid::kInvalidHandle);
    const std::uint8_t payload[8] = {0x05, 0x01, 0x01};
    EXPECT_TRUE(WriteReport(handle, payload, 8));
    CloseReader(handle);
    // A keyboard without readable capabilities is taken just when the walk meets it first. Listed
    // first, it is opened as "r/keyboard"; listed last, the walk has already stopped at
    // "r/config". The other rows expect the same interface in both orders.
    const std::string opened = keyboardLast && !walk.keyboardCapsReadable ? "r/config" : walk.opened;
    for (const Interface& device : interfaces) {
        const Interface& now = sim.Find(device.path);
        // Feature and output reports are added together so that one check serves both kinds of
        // reader. The opened interface must have exactly one report, and its siblings none, which
        // also rules out a trial write on the way.
        EXPECT_EQ(now.featureReportsReceived.size() + now.outputReportsReceived.size(), device.path == opened ? 1u : 0u)
            << device.path;
    }
}

// Five cases in two orders make ten tests. In the row where the keyboard opens read/write, the
// refusal of the open no longer helps the walk, so the short output report has to be what rules
// the keyboard out.
INSTANTIATE_TEST_SUITE_P(
    Shapes, OpenReaderWalk,
    ::testing::Combine(
        ::testing::Values(WalkCase{"FeatureOnKeyboard", Shape::FeatureOnKeyboard, 0, false, true, "r"},
                          WalkCase{"FeatureBesideKeyboard", Shape::FeatureBesideKeyboard, 0, false, true, "r/config"},
                          WalkCase{"ReportBesideKeyboard", Shape::ReportBesideKeyboard, 1, false, true, "r/config"},
                          WalkCase{"ReportBesideAKeyboardThatOpensReadWrite", Shape::ReportBesideKeyboard, 2, true,
                                   true, "r/config"},
                          WalkCase{"FeatureBesideAKeyboardWithoutCapabilities", Shape::FeatureBesideKeyboard, 0,
                                   false, false, "r/keyboard"}),
        ::testing::Bool()),
    [](const auto& param) {
        // Combine runs each case twice, so the order is added to the name to keep the names
        // unique.
        return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "KeyboardLast" : "KeyboardFirst");
    });

// A report interface whose output report is too short, alone: passed over too, and
// no reader is opened.
TEST_F(SimTest, OpenReaderPassesOverAReportInterfaceTooShortForThePacket) {
    // The limit is inclusive: an output report of kMinOutputReportLength - 1 is passed over and
    // one of exactly kMinOutputReportLength is taken. The short interface stays plugged in ahead
    // of the usable one, so the second open must pass over it again.
    Interface& short_ = sim.Add(hid::sim::ReportReader("short"));
    short_.outputLength = kMinOutputReportLength - 1;
    g_nReaderKind = READER_REPORT;
    EXPECT_EQ(OpenReader(), hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, READER_REPORT);
    Interface& usable = sim.Add(hid::sim::ReportReader("usable", 2));
    usable.outputLength = kMinOutputReportLength;
    const ReaderHandle handle = OpenReader();
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_EQ(g_nOutReportLen, kMinOutputReportLength);
    CloseReader(handle);
}

// --- Report exchange -----------------------------------------------------------

using Exchange = SimTest;

// Both lengths are set to 65, ample for the 8 bytes sent, so that the invalid handle is the one
// reason left for the refusal. The loop covers both kinds because each has its own path for
// writing and reading.
TEST_F(Exchange, InvalidHandleFailsWithoutIoOrTrace) {
    for (ReaderKind kind : {READER_FEATURE, READER_REPORT}) {
        g_nSessionKind = kind;
        g_nOutReportLen = g_nInReportLen = 65;
        const std::uint8_t data[8] = {};
        std::uint8_t answer[65] = {};
        EXPECT_FALSE(WriteReport(hid::kInvalidHandle, data, 8));
        EXPECT_FALSE(ReadReport(hid::kInvalidHandle, answer));
    }
    EXPECT_TRUE(sim.traces.empty());
}

// A feature report is the id byte 0 followed by the data, with no length byte and no filling: 8
// data bytes make 9, and 0 data bytes make a report of the id alone.
TEST_F(Exchange, FeatureFramingAddsReportIdZero) {
    const ReaderHandle handle = Open(READER_FEATURE, hid::sim::FeatureReader("a"));
    reader->featureAnswer = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_TRUE(WriteReport(handle, data, 8));
    EXPECT_TRUE(WriteReport(handle, data, 0));
    std::uint8_t answer[8] = {};
    EXPECT_TRUE(ReadReport(handle, answer));
    // A null destination is allowed: the request is still sent, which the count of 2 below
    // confirms, and the answer is dropped.
    EXPECT_TRUE(ReadReport(handle, nullptr));

    ASSERT_EQ(reader->featureReportsReceived.size(), 2u);
    EXPECT_EQ(reader->featureReportsReceived[0], (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(reader->featureReportsReceived[1], (Bytes{0}));
    // The answer starts at index 0 of the destination. An input report, by contrast, is handed
    // over with its leading 0 still in place, so callers must read the two kinds at different
    // offsets.
    EXPECT_EQ(Bytes(answer, answer + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(reader->featureRequests, 2);
    EXPECT_TRUE(sim.traces.empty());  // the feature path writes no trace

    // A failing feature call leaves the destination as it was.
    reader->featureCallsFail = true;
    std::uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(ReadReport(handle, untouched));
    EXPECT_EQ(Bytes(untouched, untouched + 8), Bytes(8, 9));
    EXPECT_FALSE(WriteReport(handle, data, 8));
    CloseReader(handle);
}

// An output report is the id 0, the byte 0x01, the payload, then zeros up to the report's length.
// With a length of 20, a payload of 16 takes 18 bytes and leaves two zeros, a payload of 18 fills
// the report, and 19 would need 21 and is refused. The refusal has to come before any copying,
// because the payload array holds 18 bytes.
TEST_F(Exchange, OutputReportFramingFillsTheWholeReport) {
    Interface device = hid::sim::ReportReader("a");
    device.outputLength = 20;
    device.inputLength = 12;
    const ReaderHandle handle = Open(READER_REPORT, device);

    const std::uint8_t payload[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_TRUE(WriteReport(handle, payload, 16));
    EXPECT_TRUE(WriteReport(handle, payload, 18));   // exactly fills the report
    EXPECT_FALSE(WriteReport(handle, payload, 19));  // one byte too long: no I/O

    ASSERT_EQ(reader->outputReportsReceived.size(), 2u);
    EXPECT_EQ(reader->outputReportsReceived[0],
              (Bytes{0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0}));
    EXPECT_EQ(reader->outputReportsReceived[1],
              (Bytes{0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    // The handle's number is known only at run time, so the expected line is built here; 20 and 12
    // are the lengths set on the device. Four traces for three calls show that the refused write
    // left none.
    const std::string trace = "handle:" + std::to_string(handle) + ",err:997,outlen:20,inlen:12";
    EXPECT_EQ(sim.traces, (std::vector<std::string>{trace, "write success", trace, "write success"}));
    EXPECT_EQ(sim.lastWaitMs, kReportTimeoutMs);
    CloseReader(handle);
}

// The device holds 11 bytes but its input length is 9, so 9 bytes arrive and the two 0xFF do not.
// The destination has 12 places filled with 0xEE, and the last three must keep that value, which
// shows that nothing is written past the report.
TEST_F(Exchange, InputReportIsHandedOverAsReceived) {
    Interface device = hid::sim::ReportReader("a");
    device.inputLength = 9;
    device.inputReport = {0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xFF, 0xFF};
    const ReaderHandle handle = Open(READER_REPORT, device);
    std::uint8_t answer[12];
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    EXPECT_TRUE(ReadReport(handle, answer));
    EXPECT_EQ(Bytes(answer, answer + 12), (Bytes{0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xEE, 0xEE, 0xEE}));
    EXPECT_TRUE(ReadReport(handle, nullptr));
    EXPECT_EQ(reader->reads, 2);
    EXPECT_EQ(sim.traces, (std::vector<std::string>{"read success", "read success"}));

    // The read is refused while the output report is shorter than 8 bytes.
    g_nOutReportLen = 7;
    EXPECT_FALSE(ReadReport(handle, answer));
    // The count has not moved, so the refusal comes before a read is issued. The global alone
    // decides it: the device's own output report is as long as before.
    EXPECT_EQ(reader->reads, 2);
    CloseReader(handle);
}

struct FailureCase {
    const char* name;
    Completion completion;
    bool unplugged;  // the reader vanishes as the operation is issued
    // Also the number of entries expected in sim.tracesAtCancel. With 1 the list has one entry,
    // the number of traces written by then; with 0 it must be empty.
    int cancels;  // a pending operation is cancelled and awaited
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailure : public Exchange, public ::testing::WithParamInterface<FailureCase> {};
class ReadFailure : public Exchange, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFailure, WriteFailsWithTraceAndNothingPending) {
    Interface device = hid::sim::ReportReader("a");
    device.writeCompletion = GetParam().completion;
    // The reader vanishes at the write and not earlier, so the open still succeeds and the failure
    // falls into the exchange.
    if (GetParam().unplugged) device.vanish = hid::sim::Vanish::OnWrite;
    const ReaderHandle handle = Open(READER_REPORT, device);
    const std::uint8_t payload[16] = {};
    EXPECT_FALSE(WriteReport(handle, payload, 16));
    // An assertion that stops the test, since the next lines index both traces.
    ASSERT_EQ(sim.traces.size(), 2u);
    // Searching backwards from position 0 can match at the start alone, so this is a test for the
    // prefix. The rest of the line holds the handle's number and is left unchecked here.
    EXPECT_EQ(sim.traces[0].rfind("handle:", 0), 0u);  // written before the wait
    EXPECT_EQ(sim.traces[1], "write fail");
    EXPECT_EQ(sim.cancels, GetParam().cancels);
    // A pending write is cancelled only after both traces.
    EXPECT_EQ(sim.tracesAtCancel, std::vector<std::size_t>(static_cast<std::size_t>(GetParam().cancels), 2u));
    CloseReader(handle);
}

// A read leaves one trace where a write leaves two, as it has no line before its wait. That is why
// the cancel is expected after one trace here. The destination is filled beforehand to show that a
// failed read copies nothing, not even part of a report.
TEST_P(ReadFailure, ReadFailsWithTraceAndLeavesTheDestination) {
    Interface device = hid::sim::ReportReader("a");
    device.readCompletion = GetParam().completion;
    if (GetParam().unplugged) device.vanish = hid::sim::Vanish::OnRead;
    const ReaderHandle handle = Open(READER_REPORT, device);
    std::uint8_t answer[65];
    std::fill(std::begin(answer), std::end(answer), 0x5A);
    EXPECT_FALSE(ReadReport(handle, answer));
    EXPECT_EQ(sim.traces, std::vector<std::string>{"read fail"});
    EXPECT_EQ(Bytes(answer, answer + 65), Bytes(65, 0x5A));
    EXPECT_EQ(sim.cancels, GetParam().cancels);
    // A pending read is cancelled only after its trace.
    EXPECT_EQ(sim.tracesAtCancel, std::vector<std::size_t>(static_cast<std::size_t>(GetParam().cancels), 1u));
    CloseReader(handle);
}

// The one case with an operation still pending when the wait ends, and so the one that needs a
// cancel. The others have finished by themselves, with an error, short, or through the unplugging.
const FailureCase kNeverCompletes{"NeverCompletes", Completion::Never, false, 1};
const FailureCase kCompletesWithError{"CompletesWithError", Completion::Error, false, 0};
// The completion is set to Success so that the vanishing reader alone can make the operation fail.
const FailureCase kUnpluggedMidway{"UnpluggedMidway", Completion::Success, true, 0};
const auto kCaseName = [](const auto& param) { return std::string(param.param.name); };

// A write also fails when it completes without the whole report.
INSTANTIATE_TEST_SUITE_P(Reports, WriteFailure,
                         ::testing::Values(kNeverCompletes, kCompletesWithError, kUnpluggedMidway,
                                           FailureCase{"CompletesShort", Completion::Partial,
                                                       false, 0}),
                         kCaseName);
// The short completion is a row of the write suite alone, so these tests settle nothing about a
// read that completes with fewer bytes.
INSTANTIATE_TEST_SUITE_P(Reports, ReadFailure,
                         ::testing::Values(kNeverCompletes, kCompletesWithError, kUnpluggedMidway), kCaseName);

// --- Every reader ----------------------------------------------------------------

struct ListedReader {
    // Holds the fields of a Reader that the tables state, so that whole listings can be compared
    // in one check and a failure prints both sides. Serial, port and the interfaces are left to
    // the tests that look at them directly.
    std::string path;
    ReaderKind kind;
    ReaderAccess access;
    std::int32_t featureLength, inputLength, outputLength;
    // The defaulted comparison goes member by member, and it is what lets two vectors of these be
    // compared with EXPECT_EQ.
    bool operator==(const ListedReader&) const = default;
};
void PrintTo(const ListedReader& r, std::ostream* os) {
    *os << r.path << " kind " << r.kind << " access " << static_cast<int>(r.access) << " lengths "
        << r.featureLength << "/" << r.inputLength << "/" << r.outputLength;
}

struct ListingCase {
    const char* name;
    std::vector<Interface> devices;
    std::vector<ListedReader> readers;
    // The number of interfaces expected in listing.skipped, which are those that belong to no
    // supported reader.
    int others;
};
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class Listing : public SimTest, public ::testing::WithParamInterface<ListingCase> {};

// The change is a plain function pointer, so a lambda passed here must capture nothing. It works
// on the copy, which is then returned for use inside a table row.
Interface Changed(Interface device, void (*change)(Interface&)) {
    change(device);
    return device;
}

// The read/write open is refused in any case, and queryOnly decides about the other mode. The
// error is what the listing turns into an access: kErrorAccessDenied into Denied,
// kErrorSharingViolation into Busy.
Interface RefusingWith(Interface device, bool queryOnly, std::uint32_t error) {
    device = Refusing(std::move(device), false, queryOnly);
    device.openError = error;
    return device;
}

// Both flags must be true even where nothing is plugged in: an empty listing is a success, not a
// failure. The readers are compared in their listed order.
TEST_P(Listing, NamesEveryReaderAndWhetherItOpens) {
    for (const Interface& device : GetParam().devices) sim.Add(device);
    const ReaderListing listing = ListReaders();
    EXPECT_TRUE(listing.listed);
    EXPECT_TRUE(listing.complete);
    std::vector<ListedReader> readers;
    for (const Reader& r : listing.readers)
        readers.push_back({r.path, r.kind, r.access, r.featureLength, r.inputLength, r.outputLength});
    EXPECT_EQ(readers, GetParam().readers);
    EXPECT_EQ(static_cast<int>(listing.skipped.size()), GetParam().others);
    EXPECT_EQ(g_nSessionKind, READER_NONE);  // listing is no operation
}

constexpr auto kGranted = ReaderAccess::Granted;
// Lengths are given as feature, input, output, with 0 for those that do not apply or were not
// learned. A denied feature reader still shows its 9, while a denied or busy report reader shows
// zeros. In EveryRowAndForeignDevices the skipped ones are "a" and "d", the latter because its
// product id does not go with its vendor id.
INSTANTIATE_TEST_SUITE_P(
    Readers, Listing,
    ::testing::Values(
        ListingCase{"NoInterfaces", {}, {}, 0},
        ListingCase{"EveryRowAndForeignDevices",
                    {hid::sim::OtherDevice("a"), hid::sim::ReportReader("b", 2), hid::sim::FeatureReader("c"),
                     hid::sim::OtherDevice("d", 0x1189, 0x0901), hid::sim::ReportReader("e", 1)},
                    {{"b", READER_REPORT, kGranted, 0, 65, 65},
                     {"c", READER_FEATURE, kGranted, 9, 0, 0},
                     {"e", READER_REPORT, kGranted, 0, 65, 65}},
                    2},
        // A report reader needs the read/write open; a query-only one is not enough.
        ListingCase{"ReportReaderQueryOnly",
                    {RefusingWith(hid::sim::ReportReader("a"), true, hid::kErrorAccessDenied)},
                    {{"a", READER_REPORT, ReaderAccess::Denied, 0, 0, 0}}, 0},
        // Known by the ids the system records for the path when no open is admitted.
        ListingCase{"FeatureReaderDenied",
                    {RefusingWith(hid::sim::FeatureReader("a"), false, hid::kErrorAccessDenied)},
                    {{"a", READER_FEATURE, ReaderAccess::Denied, 9, 0, 0}}, 0},
        ListingCase{"ReaderHeldElsewhere",
                    {RefusingWith(hid::sim::ReportReader("a"), false, hid::kErrorSharingViolation)},
                    {{"a", READER_REPORT, ReaderAccess::Busy, 0, 0, 0}}, 0},
        // The packet needs an output report of 18 bytes: report id, 0x01 and sixteen bytes.
        ListingCase{"OutputReportTooShortForThePacket",
                    {Changed(hid::sim::ReportReader("a"), [](Interface& d) { d.outputLength = 17; }),
                     Changed(hid::sim::ReportReader("b"), [](Interface& d) { d.outputLength = 18; })},
                    {{"a", READER_REPORT, ReaderAccess::Unusable, 0, 65, 17},
                     {"b", READER_REPORT, kGranted, 0, 65, 18}},
                    0},
        ListingCase{"ForeignDeviceDenied", {RefusingWith(hid::sim::OtherDevice("a"), false, hid::kErrorAccessDenied)},
                    {}, 1}),
    [](const auto& param) { return std::string(param.param.name); });

// --- Readers of several interfaces -------------------------------------------------


struct ShapeCase {
    const char* name;
    Shape shape;
    int row;
    const char* configuration;  // the configuration interface's path after the reader's base
    // Null and "" mean different things. Null expects an empty keyboardPath; "" adds nothing to
    // the base, so the keyboard is the interface at the base path itself, the same one that takes
    // the configuration.
    const char* keyboard;       // the keyboard interface's path after the base; null: none
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// A shape, its keyboard listed first or last, and the system telling the
// interfaces' reports or not.
class Shapes : public SimTest, public ::testing::WithParamInterface<std::tuple<ShapeCase, bool, bool>> {};

// Two readers of one shape, their interfaces listed in opposite orders and
// interleaved with each other's and with foreign devices' (one of which the system
// records no ids for, and which admits no open that would tell them).
TEST_P(Shapes, ListOneReaderEachAtItsConfigurationInterfaceOpeningNothingElse) {
    const auto& [shape, keyboardLast, reportsKnown] = GetParam();
    std::vector<Interface> first = hid::sim::ReaderShape(shape.shape, "r1", shape.row);
    std::vector<Interface> second = hid::sim::ReaderShape(shape.shape, "r2", shape.row);
    // One of the two readers is always reversed, the first or the second, so each run has both
    // orders side by side. For a shape with a single interface the reversal changes nothing.
    std::vector<Interface>& keyboardLastOne = keyboardLast ? first : second;
    std::reverse(keyboardLastOne.begin(), keyboardLastOne.end());
    Interface hidden = hid::sim::OtherDevice("hidden");
    hidden.pathIdsKnown = false;
    hidden.opensQueryOnly = false;
    std::vector<Interface> plugged = {hid::sim::OtherDevice("mouse")};
    // Takes one interface of each reader in turn. With two interfaces each, the order becomes
    // mouse, r1's first, hidden, r2's first, r1's second, r2's second. A listing that merely
    // joined neighbours would mix up the two readers here.
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) plugged.push_back(first[i]);
        if (i == 0) plugged.push_back(hidden);
        if (i < second.size()) plugged.push_back(second[i]);
    }
    for (Interface& device : plugged) {
        // With the reports unknown, the listing cannot tell the configuration interface by its
        // report lengths, yet the checks below expect the same path and the same access as when
        // they are known.
        device.capsReadable = reportsKnown;
        sim.Add(device);
    }

    const ReaderListing listing = ListReaders();
    ASSERT_TRUE(listing.complete);
    ASSERT_EQ(listing.readers.size(), 2u);
    // Readers come in the order in which their first interface was listed, so r1 is ahead of r2
    // whichever of its interfaces came first.
    for (int n = 0; n < 2; ++n) {
        const Reader& listed = listing.readers[n];
        const std::string base = n == 0 ? "r1" : "r2";
        const std::vector<Interface>& interfaces = n == 0 ? first : second;
        SCOPED_TRACE(base);
        EXPECT_EQ(listed.path, base + shape.configuration);
        EXPECT_EQ(listed.keyboardPath, shape.keyboard ? base + shape.keyboard : "");
        EXPECT_EQ(listed.kind, shape.row == 0 ? READER_FEATURE : READER_REPORT);
        EXPECT_EQ(listed.serial, base + "-serial");
        EXPECT_EQ(listed.port, base + "-port");
        EXPECT_EQ(listed.access, ReaderAccess::Granted);
        EXPECT_TRUE(listed.configurable);
        ASSERT_EQ(listed.interfaces.size(), interfaces.size());
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            EXPECT_EQ(listed.interfaces[i].path, interfaces[i].path);
            EXPECT_EQ(listed.interfaces[i].keyboard, interfaces[i].keyboard);
            EXPECT_EQ(listed.interfaces[i].reportsKnown, reportsKnown);
            // Opened: the configuration interface, once; no other interface.
            EXPECT_EQ(sim.Find(interfaces[i].path).opens, interfaces[i].path == listed.path ? 1 : 0)
                << interfaces[i].path;
        }
    }
    EXPECT_EQ(sim.Find("mouse").opens, 0);
    EXPECT_EQ(sim.Find("hidden").opens, 1);  // the query-only open that would have told its ids
    // Skipped devices keep their listed order too. The mouse is reported with its ids although it
    // was not opened; the hidden device, whose ids could not be had either way, stands with zeros.
    ASSERT_EQ(listing.skipped.size(), 2u);
    EXPECT_EQ(listing.skipped[0].path, "mouse");
    EXPECT_EQ(listing.skipped[0].vendorId, 0x046D);
    EXPECT_EQ(listing.skipped[0].productId, 0xC077);
    EXPECT_EQ(listing.skipped[1].path, "hidden");
    EXPECT_EQ(listing.skipped[1].vendorId, 0);
    EXPECT_EQ(listing.skipped[1].productId, 0);
}

// Five shapes, two orders and two states of knowledge about the reports make twenty tests.
INSTANTIATE_TEST_SUITE_P(
    Readers, Shapes,
    ::testing::Combine(
        ::testing::Values(ShapeCase{"SingleFeature", Shape::Single, 0, "", nullptr},
                          ShapeCase{"SingleReport", Shape::Single, 2, "", nullptr},
                          ShapeCase{"FeatureOnKeyboard", Shape::FeatureOnKeyboard, 0, "", ""},
                          ShapeCase{"FeatureBesideKeyboard", Shape::FeatureBesideKeyboard, 0, "/config", "/keyboard"},
                          ShapeCase{"ReportBesideKeyboard", Shape::ReportBesideKeyboard, 1, "/config", "/keyboard"}),
        ::testing::Bool(), ::testing::Bool()),
    [](const auto& param) {
        return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "KeyboardLast" : "KeyboardFirst") +
               (std::get<2>(param.param) ? "" : "ReportsUnknown");
    });

// A reader whose configuration interface has not come (yet) is told apart from one
// whose output report is too short; once it comes, the reader is whole.
TEST_F(SimTest, AReaderWithoutItsConfigurationInterfaceIsUnusableUntilItComes) {
    const std::vector<Interface> feature = hid::sim::ReaderShape(Shape::FeatureBesideKeyboard, "f", 0);
    const std::vector<Interface> report = hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "r", 1);
    // Plugs in the first interface of each shape, the keyboard. The configuration interface is the
    // second.
    sim.Add(feature[0]);
    sim.Add(report[0]);
    ReaderListing listing = ListReaders();
    ASSERT_EQ(listing.readers.size(), 2u);
    for (const Reader& listed : listing.readers) {
        // Without a configuration interface the reader goes by its keyboard's path, so a reader's
        // path can change from one listing to the next, as "f/keyboard" becomes "f/config" below.
        EXPECT_EQ(listed.path, listed.keyboardPath);
        EXPECT_EQ(listed.access, ReaderAccess::Unusable);
        EXPECT_FALSE(listed.configurable);
    }
    EXPECT_EQ(sim.Find("f/keyboard").opens + sim.Find("r/keyboard").opens, 0);

    sim.Add(feature[1]);
    std::vector<Interface> tooShort = hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "short", 1);
    tooShort[1].outputLength = kMinOutputReportLength - 1;
    for (const Interface& device : tooShort) sim.Add(device);
    listing = ListReaders();
    ASSERT_EQ(listing.readers.size(), 3u);
    // The configuration interface was added after both keyboards, yet f stays first: a reader
    // keeps the place of its first interface.
    EXPECT_EQ(listing.readers[0].path, "f/config");
    EXPECT_EQ(listing.readers[0].access, ReaderAccess::Granted);
    EXPECT_TRUE(listing.readers[0].configurable);
    EXPECT_EQ(listing.readers[1].path, "r/keyboard");
    EXPECT_FALSE(listing.readers[1].configurable);
    EXPECT_EQ(listing.readers[2].path, "short/config");
    // Access is Unusable for r and for short alike, and configurable tells them apart. It is false
    // where the configuration interface is absent and true where it is there with a report one
    // byte too short.
    EXPECT_EQ(listing.readers[2].access, ReaderAccess::Unusable);
    EXPECT_TRUE(listing.readers[2].configurable);
    EXPECT_EQ(listing.readers[2].outputLength, kMinOutputReportLength - 1);
}

// A listing with a memo asks the system about the interfaces it has not met in the
// last listing alone: what it remembers stands until the path is forgotten (an
// arrival), and an interface gone from the listing is forgotten with it.
TEST_F(SimTest, AMemoKeepsWhatTheLastListingLearnedUntilThePathIsForgotten) {
    for (const Interface& device : hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "r", 1)) sim.Add(device);
    sim.Add(hid::sim::FeatureReader("f"));
    InterfaceMemo memo;
    // Captures the memo by reference, so each call is a further listing with the same memo and
    // changes what it holds. The number and order of the calls below therefore matter.
    const auto serials = [&] {
        std::vector<std::string> seen;
        for (const Reader& r : ListReaders(ListAccess::Skip, memo).readers) seen.push_back(r.path + " " + r.serial);
        return seen;
    };
    const std::vector<std::string> first = serials();
    ASSERT_EQ(first.size(), 2u);
    std::vector<std::string> plain;
    // The same listing without a memo, to show that using one does not change the result.
    for (const Reader& r : ListReaders(ListAccess::Skip).readers) plain.push_back(r.path + " " + r.serial);
    EXPECT_EQ(first, plain);

    sim.Find("f").serial = "SN-NEW";
    EXPECT_EQ(serials(), first) << "a remembered interface was asked again";
    memo.Forget("F");  // paths are compared as the platforms compare them
    EXPECT_EQ(serials(), (std::vector<std::string>{first[0], "f SN-NEW"}));

    // Gone from a listing, forgotten: at its return it is asked afresh.
    sim.Unplug("f");
    // This call does more than check. The memo drops f because a listing ran without it, so the
    // listing has to come between the unplugging and the return; otherwise the old serial would
    // stand until Forget.
    EXPECT_EQ(serials(), std::vector<std::string>{first[0]});
    Interface back = hid::sim::FeatureReader("f");
    back.serial = "SN-BACK";
    sim.Add(back);
    EXPECT_EQ(serials(), (std::vector<std::string>{first[0], "f SN-BACK"}));
    for (const char* path : {"r/keyboard", "r/config", "f"}) EXPECT_EQ(sim.Find(path).opens, 0) << path;
}

// A listing for a caller that opens the readers itself opens none of them: their
// access is unchecked, unless what the system records already makes them unusable.
TEST_F(SimTest, AListingThatSkipsTheAccessOpensNoReader) {
    for (const Interface& device : hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "r", 1)) sim.Add(device);
    // Would be Denied in a listing that checks the access. Here the open is not tried, so its
    // error is never met and the reader is expected as Unchecked.
    sim.Add(RefusingWith(hid::sim::FeatureReader("f"), false, hid::kErrorAccessDenied));
    sim.Add(Changed(hid::sim::ReportReader("short"), [](Interface& d) { d.outputLength = 17; }));
    sim.Add(Changed(hid::sim::ReportReader("untold"), [](Interface& d) { d.capsReadable = false; }));
    sim.Add(hid::sim::ReaderShape(Shape::FeatureBesideKeyboard, "k", 0).front());
    const ReaderListing listing = ListReaders(ListAccess::Skip);
    std::vector<ListedReader> readers;
    for (const Reader& r : listing.readers)
        readers.push_back({r.path, r.kind, r.access, r.featureLength, r.inputLength, r.outputLength});
    // Two reasons make a reader Unusable without an open: an output report known to be too short,
    // 17 bytes here, and a missing configuration interface, as for k. Unknown lengths are no such
    // reason: "untold" has zeros and is still Unchecked, so a length of 0 must not be read as too
    // short.
    const std::vector<ListedReader> expected = {
        {"r/config", READER_REPORT, ReaderAccess::Unchecked, 0, 65, 65},
        {"f", READER_FEATURE, ReaderAccess::Unchecked, 9, 0, 0},
        {"short", READER_REPORT, ReaderAccess::Unusable, 0, 65, 17},
        {"untold", READER_REPORT, ReaderAccess::Unchecked, 0, 0, 0},
        {"k/keyboard", READER_FEATURE, ReaderAccess::Unusable, 0, 0, 0},
    };
    EXPECT_EQ(readers, expected);
    for (const char* path : {"r/keyboard", "r/config", "f", "short", "untold", "k/keyboard"})
        EXPECT_EQ(sim.Find(path).opens, 0) << path;
}

TEST_F(SimTest, AReaderIsNamedByAnyInterfacePathItsSerialOrItsPort) {
    for (const Interface& device : hid::sim::ReaderShape(Shape::ReportBesideKeyboard, "r", 1)) sim.Add(device);
    sim.Add(hid::sim::FeatureReader("plain"));
    const ReaderListing listing = ListReaders();
    ASSERT_EQ(listing.readers.size(), 2u);
    // Paths match whatever the letter case, but a serial number must match exactly: "R/CONFIG"
    // names the reader and "R-SERIAL" does not. The bare base "r" is no interface's path and names
    // nothing.
    for (const char* name : {"r/config", "R/CONFIG", "r/keyboard", "r-serial", "r-port"})
        EXPECT_TRUE(ReaderNamedBy(listing.readers[0], name)) << name;
    for (const char* name : {"", "r", "r/config/", "R-SERIAL", "plain"})
        EXPECT_FALSE(ReaderNamedBy(listing.readers[0], name)) << name;
    // A reader whose system says no serial number or port is named by its path alone.
    EXPECT_TRUE(ReaderNamedBy(listing.readers[1], "plain"));
    // This reader has no serial number or port, so an empty name would equal those empty fields.
    // It must be turned away before they are compared.
    EXPECT_FALSE(ReaderNamedBy(listing.readers[1], ""));
}

// The flags tell two failures apart. Without any list, listed is false. When the detail of index 1
// cannot be read, listed is true, complete is false, and the reader found at index 0 is kept. A
// caller must look at complete before it takes a reader's absence to mean that it is gone.
TEST_F(SimTest, ListingThatCannotBeHadOrEndsEarlySaysSo) {
    sim.Add(hid::sim::FeatureReader("a"));
    sim.Add(hid::sim::ReportReader("b"));
    sim.failListing = true;
    EXPECT_FALSE(ListReaders().listed);
    sim.failListing = false;
    sim.failDetailAt = 1;
    const ReaderListing listing = ListReaders();
    EXPECT_TRUE(listing.listed);
    EXPECT_FALSE(listing.complete);
    ASSERT_EQ(listing.readers.size(), 1u);
    EXPECT_EQ(listing.readers[0].path, "a");
}

TEST_F(SimTest, AScopedPlatformIsActiveForItsScopeAloneHoweverItIsLeft) {
    hid::sim::Platform twin;
    twin.Add(hid::sim::FeatureReader("twin"));
    {
        const hid::ScopedActivePlatform scope(twin);
        EXPECT_EQ(&hid::ActivePlatform(), &twin);
    }
    EXPECT_EQ(&hid::ActivePlatform(), &sim);
    // Leaves the scope by an exception, so the return to the former platform has to happen in the
    // destructor. Nothing is plugged into the fixture's own sim in this test, so the count of 1
    // shows that the listing really went to the twin.
    EXPECT_THROW(
        {
            const hid::ScopedActivePlatform scope(twin);
            EXPECT_EQ(ListReaders(ListAccess::Skip).readers.size(), 1u);
            throw std::runtime_error("in the middle of an exchange");
        },
        std::runtime_error);
    EXPECT_EQ(&hid::ActivePlatform(), &sim);
}

TEST_F(SimTest, OpenReaderAtOpensThatInterfaceInItsKindsMode) {
    sim.Add(hid::sim::ReportReader("r1", 1));
    Interface second = hid::sim::ReportReader("r2", 2);
    second.outputLength = 33;
    second.inputLength = 9;
    sim.Add(second);
    sim.Add(hid::sim::FeatureReader("f"));

    // Goes by the path and the kind passed in, without g_nReaderKind being set first. The reader
    // r1 is of the same kind and listed earlier, so the lengths 9 and 33 prove that r2 was the one
    // opened.
    const ReaderHandle report = OpenReaderAt("r2", READER_REPORT);
    ASSERT_NE(report, hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, READER_REPORT);
    EXPECT_EQ(g_nInReportLen, 9);
    EXPECT_EQ(g_nOutReportLen, 33);
    CloseReader(report);

    const ReaderHandle feature = OpenReaderAt("f", READER_FEATURE);
    ASSERT_NE(feature, hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, READER_FEATURE);
    EXPECT_EQ(g_nOutReportLen, 33);  // a feature open leaves the lengths
    CloseReader(feature);

    // Another kind, or a path that has gone: nothing is left open, and the error says why.
    EXPECT_EQ(OpenReaderAt("f", READER_REPORT), hid::kInvalidHandle);
    // A path that is present but belongs to a reader of another kind gives the same answer as a
    // path that has gone. The error is read straight after the failed open, before another
    // platform call can replace it.
    EXPECT_EQ(AccessFromError(sim.GetLastError()), ReaderAccess::Gone);
    sim.Unplug("r1");
    EXPECT_EQ(OpenReaderAt("r1", READER_REPORT), hid::kInvalidHandle);
    EXPECT_EQ(AccessFromError(sim.GetLastError()), ReaderAccess::Gone);
    // READER_NONE is refused although r2 is still plugged in.
    EXPECT_EQ(OpenReaderAt("r2", READER_NONE), hid::kInvalidHandle);
}

TEST(InterfacePathTest, SamePathWhateverTheLetterCase) {
    EXPECT_TRUE(SameInterfacePath("\\\\?\\hid#vid_1d57&pid_ac08#7&1", "\\\\?\\HID#VID_1D57&PID_AC08#7&1"));
    // The first path is a prefix of the second, so a comparison that stopped at the shorter length
    // would wrongly take them for the same.
    EXPECT_FALSE(SameInterfacePath("/dev/hidraw1", "/dev/hidraw10"));
    EXPECT_FALSE(SameInterfacePath("/dev/hidraw1", "/dev/hidraw2"));
}

// The device of a Windows HID interface path: the collections of one interface
// share it, another reader of the same model has its own.
TEST(WindowsPath, TheDeviceIsSharedByTheCollectionsOfOneInterface) {
    // The device path is the interface path in lower case, without the mi and col parts and
    // without the last section of the instance. So "8&2a3b4c5d&0&0000" becomes "8&2a3b4c5d&0", and
    // the other collection, with COL02 and 0001 in capitals, ends at the same string. The trailing
    // class id stays.
    const std::string guid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::string keyboard = R"(\\?\hid#vid_1189&pid_8890&mi_01&col01#8&2a3b4c5d&0&0000)" + guid;
    const std::string configuration = R"(\\?\HID#VID_1189&PID_8890&MI_01&COL02#8&2A3B4C5D&0&0001)" + guid;
    const std::string device = R"(\\?\hid#vid_1189&pid_8890#8&2a3b4c5d&0)" + guid;
    EXPECT_EQ(hid::WindowsPathDevice(keyboard), device);
    EXPECT_EQ(hid::WindowsPathDevice(configuration), device);
    const std::pair<std::string, std::string> others[] = {
        // The same model at another port.
        {R"(\\?\hid#vid_1189&pid_8890&mi_01&col02#8&7f6e5d4c&0&0001)" + guid,
         R"(\\?\hid#vid_1189&pid_8890#8&7f6e5d4c&0)" + guid},
        // A device of one interface and one collection.
        {R"(\\?\hid#vid_1d57&pid_ac08#7&1a2b3c4d&0&0000)" + guid, R"(\\?\hid#vid_1d57&pid_ac08#7&1a2b3c4d&0)" + guid},
        {"/dev/hidraw3", "/dev/hidraw3"},
        {"", ""},
    };
    // The second check keeps the grouping apart: a result equal to the first reader's device would
    // merge two readers into one. A path not in the Windows form, and the empty one, come back
    // unchanged.
    for (const auto& [path, expected] : others) {
        EXPECT_EQ(hid::WindowsPathDevice(path), expected) << path;
        EXPECT_NE(hid::WindowsPathDevice(path), device) << path;
    }
}

// The instance id is the path without its leading prefix and its trailing class id, with each #
// turned into a backslash and the letters in capitals. So "hid#vid_845e&pid_0002#0&0000&0&0"
// becomes "HID\VID_845E&PID_0002\0&0000&0&0".
TEST(WindowsPath, NamesItsDevicesInstanceId) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(\\?\hid#vid_1189&pid_8890&mi_01&col02#8&2a3b4c5d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         R"(HID\VID_1189&PID_8890&MI_01&COL02\8&2A3B4C5D&0&0001)"},
        {R"(\\?\HID#VID_845E&PID_0002#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         R"(HID\VID_845E&PID_0002\0&0000&0&0)"},
        {R"(\\?\hid#vid_1d57&pid_ac08#{4d1e55b2-f16f-11cf-88cb-001111000030})", ""},  // no instance
        {R"(hid#vid_1d57&pid_ac08#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", ""},
        {"/dev/hidraw3", ""},
        {R"(\\?\#{)", ""},
    };
    // A path that lacks the prefix, the instance part or the whole Windows form gives an empty id,
    // not a partial one, so callers can test for empty to learn that there is nothing to look up.
    for (const auto& [path, id] : cases) EXPECT_EQ(hid::WindowsPathInstanceId(path), id) << path;
}

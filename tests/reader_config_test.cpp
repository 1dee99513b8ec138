/*
 * Checks the bytes a ReaderConfig turns into on a simulated reader, and the result its sender gets
 * back. Most tests shape an Interface, open it, call SendConfig or DeliverConfig, and then compare
 * the reports recorded on `reader` byte for byte. A report reader gets one 65-byte report; a
 * feature reader gets a command report, is asked for an answer, and gets the payload only if that
 * answer allows it. Defaults() supplies the settings for most sends and is itself held equal to
 * FactoryConfig(). Parsing of the sector key is tested apart, with no device.
 */
#include <cstring>
#include <vector>

#include "protocol/reader_config.h"
#include "tests/sim_fixture.h"

using hid::sim::Interface;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The factory configuration, as "Restore defaults" sends it.
ReaderConfig Defaults() {
    ReaderConfig config;
    config.nCardNoType = 4;
    config.nMode = 1;
    config.nEnter = 1;
    config.nSector = 2;
    config.bIC = 1;
    config.bID = 1;
    return config;
}

// Nine bytes: the leading 0x00 is the HID report number, the other eight are the command. The
// "Ordinary" answer below repeats its 55 11 06 05.
const Bytes kCommandReport = {0x00, 0x55, 0x11, 0x06, 0x05, kFeatureCommandFill, kFeatureCommandFill,
                              kFeatureCommandFill, kFeatureCommandFill};

}  // namespace

using SendConfigTest = SimTest;

TEST_F(SendConfigTest, ReportReaderGetsTheWholePacketInOneReport) {
    const ReaderHandle handle = Open(READER_REPORT, hid::sim::ReportReader("a"));
    ReaderConfig config = Defaults();
    EXPECT_EQ(SendConfig(handle, config), kSendDone);

    // Starting again from an empty configuration clears the mode and Enter settings, so bytes 3
    // and 4 of the second report must fall from 1 to 0.
    config = ReaderConfig{};
    config.nCardNoType = 13;
    config.nSector = 31;
    // Six different bytes, so that a swapped or shifted key would show in the report.
    const std::uint8_t key[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xFF};
    std::copy(key, key + 6, config.bySectorKey);
    config.nBlock = 3;
    config.nCardNoAddr = 11;
    config.bCloseKb = 1;
    EXPECT_EQ(SendConfig(handle, config), kSendDone);

    ASSERT_EQ(reader->outputReportsReceived.size(), 2u);
    Bytes expected(65, 0x00);
    // Byte 2 is the card number type (4), bytes 3 and 4 are the mode and Enter settings (both 1),
    // and byte 6 is the sector (2). The rest of the 65 bytes must be zero.
    const Bytes defaults = {0x00, 0x01, 0x04, 0x01, 0x01, 0x00, 0x02};
    std::copy(defaults.begin(), defaults.end(), expected.begin());
    EXPECT_EQ(reader->outputReportsReceived[0], expected);

    expected.assign(65, 0x00);
    // The sector, 31, is at byte 6, the key fills bytes 7 to 12, the block is at 13 and the card
    // number address at 14. The bCloseKb set above appears nowhere.
    const Bytes custom = {0x00, 0x01, 13, 0, 0, 0, 31, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xFF, 3, 11};
    std::copy(custom.begin(), custom.end(), expected.begin());
    EXPECT_EQ(reader->outputReportsReceived[1], expected);
    CloseReader(handle);
}

TEST_F(SendConfigTest, ReportReaderFailureGivesZero) {
    Interface device = hid::sim::ReportReader("a");
    // The write never completes, so SendConfig has to give up by itself; the "ReportTimedOut" case
    // below shows the error code this leaves.
    device.writeCompletion = hid::sim::Completion::Never;
    const ReaderHandle handle = Open(READER_REPORT, device);
    EXPECT_EQ(SendConfig(handle, Defaults()), kSendFailed);
    EXPECT_EQ(SendConfig(hid::kInvalidHandle, Defaults()), kSendFailed);
    CloseReader(handle);
}

TEST_F(SendConfigTest, IcIdAndCloseKeyboardReachNoReader) {
    for (ReaderKind kind : {READER_FEATURE, READER_REPORT}) {
        const ReaderHandle handle =
            Open(kind, kind == READER_FEATURE ? hid::sim::FeatureReader("f") : hid::sim::ReportReader("r"));
        ReaderConfig config = Defaults();
        EXPECT_NE(SendConfig(handle, config), kSendFailed);
        // Turns all three flags round from the first send, so a flag that reached the reader would
        // make the two sends differ.
        config.bIC = config.bID = 0;
        config.bCloseKb = 1;
        EXPECT_NE(SendConfig(handle, config), kSendFailed);
        const auto& sent = kind == READER_FEATURE ? reader->featureReportsReceived : reader->outputReportsReceived;
        ASSERT_GE(sent.size(), 2u);
        // Compares the last report of each send. A feature reader gets two reports a send, four in
        // all, so indexes 3 and 1 are compared; a report reader gets one a send, so 1 and 0. The
        // size check above keeps both indexes from wrapping below zero.
        EXPECT_EQ(sent[sent.size() - 1], sent[sent.size() / 2 - 1]) << "kind " << kind;
        CloseReader(handle);
        sim.Unplug(reader->path);
    }
}

// The form's search and open on readers whose keyboard interface is listed first:
// Settings reaches the interface that carries the configuration's report, and
// nothing reaches the keyboard but the opens that tell the reader's kind.
TEST_F(SendConfigTest, TheFormsWalkReachesTheConfigurationInterface) {
    struct Case {
        hid::sim::Shape shape;
        int row;
        const char* configuration;
    };
    for (const Case& c : {Case{hid::sim::Shape::ReportBesideKeyboard, 1, "r/config"},
                          Case{hid::sim::Shape::FeatureOnKeyboard, 0, "r"}}) {
        // Each round has a platform of its own, in place of the fixture's, so that the search
        // meets only the devices added here.
        hid::sim::Platform platform;
        hid::SetActivePlatform(&platform);
        // A device that is no reader comes first, so the search has to pass over it.
        platform.Add(hid::sim::OtherDevice("mouse"));
        for (const Interface& device : hid::sim::ReaderShape(c.shape, "r", c.row)) platform.Add(device);

        g_nReaderKind = FindReader();
        EXPECT_EQ(g_nReaderKind, c.row == 0 ? READER_FEATURE : READER_REPORT);
        const ReaderHandle handle = OpenReader();
        EXPECT_EQ(SendConfig(handle, Defaults()), kSendDone) << c.configuration;
        CloseReader(handle);
        EXPECT_EQ(platform.OpenHandles(), 0);
        // The shape is built again only for its paths; the exchanges are read from the platform's
        // own interface, found by path.
        for (const Interface& device : hid::sim::ReaderShape(c.shape, "r", c.row)) {
            const Interface& met = platform.Find(device.path);
            const bool configuration = device.path == c.configuration;
            EXPECT_EQ(met.exchanges.empty(), !configuration) << device.path;
        }
        // Must run before `platform` goes out of scope, or the active platform would point to a
        // destroyed object. An ASSERT earlier in the loop would return without getting here, hence
        // the EXPECTs.
        hid::SetActivePlatform(&sim);
    }
}

struct FeatureCase {
    const char* name;
    std::array<std::uint8_t, 8> answer;
    std::uint8_t result;
    bool payloadSent;
};
void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class FeatureExchange : public SendConfigTest, public ::testing::WithParamInterface<FeatureCase> {};

// The command goes out and one answer is fetched whatever the case; the payload is the second
// report, expected just where the result is kSendDone.
TEST_P(FeatureExchange, TheAnswerDecidesWhetherThePayloadFollows) {
    Interface device = hid::sim::FeatureReader("a");
    device.featureAnswer = GetParam().answer;
    const ReaderHandle handle = Open(READER_FEATURE, device);
    ReaderConfig config = Defaults();
    config.nSector = 7;  // sector settings never reach a kind-1 reader
    config.nBlock = 3;
    config.bySectorKey[0] = 0x99;

    EXPECT_EQ(SendConfig(handle, config), GetParam().result);
    EXPECT_EQ(reader->featureRequests, 1);
    std::vector<Bytes> expected = {kCommandReport};
    // Card number type 4, mode 1 and Enter 1 follow the report number. The sector 7, block 3 and
    // key byte 0x99 set above would show among the zeros if they were sent.
    if (GetParam().payloadSent) expected.push_back({0x00, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(reader->featureReportsReceived, expected);
    CloseReader(handle);
}

// A 2 in byte 4, counting from 0, means acknowledged even when the other seven bytes are 0xAA.
// Refusal takes more than a first byte of 0xAA.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeatureExchange,
    ::testing::Values(
        FeatureCase{"Ordinary", {0x55, 0x11, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00}, kSendDone, true},
        FeatureCase{"AllAA", {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, kSendFailed, false},
        FeatureCase{"FirstByteAAOnly", {0xAA, 0, 0, 0, 0, 0, 0, 0}, kSendDone, true},
        FeatureCase{"AAWithTwoInByte4", {0xAA, 0xAA, 0xAA, 0xAA, 0x02, 0xAA, 0xAA, 0xAA}, kSendAcknowledged, false},
        FeatureCase{"TwoInByte4", {0, 0, 0, 0, 0x02, 0, 0, 0}, kSendAcknowledged, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SendConfigTest, FeatureExchangeStopsAtTheFirstFailure) {
    struct Case {
        hid::sim::Vanish vanish;
        std::size_t reportsReceived;  // nothing is sent after the failed step
    };
    // Vanishing on the set leaves no report recorded; vanishing on the get leaves the command
    // alone. The failed get is not counted as a request, so featureRequests is 0 in both cases.
    for (const Case& c : {Case{hid::sim::Vanish::OnSetFeature, 0}, Case{hid::sim::Vanish::OnGetFeature, 1}}) {
        Interface device = hid::sim::FeatureReader("a");
        device.vanish = c.vanish;
        const ReaderHandle handle = Open(READER_FEATURE, device);
        EXPECT_EQ(SendConfig(handle, Defaults()), kSendFailed);
        EXPECT_EQ(reader->featureReportsReceived.size(), c.reportsReceived);
        EXPECT_EQ(reader->featureRequests, 0);
        CloseReader(handle);
    }
}

TEST(FactoryConfigTest, IsWhatRestoreDefaultsSends) {
    const ReaderConfig factory = FactoryConfig();
    const ReaderConfig expected = Defaults();
    // Compares whole objects, so a field added to ReaderConfig is covered without a change here.
    EXPECT_EQ(std::memcmp(&factory, &expected, sizeof factory), 0);
}

TEST(SectorKeyTest, TwelveHexDigitsOrNothing) {
    std::uint8_t key[6] = {1, 2, 3, 4, 5, 6};
    // One digit short, one too many, then twelve characters with a letter past F, a space or a
    // sign, which the C library's number parsers may skip or accept.
    for (const char* bad : {"", "00112233445", "0011223344556", "00112233445g", "0011 2233445", "+01122334455"}) {
        EXPECT_FALSE(ParseSectorKey(bad, key)) << bad;
        // Most of these strings begin with valid digits, so a parser that stored bytes as it went
        // would already have overwritten the 1.
        EXPECT_EQ(key[0], 1) << bad;
    }
    ASSERT_TRUE(ParseSectorKey("A0b1C2d3E4f5", key));
    const std::uint8_t expected[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    EXPECT_TRUE(std::equal(key, key + 6, expected));
}

// How a delivery ended, and the last-error code that tells a time-out and an unplug.
struct OutcomeCase {
    const char* name;
    Interface device;
    SendOutcome outcome;
    std::uint32_t error;  // the platform's last-error code afterwards, when not 0
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Outcome : public SimTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, SaysHowTheDeliveryEnded) {
    // The case carries no kind, so the vendor ID decides it: a device with any other ID is opened
    // as a report reader.
    const ReaderKind kind = GetParam().device.vendorId == 0x1D57 ? READER_FEATURE : READER_REPORT;
    const ReaderHandle handle = Open(kind, GetParam().device);
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_EQ(DeliverConfig(handle, Defaults()), GetParam().outcome);
    // Zero means the code is not checked, not that it must be zero. It is read before CloseReader,
    // ahead of any further platform calls.
    if (GetParam().error != 0) {
        EXPECT_EQ(sim.GetLastError(), GetParam().error);
    }
    CloseReader(handle);
}

// Takes the device by value and returns the changed copy, so a case can be written as one
// expression. The change is a plain function pointer, so the lambdas passed cannot capture.
Interface With(Interface device, void (*change)(Interface&)) {
    change(device);
    return device;
}

// DeliverConfig tells apart what SendConfig reports as the single kSendFailed: a report not
// written, a refusal and a missing answer.
INSTANTIATE_TEST_SUITE_P(
    Readers, Outcome,
    ::testing::Values(
        OutcomeCase{"ReportSent", hid::sim::ReportReader("a"), SendOutcome::Sent, 0},
        OutcomeCase{"ReportTimedOut",
                    With(hid::sim::ReportReader("a"), [](Interface& d) { d.writeCompletion = hid::sim::Completion::Never; }),
                    SendOutcome::NotWritten, hid::kErrorTimeout},
        OutcomeCase{"ReportUnplugged", With(hid::sim::ReportReader("a"), [](Interface& d) { d.vanish = hid::sim::Vanish::OnWrite; }),
                    SendOutcome::NotWritten, hid::kErrorDeviceNotConnected},
        OutcomeCase{"FeatureSent", hid::sim::FeatureReader("a"), SendOutcome::Sent, 0},
        OutcomeCase{"FeatureAcknowledged",
                    With(hid::sim::FeatureReader("a"), [](Interface& d) { d.featureAnswer = {0, 0, 0, 0, 2, 0, 0, 0}; }),
                    SendOutcome::Acknowledged, 0},
        OutcomeCase{"FeatureRefused",
                    With(hid::sim::FeatureReader("a"), [](Interface& d) { d.featureAnswer.fill(0xAA); }),
                    SendOutcome::Refused, 0},
        OutcomeCase{"FeatureCommandNotWritten",
                    With(hid::sim::FeatureReader("a"), [](Interface& d) { d.featureCallsFail = true; }),
                    SendOutcome::CommandNotWritten, 0},
        OutcomeCase{"FeatureUnpluggedBeforeAnswer",
                    With(hid::sim::FeatureReader("a"), [](Interface& d) { d.vanish = hid::sim::Vanish::OnGetFeature; }),
                    SendOutcome::NoAnswer, hid::kErrorDeviceNotConnected}),
    [](const auto& param) { return std::string(param.param.name); });

// Simulated readers: an in-process set of HID interfaces behind the platform
// interface. The demo build and the tests run the real program against them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/hid_arrivals.h"
#include "reader/hid_platform.h"

namespace hid::sim {

// How a report write or read on an interface ends.
enum class Completion {
    Success,      // completes at once with the whole report
    Never,        // stays pending until cancelled
    Error,        // completes at once with an error
    Partial,      // completes at once, but with fewer bytes than asked for
};

// The moment at which an interface vanishes, as if unplugged. The operation that
// meets it fails with the device-not-connected error.
enum class Vanish { Never, OnSetFeature, OnGetFeature, OnWrite, OnRead };

using Report = std::vector<std::uint8_t>;

// One step of an exchange as the interface met it.
struct Exchange {
    enum Type { FeatureReport, FeatureRequest, OutputReport } type;
    Report bytes;  // report id first; a feature request carries its report id alone
    bool operator==(const Exchange&) const = default;
};

struct Interface {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool pathIdsKnown = true;     // the system records its ids (GetPathIds says them)
    // What the system records about its device; `device` empty: a device of its own.
    std::string device;
    std::string serial;
    std::string port;
    bool keyboard = false;        // a keyboard collection: refuses the read/write open, as on Windows
    bool opensReadWrite = true;   // admits the read/write, bounded-I/O open
    bool opensQueryOnly = true;   // admits the query-only open
    std::uint32_t openError = kErrorAccessDenied;  // why a refused open fails
    bool idsReadable = true;
    bool capsReadable = true;     // report lengths can be read (on a handle, and among the details)
    std::uint16_t inputLength = 0;   // report id byte included
    std::uint16_t outputLength = 0;  // report id byte included
    std::uint16_t featureLength = 0;  // report id byte included

    // Behaviour.
    std::array<std::uint8_t, 8> featureAnswer{};  // answer to a feature request, without report id
    bool featureCallsFail = false;
    std::uint32_t featureRequestError = 0;  // when not 0, a feature request fails with this last-error code
    Completion writeCompletion = Completion::Success;
    Completion readCompletion = Completion::Success;
    Report inputReport;  // what a successful read delivers (cut to the asked length)
    Vanish vanish = Vanish::Never;
    // What its keyboard types, state by state (a keyboard interface's alone); when
    // they have all been taken, the keyboard types nothing more, or with
    // `unplugWhenTyped` vanishes.
    std::deque<KeyState> keyStates;
    bool unplugWhenTyped = false;
    // A reader's keyboard that types a card as a person taps it: this text each
    // time it starts being listened to, then Enter when its reader's configuration
    // (the last one received by an interface of its device; the factory one
    // before) says so.
    std::optional<std::string> card;

    int opens = 0;  // opens asked for, in either mode, admitted or not
    // What reached the interface, report id byte first.
    std::vector<Report> featureReportsReceived;
    std::vector<Report> outputReportsReceived;
    int featureRequests = 0;
    int reads = 0;
    std::vector<Exchange> exchanges;  // feature reports, requests and output reports, in order

    bool present = true;
};

// The three supported readers and a foreign device, ready to add.
Interface FeatureReader(const std::string& path);               // kind 1 (1D57:AC08)
Interface ReportReader(const std::string& path, int row = 1);   // kind 2, row 1 (1189:8890) or 2 (134B:0901)
Interface OtherDevice(const std::string& path, std::uint16_t vendorId = 0x046D,
                      std::uint16_t productId = 0xC077);

// The shapes of a supported reader: the HID interfaces of one device.
enum class Shape {
    Single,                 // one interface, as FeatureReader and ReportReader make it
    FeatureOnKeyboard,      // one interface: a keyboard that carries the feature report
    FeatureBesideKeyboard,  // a keyboard without feature report, and a feature reader's interface
    ReportBesideKeyboard,   // a keyboard (output report 2, input report 9), and a report reader's interface
};
// The interfaces of one reader of `shape`, keyboard first: the supported reader's
// `row` (0 the feature reader, 1 and 2 the report readers; the feature shapes take
// row 0, ReportBesideKeyboard row 1 or 2), at `base` for a single interface, else at
// `base` + "/keyboard" and `base` + "/config". They share the device `base`, the
// serial number `base` + "-serial" and the port `base` + "-port".
std::vector<Interface> ReaderShape(Shape shape, const std::string& base, int row);

// How a reader of a shape behaves beyond what every supported reader does: the
// card its keyboard types (see Interface::card; none: it types nothing), how a
// feature reader answers the command, whether it is unplugged during the exchange
// (a feature reader when asked for its answer, a report reader at the write), which
// interface is listed first, and whether a report reader's output report is too
// short for the configuration packet (17 bytes).
inline constexpr const char* kTestCardText = "0012345678";
struct Behaviour {
    enum class Answer { Accepts, Refuses, Silent };
    std::optional<std::string> card = kTestCardText;
    Answer answer = Answer::Accepts;
    bool unplugsDuringExchange = false;
    bool keyboardLast = false;
    bool shortOutput = false;
};
// The interfaces of one reader of `shape`, as ReaderShape makes them, behaving as
// `behaviour` says (its keyboard last with keyboardLast).
std::vector<Interface> BehavingReader(Shape shape, const std::string& base, int row, const Behaviour& behaviour);

// Queues on `keyboard` the states of typing `text` as a US keyboard types it: for
// each character its key down (with Shift where it needs it), then every key up;
// '\n' is Enter. Throws std::invalid_argument for a character no key types.
void Type(Interface& keyboard, const std::string& text);

class Platform final : public hid::Platform {
public:
    // Adds an interface at the end of the listing order; the reference stays valid.
    Interface& Add(Interface device);
    Interface& Find(const std::string& path);
    // The interface vanishes now: later opens fail, open handles fail every operation.
    void Unplug(const std::string& path);

    // Listing faults.
    bool failListing = false;       // the listing cannot be obtained
    int failEnumAt = -1;            // enumeration fails at this member index...
    std::uint32_t failEnumCode = 13;  // ...with this last-error code
    int failDetailAt = -1;          // the detail record at this member index cannot be read

    // Bounded waits never sleep here; the bound asked for is recorded.
    std::uint32_t lastWaitMs = 0;
    int cancels = 0;
    // For each cancel, how many traces had been written before it: the order of
    // the two.
    std::vector<std::size_t> tracesAtCancel;
    bool echo = false;  // print every report received and every trace to stderr

    // Resource accounting, for checking that nothing is left open.
    int OpenHandles() const { return static_cast<int>(m_handles.size()) + m_keyboardInputs; }
    int OpenLists() const { return static_cast<int>(m_lists.size()); }
    int PendingOperations() const { return m_pending; }
    int OperationsDroppedWhilePending() const { return m_droppedPending; }
    std::vector<std::string> traces;
    // Runs at each wait for a keyboard that ran out of keys, with its bound (where
    // a test lets its clock run).
    std::function<void(std::uint32_t)> keyboardWaited;

    // hid::Platform
    InterfaceList OpenInterfaceList() override;
    bool EnumInterface(InterfaceList list, std::uint32_t index) override;
    bool GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) override;
    void CloseInterfaceList(InterfaceList list) override;
    bool GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool GetInterfaceDetails(const std::string& path, InterfaceDetails& details) override;
    Handle Open(const std::string& path, OpenMode mode) override;
    void Close(Handle handle) override;
    bool GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;
    bool GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) override;
    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;
    std::unique_ptr<PendingIo> StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) override;
    std::unique_ptr<PendingIo> StartRead(Handle handle, std::uint8_t* report, std::size_t length) override;
    std::unique_ptr<KeyboardInput> OpenKeyboardInput(const std::string& path) override;
    std::uint32_t GetLastError() override { return m_lastError; }
    void SetLastError(std::uint32_t code) override { m_lastError = code; }
    void DebugOutput(const char* text) override;

private:
    class Operation;
    class Keys;
    struct Listing { std::vector<Interface*> members; };
    struct OpenHandle { Interface* device; OpenMode mode; };

    // The present interface at `path`, or null (with the last error set).
    Interface* Present(const std::string& path);
    // The interface behind an open handle, or null (with the last error set) when
    // the handle is unknown or its interface has vanished.
    Interface* Live(Handle handle, Vanish moment = Vanish::Never);
    void Echo(const Interface& device, const char* what, const std::uint8_t* data, std::size_t length) const;
    // Whether the reader of `keyboard` types Enter after a card, as its configuration says.
    bool TypesEnter(const Interface& keyboard) const;

    std::deque<Interface> m_devices;
    std::map<Handle, OpenHandle> m_handles;
    std::vector<std::unique_ptr<Listing>> m_lists;  // the open listings; a closed one is released
    int m_pending = 0;
    int m_keyboardInputs = 0;
    int m_droppedPending = 0;
    Handle m_nextHandle = 0x100;
    std::uint32_t m_lastError = 0;
};

// Arrivals on the simulated platform: each wait plugs in the next queued device
// and reports its path; with none left it plugs in the `unheard` ones and reports
// events lost, and with none of them either it runs `whenIdle` (where a test ends
// a watch) and reports nothing.
class Arrivals final : public ArrivalSource {
public:
    explicit Arrivals(Platform& platform) : m_platform(platform) {}
    std::deque<Interface> queued;
    std::vector<Interface> unheard;
    std::function<void()> whenIdle;
    bool fails = false;  // the source breaks down at the next wait
    bool Wait(std::uint32_t milliseconds, std::vector<std::string>& arrived) override;
    bool TakeLost() override { return std::exchange(m_lost, false); }

private:
    Platform& m_platform;
    bool m_lost = false;
};

}  // namespace hid::sim

// The reader link: finding a supported reader, opening it for one operation and
// exchanging reports with it. Plain functions over process-wide state; results are
// return values only and nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/hid_platform.h"

// How a supported reader is configured.
using ReaderKind = std::int32_t;
enum : ReaderKind {
    READER_NONE = 0,     // no supported reader present
    READER_FEATURE = 1,  // 9-byte feature reports on a query-only, synchronous handle
    READER_REPORT = 2,   // output and input reports on a read/write handle, bounded I/O
};

// The supported readers, as three parallel columns of one table.
inline constexpr int kSupportedReaderCount = 3;
struct SupportedReaders {
    std::int32_t vendorId[kSupportedReaderCount];
    std::int32_t productId[kSupportedReaderCount];
    ReaderKind kind[kSupportedReaderCount];
};
extern const SupportedReaders g_supportedReaders;

// The kind of the supported reader with these ids; READER_NONE for any other device.
ReaderKind SupportedReaderKind(std::uint16_t vendorId, std::uint16_t productId);

// A reader handle; hid::kInvalidHandle when no reader is open.
using ReaderHandle = hid::Handle;

extern ReaderKind g_nReaderKind;    // kind found at start
extern ReaderKind g_nSessionKind;   // kind of the handle opened last; selects the transport
extern std::int32_t g_nInReportLen;   // input report length of the report reader opened last
extern std::int32_t g_nOutReportLen;  // output report length of the report reader opened last

// Report-path completion bound, in milliseconds.
inline constexpr std::uint32_t kReportTimeoutMs = 1000;

// Searches the present HID interfaces once for a supported reader and returns its kind.
ReaderKind FindReader();
// Opens the present reader of kind g_nReaderKind in that kind's mode.
ReaderHandle OpenReader();
// Closes a handle that OpenReader returned.
void CloseReader(ReaderHandle handle);
// Sends one report carrying `length` bytes of `data`.
bool WriteReport(ReaderHandle handle, const std::uint8_t* data, std::int32_t length);
// Receives one report into `answer` (8 bytes on the feature path, g_nInReportLen bytes
// on the report path); `answer` may be null to discard it.
bool ReadReport(ReaderHandle handle, std::uint8_t* answer);

// --- Every reader ----------------------------------------------------------------
// Beside the search for the first reader: every present supported reader, and the
// opening of one of them by its path. A reader is one physical device, which may
// present several HID interfaces: the keyboard that types card numbers, and the
// interface that takes the configuration (the configuration interface), or one
// interface that is both.

// Whether this user may open a listed reader in its kind's mode, and if not, why.
enum class ReaderAccess {
    Granted,  // opens in its kind's mode
    Denied,   // the system refuses this user
    Busy,     // another program holds it
    Gone,     // vanished while it was being looked at
    Unusable, // no configuration interface (Reader::configurable), or its output report is too short for the
              // configuration packet
    Failed,   // refused for another reason (Reader::error says which)
    Unchecked,  // not opened to tell (ListAccess::Skip); nothing the system records makes it Unusable
};

// Whether ListReaders opens each reader to tell its access.
enum class ListAccess {
    Tell,  // its configuration interface once, in its kind's mode
    Skip,  // none: for a caller that opens the readers it takes itself
};

// One HID interface of a reader, with what the system records about it (lengths
// are 0 when it does not say).
struct ReaderInterface {
    std::string path;
    bool keyboard = false;      // a keyboard application collection
    bool reportsKnown = false;  // the lengths below were read
    std::int32_t featureLength = 0;
    std::int32_t inputLength = 0;
    std::int32_t outputLength = 0;
};

// One present supported reader: its configuration interface, and every interface
// of its device.
struct Reader {
    // The configuration interface; the first interface when it has none.
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    ReaderKind kind = READER_NONE;
    // Report lengths in bytes, report id included: the fixed feature report of a
    // kind-1 reader; the input and output reports of a kind-2 reader's configuration
    // interface, read on opening it (0 when they could not be read).
    std::int32_t featureLength = 0;
    std::int32_t inputLength = 0;
    std::int32_t outputLength = 0;
    ReaderAccess access = ReaderAccess::Granted;
    std::uint32_t error = 0;  // the platform's last-error code of the refused open
    // False when none of its interfaces carries its kind's configuration report: a
    // reader whose other interface is still being plugged in, or one that has none.
    // Its access is then Unusable, and its path that of its first interface.
    bool configurable = true;

    std::string device;        // what the system calls the physical device (a path when it does not say)
    std::string serial;        // its serial number; empty when the system does not say
    std::string port;          // where it is plugged in; empty when the system does not say
    std::string keyboardPath;  // its keyboard interface; empty when it has none
    std::vector<ReaderInterface> interfaces;  // in the platform's order
};

// A HID interface that is no supported reader's, with the ids the system records
// for it (0 when it does not say).
struct SkippedInterface {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

struct ReaderListing {
    bool listed = false;            // false when the platform gave no listing at all
    bool complete = false;          // false when the walk ended early on an unreadable record
    std::vector<Reader> readers;    // in the platform's order of their first interfaces
    std::vector<SkippedInterface> skipped;  // HID interfaces that are no supported reader's
};

// The shortest output report that carries the configuration packet on the report
// path: report id, 0x01 and the sixteen packet bytes.
inline constexpr std::int32_t kMinOutputReportLength = 18;

// The feature report of a kind-1 reader: report id and eight bytes.
inline constexpr std::int32_t kFeatureReportLength = 9;

// Lists every present supported reader, its interfaces grouped by the device the
// system records for them. An interface is known by the ids the system records for
// its path, and only where it does not say by a query-only open: no other device
// is opened. Of each reader only the configuration interface is opened, once, in
// its kind's mode (and closed again), to tell whether it may be opened and why not.
//
// The configuration interface is the first that carries the kind's report: an
// output report of at least kMinOutputReportLength bytes, or the feature report of
// kFeatureReportLength bytes. Failing that, of the interfaces whose reports the
// system does not tell, the first that is no keyboard, else the first; failing that,
// a report reader's first interface with an output report that is no keyboard (its
// report is too short: the reader is Unusable). A reader with none of these is not
// configurable.
//
// With ListAccess::Skip no reader is opened: a reader's report lengths are those
// the system records for its configuration interface, and its access Unchecked
// (Unusable when those lengths or its interfaces already say so).
ReaderListing ListReaders(ListAccess access = ListAccess::Tell);

// What listings learned of each interface, by path, for the next listing to take in
// place of asking the system again: a watch lists at every arrival, and only the
// interfaces new since the last listing need a look. The memo keeps the interfaces
// of the last listing alone. An interface that arrives is new even at a known path
// (the system may give a path that was freed to another device): Forget it first.
class InterfaceMemo {
public:
    void Forget(const std::string& path);
    void Clear();

private:
    friend ReaderListing ListReaders(ListAccess access, InterfaceMemo& memo);
    struct Entry {
        bool known = false;  // the ids were told
        std::uint16_t vendorId = 0, productId = 0;
        hid::InterfaceDetails details;  // of a supported reader's interface
    };
    std::map<std::string, Entry> entries_;
};
ReaderListing ListReaders(ListAccess access, InterfaceMemo& memo);
// Whether a reader of `kind` whose configuration interface has an output report of
// `outputLength` bytes cannot take the configuration packet (a length of 0, not
// known, is no reason to think so).
bool OutputReportTooShort(ReaderKind kind, std::int32_t outputLength);
// Whether two interface paths name the same interface (the platforms' paths differ
// at most in letter case).
bool SameInterfacePath(const std::string& a, const std::string& b);
// Whether `name` names `reader`: the path of any of its interfaces (or, as the
// platform tells, a link to one), its serial number or its port. Nothing is opened.
bool ReaderNamedBy(const Reader& reader, const std::string& name);
// Whether two listings' readers are one device: the same physical device with the
// same ids. A reader plugged in where another was (the system may give it the node
// that was freed) is another reader.
bool SameDevice(const Reader& a, const Reader& b);
// What a platform last-error code says about an open that failed.
ReaderAccess AccessFromError(std::uint32_t error);
// Opens the interface at `path` in the mode of `kind`, as OpenReader opens the
// reader it finds: sets g_nSessionKind and, for READER_REPORT, the report lengths.
// The invalid handle when it does not open or is no supported reader of that kind
// (any more); the platform's last-error code then says why.
ReaderHandle OpenReaderAt(const std::string& path, ReaderKind kind);

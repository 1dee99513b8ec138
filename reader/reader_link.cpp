#include "reader/reader_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "reader/interface_walk.h"

const SupportedReaders g_supportedReaders = {
    {0x1D57, 0x1189, 0x134B},
    {0xAC08, 0x8890, 0x0901},
    {READER_FEATURE, READER_REPORT, READER_REPORT},
};

ReaderKind g_nReaderKind = READER_NONE;
ReaderKind g_nSessionKind = READER_NONE;
std::int32_t g_nInReportLen = 0;
std::int32_t g_nOutReportLen = 0;

namespace {

// The kind of the first row whose ids equal the interface's and whose kind passes
// `kindFilter`; READER_NONE when no row does.
template <typename KindFilter>
ReaderKind MatchRow(std::uint16_t vendorId, std::uint16_t productId, KindFilter kindFilter) {
    for (int row = 0; row < kSupportedReaderCount; ++row) {
        if (g_supportedReaders.vendorId[row] == static_cast<std::int32_t>(vendorId) &&
            g_supportedReaders.productId[row] == static_cast<std::int32_t>(productId) &&
            kindFilter(g_supportedReaders.kind[row]))
            return g_supportedReaders.kind[row];
    }
    return READER_NONE;
}

// Writes a trace without changing the last-error code that the report operation left.
void Trace(hid::Platform& platform, const char* text) {
    const std::uint32_t error = platform.GetLastError();
    platform.DebugOutput(text);
    platform.SetLastError(error);
}

// Waits within the bound for one issued report operation to end; true when it did.
// When it did not, `failTrace` goes to the debugger output first, and then the
// operation is cancelled and its end awaited before returning. A time-out leaves
// kErrorTimeout as the last-error code, so that a caller can tell it from a failed
// operation.
bool AwaitIo(hid::Platform& platform, hid::PendingIo& io, const char* failTrace) {
    if (io.Wait(kReportTimeoutMs) == hid::WaitResult::Completed) return true;
    Trace(platform, failTrace);
    io.Cancel();
    platform.SetLastError(hid::kErrorTimeout);
    return false;
}

hid::OpenMode ModeOf(ReaderKind kind) {
    return kind == READER_FEATURE ? hid::OpenMode::QueryOnly : hid::OpenMode::ReadWriteBounded;
}

// Opens `path` in `mode` and keeps the handle when the interface is a supported
// reader of `kind`; the invalid handle otherwise, with nothing left open and the
// last-error code saying why (kErrorFileNotFound for another device).
hid::Handle OpenIfReaderOfKind(hid::Platform& platform, const std::string& path, ReaderKind kind, hid::OpenMode mode) {
    const hid::Handle handle = platform.Open(path, mode);
    if (handle == hid::kInvalidHandle) return handle;
    std::uint16_t vendorId = 0, productId = 0;
    if (platform.GetIds(handle, vendorId, productId) &&
        MatchRow(vendorId, productId, [&](ReaderKind rowKind) { return rowKind == kind; }) != READER_NONE)
        return handle;
    platform.Close(handle);
    platform.SetLastError(hid::kErrorFileNotFound);
    return hid::kInvalidHandle;
}

// The input and output report lengths of the interface open at `handle`; 0 when
// they cannot be read.
void ReadReportLengths(hid::Platform& platform, hid::Handle handle, std::int32_t& inputLength,
                       std::int32_t& outputLength) {
    std::uint16_t input = 0, output = 0;
    const bool read = platform.GetReportLengths(handle, input, output);
    inputLength = read ? input : 0;
    outputLength = read ? output : 0;
}

// Records the report lengths of the report reader just opened.
void RecordReportLengths(hid::Platform& platform, hid::Handle handle) {
    ReadReportLengths(platform, handle, g_nInReportLen, g_nOutReportLen);
}

// The ids the system records for the interface at `path`; where it does not say,
// those a query-only open tells. False when neither does.
bool InterfaceIds(hid::Platform& platform, const std::string& path, std::uint16_t& vendorId,
                  std::uint16_t& productId) {
    return platform.GetPathIds(path, vendorId, productId) || hid::QueriedIds(platform, path, vendorId, productId);
}

// Whether `candidate` carries the configuration report of `kind`.
bool CarriesConfiguration(const ReaderInterface& candidate, ReaderKind kind) {
    return candidate.reportsKnown && (kind == READER_FEATURE ? candidate.featureLength == kFeatureReportLength
                                                             : candidate.outputLength >= kMinOutputReportLength);
}

// The index of the configuration interface among `interfaces` (see ListReaders);
// interfaces.size() when none can be it.
std::size_t ConfigurationInterface(const std::vector<ReaderInterface>& interfaces, ReaderKind kind) {
    const auto first = [&](auto test) {
        return static_cast<std::size_t>(std::find_if(interfaces.begin(), interfaces.end(), test) - interfaces.begin());
    };
    std::size_t found = first([&](const ReaderInterface& i) { return CarriesConfiguration(i, kind); });
    if (found == interfaces.size()) found = first([](const ReaderInterface& i) { return !i.reportsKnown && !i.keyboard; });
    if (found == interfaces.size()) found = first([](const ReaderInterface& i) { return !i.reportsKnown; });
    if (found == interfaces.size() && kind == READER_REPORT)
        found = first([](const ReaderInterface& i) { return !i.keyboard && i.outputLength > 0; });
    return found;
}

// Opens the configuration interface of `reader` in its kind's mode and records
// whether it may be opened (and the report lengths it tells); closes it again.
void TellAccess(hid::Platform& platform, Reader& reader) {
    if (reader.kind == READER_FEATURE) {
        reader.featureLength = kFeatureReportLength;
        const hid::Handle handle = platform.Open(reader.path, hid::OpenMode::QueryOnly);
        if (handle != hid::kInvalidHandle)
            platform.Close(handle);
        else
            reader.error = platform.GetLastError();
    } else if (const hid::Handle handle = platform.Open(reader.path, hid::OpenMode::ReadWriteBounded);
               handle != hid::kInvalidHandle) {
        ReadReportLengths(platform, handle, reader.inputLength, reader.outputLength);
        platform.Close(handle);
    } else {
        reader.error = platform.GetLastError();
    }
    reader.access = reader.error == 0 ? ReaderAccess::Granted : AccessFromError(reader.error);
    if (reader.access == ReaderAccess::Granted && OutputReportTooShort(reader.kind, reader.outputLength))
        reader.access = ReaderAccess::Unusable;
}

// What the system records about the configuration interface of `reader`, in place
// of opening it.
void TellRecordedAccess(Reader& reader, const ReaderInterface& configuration) {
    if (reader.kind == READER_FEATURE) {
        reader.featureLength = kFeatureReportLength;
    } else if (configuration.reportsKnown) {
        reader.inputLength = configuration.inputLength;
        reader.outputLength = configuration.outputLength;
    }
    reader.access = OutputReportTooShort(reader.kind, reader.outputLength) ? ReaderAccess::Unusable
                                                                           : ReaderAccess::Unchecked;
}


}  // namespace

ReaderKind SupportedReaderKind(std::uint16_t vendorId, std::uint16_t productId) {
    return MatchRow(vendorId, productId, [](ReaderKind) { return true; });
}

ReaderKind FindReader() {
    hid::Platform& platform = hid::ActivePlatform();
    ReaderKind result = READER_NONE;
    const hid::WalkEnd end = hid::WalkInterfaces(platform, [&](const std::string& path) {
        hid::Handle handle = platform.Open(path, hid::OpenMode::ReadWriteBounded);
        if (handle == hid::kInvalidHandle) handle = platform.Open(path, hid::OpenMode::QueryOnly);
        if (handle == hid::kInvalidHandle) return false;
        std::uint16_t vendorId = 0, productId = 0;
        const bool haveIds = platform.GetIds(handle, vendorId, productId);
        platform.Close(handle);
        if (!haveIds) return false;
        result = SupportedReaderKind(vendorId, productId);
        return result > READER_NONE;
    });
    return end == hid::WalkEnd::Finished ? result : READER_NONE;
}

ReaderHandle OpenReader() {
    const ReaderKind kind = g_nReaderKind;
    if (kind != READER_FEATURE && kind != READER_REPORT) return hid::kInvalidHandle;
    g_nSessionKind = kind;

    hid::Platform& platform = hid::ActivePlatform();
    ReaderHandle found = hid::kInvalidHandle;
    bool lengthsRead = false;
    std::uint16_t input = 0, output = 0, feature = 0;
    hid::WalkInterfaces(platform, [&](const std::string& path) {
        found = OpenIfReaderOfKind(platform, path, kind, ModeOf(kind));
        if (found == hid::kInvalidHandle) return false;
        // An interface of the reader that can never take the kind's configuration,
        // such as its keyboard, is passed over: one that declares no feature report,
        // or an output report too short for the packet. One whose capabilities
        // cannot be read is taken.
        if (kind == READER_FEATURE ? platform.GetFeatureReportLength(found, feature) && feature == 0
                                   : (lengthsRead = platform.GetReportLengths(found, input, output)) &&
                                         output < kMinOutputReportLength) {
            platform.Close(found);
            found = hid::kInvalidHandle;
        }
        return found != hid::kInvalidHandle;
    });
    if (found != hid::kInvalidHandle && kind == READER_REPORT) {
        g_nInReportLen = lengthsRead ? input : 0;
        g_nOutReportLen = lengthsRead ? output : 0;
    }
    return found;
}

void CloseReader(ReaderHandle handle) {
    if (handle != hid::kInvalidHandle) hid::ActivePlatform().Close(handle);
}

bool WriteReport(ReaderHandle handle, const std::uint8_t* data, std::int32_t length) {
    if (handle == hid::kInvalidHandle) return false;
    hid::Platform& platform = hid::ActivePlatform();

    if (g_nSessionKind == READER_FEATURE) {
        std::vector<std::uint8_t> report(static_cast<std::size_t>(length) + 1, 0x00);
        std::copy_n(data, length, report.begin() + 1);
        return platform.SetFeature(handle, report.data(), report.size());
    }

    if (length + 2 > g_nOutReportLen) return false;
    std::vector<std::uint8_t> report(static_cast<std::size_t>(g_nOutReportLen), 0x00);
    report[1] = 0x01;
    std::copy_n(data, length, report.begin() + 2);

    std::unique_ptr<hid::PendingIo> io = platform.StartWrite(handle, report.data(), report.size());
    if (!io) return false;
    if (platform.DebugOutputWanted()) {
        char trace[96];
        std::snprintf(trace, sizeof trace, "handle:%d,err:%u,outlen:%d,inlen:%d", static_cast<int>(handle),
                      static_cast<unsigned>(platform.GetLastError()), g_nOutReportLen, g_nInReportLen);
        Trace(platform, trace);
    }

    if (!AwaitIo(platform, *io, "write fail")) return false;
    std::size_t written = 0;
    // A write counts only when it completed successfully with the whole report.
    const bool ok = io->Succeeded(written) && written == report.size();
    Trace(platform, ok ? "write success" : "write fail");
    return ok;
}

bool ReadReport(ReaderHandle handle, std::uint8_t* answer) {
    if (handle == hid::kInvalidHandle) return false;
    hid::Platform& platform = hid::ActivePlatform();

    if (g_nSessionKind == READER_FEATURE) {
        std::uint8_t report[9] = {};
        const bool ok = platform.GetFeature(handle, report, sizeof report);
        if (ok && answer != nullptr) std::memcpy(answer, report + 1, 8);
        return ok;
    }

    if (g_nOutReportLen < 8) return false;
    std::vector<std::uint8_t> report(static_cast<std::size_t>(std::max(g_nInReportLen, 0)), 0x00);
    std::unique_ptr<hid::PendingIo> io = platform.StartRead(handle, report.data(), report.size());
    if (!io) return false;

    if (!AwaitIo(platform, *io, "read fail")) return false;
    std::size_t received = 0;
    const bool ok = io->Succeeded(received);
    Trace(platform, ok ? "read success" : "read fail");
    if (ok && answer != nullptr) std::copy_n(report.begin(), std::min(received, report.size()), answer);
    return ok;
}

ReaderAccess AccessFromError(std::uint32_t error) {
    switch (error) {
        case hid::kErrorAccessDenied: return ReaderAccess::Denied;
        case hid::kErrorSharingViolation:
        case hid::kErrorBusy: return ReaderAccess::Busy;
        case hid::kErrorFileNotFound:
        case hid::kErrorDeviceNotConnected: return ReaderAccess::Gone;
        default: return ReaderAccess::Failed;
    }
}

ReaderListing ListReaders(ListAccess access, InterfaceMemo& memo) {
    hid::Platform& platform = hid::ActivePlatform();
    ReaderListing listing;
    std::map<std::tuple<std::string, std::uint16_t, std::uint16_t>, std::size_t> readerAt;
    std::map<std::string, InterfaceMemo::Entry> listed;
    const hid::WalkEnd end = hid::WalkInterfaces(platform, [&](const std::string& path) {
        const auto remembered = memo.entries_.find(path);
        const bool fresh = remembered == memo.entries_.end();
        InterfaceMemo::Entry& entry = listed[path] = fresh ? InterfaceMemo::Entry{} : remembered->second;
        if (fresh) entry.known = InterfaceIds(platform, path, entry.vendorId, entry.productId);
        const std::uint16_t vendorId = entry.vendorId, productId = entry.productId;
        const ReaderKind kind = entry.known ? SupportedReaderKind(vendorId, productId) : READER_NONE;
        if (kind == READER_NONE) {
            listing.skipped.push_back({path, vendorId, productId});
            return false;
        }

        hid::InterfaceDetails& details = entry.details;
        if (fresh) {
            if (!platform.GetInterfaceDetails(path, details)) details = {};
            if (details.device.empty()) details.device = path;
        }
        // The readers met so far by device and ids, so that the listing stays linear.
        const auto [met, added] =
            readerAt.try_emplace(std::make_tuple(details.device, vendorId, productId), listing.readers.size());
        if (added) listing.readers.emplace_back();
        const auto reader = listing.readers.begin() + static_cast<std::ptrdiff_t>(met->second);
        if (added) {
            reader->vendorId = vendorId;
            reader->productId = productId;
            reader->kind = kind;
            reader->device = details.device;
        }
        if (reader->serial.empty()) reader->serial = details.serial;
        if (reader->port.empty()) reader->port = details.port;
        if (reader->keyboardPath.empty() && details.keyboard) reader->keyboardPath = path;
        reader->interfaces.push_back({path, details.keyboard, details.reportsKnown, details.featureLength,
                                      details.inputLength, details.outputLength});
        return false;
    });
    for (Reader& reader : listing.readers) {
        const std::size_t configuration = ConfigurationInterface(reader.interfaces, reader.kind);
        if (configuration == reader.interfaces.size()) {
            reader.path = reader.interfaces.front().path;
            reader.configurable = false;
            reader.access = ReaderAccess::Unusable;
            continue;
        }
        reader.path = reader.interfaces[configuration].path;
        if (access == ListAccess::Tell)
            TellAccess(platform, reader);
        else
            TellRecordedAccess(reader, reader.interfaces[configuration]);
    }
    listing.listed = end != hid::WalkEnd::NoList;
    listing.complete = end == hid::WalkEnd::Finished;
    if (listing.complete) memo.entries_ = std::move(listed);
    return listing;
}

ReaderListing ListReaders(ListAccess access) {
    InterfaceMemo none;
    return ListReaders(access, none);
}

void InterfaceMemo::Forget(const std::string& path) {
    std::erase_if(entries_, [&](const auto& entry) { return SameInterfacePath(entry.first, path); });
}

void InterfaceMemo::Clear() { entries_.clear(); }

bool OutputReportTooShort(ReaderKind kind, std::int32_t outputLength) {
    return kind == READER_REPORT && outputLength > 0 && outputLength < kMinOutputReportLength;
}

bool SameInterfacePath(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

bool ReaderNamedBy(const Reader& reader, const std::string& name) {
    if (name.empty()) return false;
    hid::Platform& platform = hid::ActivePlatform();
    const auto names = [&](const std::string& path) {
        return SameInterfacePath(path, name) || platform.NamesInterfaceNode(path, name);
    };
    return names(reader.path) || name == reader.serial || name == reader.port ||
           std::any_of(reader.interfaces.begin(), reader.interfaces.end(),
                       [&](const ReaderInterface& i) { return names(i.path); });
}

bool SameDevice(const Reader& a, const Reader& b) {
    return a.device == b.device && a.vendorId == b.vendorId && a.productId == b.productId;
}

ReaderHandle OpenReaderAt(const std::string& path, ReaderKind kind) {
    if (kind != READER_FEATURE && kind != READER_REPORT) return hid::kInvalidHandle;
    g_nSessionKind = kind;
    hid::Platform& platform = hid::ActivePlatform();
    const hid::Handle handle = OpenIfReaderOfKind(platform, path, kind, ModeOf(kind));
    if (handle != hid::kInvalidHandle && kind == READER_REPORT) RecordReportLengths(platform, handle);
    return handle;
}

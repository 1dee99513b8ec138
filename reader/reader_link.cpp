#include "reader/reader_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

enum class WalkEnd { Finished, NoList, DetailUnreadable };

// Walks the present HID interfaces in the platform's order, handing each device
// path to `visit` until it returns true. The listing is released on every path.
template <typename Visit>
WalkEnd WalkInterfaces(hid::Platform& platform, Visit visit) {
    hid::InterfaceList list = platform.OpenInterfaceList();
    if (list == nullptr) return WalkEnd::NoList;
    std::uint32_t index = 0;
    platform.SetLastError(0);
    while (platform.GetLastError() != hid::kErrorNoMoreItems) {
        // Any failing enumeration ends the walk; no index is tried twice.
        if (!platform.EnumInterface(list, index)) break;
        std::string path;
        if (!platform.GetInterfacePath(list, index, path)) {
            platform.CloseInterfaceList(list);
            return WalkEnd::DetailUnreadable;
        }
        if (visit(path)) break;
        ++index;
    }
    platform.CloseInterfaceList(list);
    return WalkEnd::Finished;
}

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

// Waits within the bound for one issued report operation to end; true when it did.
// When it did not, `failTrace` goes to the debugger output first, and then the
// operation is cancelled and its end awaited before returning.
bool AwaitIo(hid::Platform& platform, hid::PendingIo& io, const char* failTrace) {
    if (io.Wait(kReportTimeoutMs) == hid::WaitResult::Completed) return true;
    platform.DebugOutput(failTrace);
    io.Cancel();
    return false;
}

}  // namespace

ReaderKind FindReader() {
    hid::Platform& platform = hid::ActivePlatform();
    ReaderKind result = READER_NONE;
    const WalkEnd end = WalkInterfaces(platform, [&](const std::string& path) {
        hid::Handle handle = platform.Open(path, hid::OpenMode::ReadWriteBounded);
        if (handle == hid::kInvalidHandle) handle = platform.Open(path, hid::OpenMode::QueryOnly);
        if (handle == hid::kInvalidHandle) return false;
        std::uint16_t vendorId = 0, productId = 0;
        const bool haveIds = platform.GetIds(handle, vendorId, productId);
        platform.Close(handle);
        if (!haveIds) return false;
        result = MatchRow(vendorId, productId, [](ReaderKind) { return true; });
        return result > READER_NONE;
    });
    return end == WalkEnd::Finished ? result : READER_NONE;
}

ReaderHandle OpenReader() {
    const ReaderKind kind = g_nReaderKind;
    if (kind != READER_FEATURE && kind != READER_REPORT) return hid::kInvalidHandle;
    g_nSessionKind = kind;

    hid::Platform& platform = hid::ActivePlatform();
    const hid::OpenMode mode =
        kind == READER_FEATURE ? hid::OpenMode::QueryOnly : hid::OpenMode::ReadWriteBounded;
    ReaderHandle found = hid::kInvalidHandle;
    WalkInterfaces(platform, [&](const std::string& path) {
        const hid::Handle handle = platform.Open(path, mode);
        if (handle == hid::kInvalidHandle) return false;
        std::uint16_t vendorId = 0, productId = 0;
        if (platform.GetIds(handle, vendorId, productId) &&
            MatchRow(vendorId, productId, [&](ReaderKind rowKind) { return rowKind == kind; }) != READER_NONE) {
            found = handle;
            return true;
        }
        platform.Close(handle);
        return false;
    });
    if (found == hid::kInvalidHandle || kind == READER_FEATURE) return found;

    g_nInReportLen = 0;
    g_nOutReportLen = 0;
    std::uint16_t inputLength = 0, outputLength = 0;
    if (platform.GetReportLengths(found, inputLength, outputLength)) {
        g_nInReportLen = inputLength;
        g_nOutReportLen = outputLength;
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
    char trace[96];
    std::snprintf(trace, sizeof trace, "handle:%d,err:%u,outlen:%d,inlen:%d", static_cast<int>(handle),
                  static_cast<unsigned>(platform.GetLastError()), g_nOutReportLen, g_nInReportLen);
    platform.DebugOutput(trace);

    if (!AwaitIo(platform, *io, "write fail")) return false;
    std::size_t written = 0;
    // A write counts only when it completed successfully with the whole report.
    const bool ok = io->Succeeded(written) && written == report.size();
    platform.DebugOutput(ok ? "write success" : "write fail");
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
    platform.DebugOutput(ok ? "read success" : "read fail");
    if (ok && answer != nullptr) std::copy_n(report.begin(), std::min(received, report.size()), answer);
    return ok;
}

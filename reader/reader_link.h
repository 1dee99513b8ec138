// The reader link: finding a supported reader, opening it for one operation and
// exchanging reports with it. Plain functions over process-wide state; results are
// return values only and nothing throws.
#pragma once

#include <cstdint>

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

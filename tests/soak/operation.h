// What the soaks share: one whole operation as the form runs it (find the reader,
// open it, send a configuration, read an answer on the report path, close it),
// which a soak may interrupt between the steps (to unplug the reader, say), and
// the process's resident memory.
#pragma once

#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>

#include "protocol/reader_config.h"
#include "reader/reader_link.h"

namespace soak {

enum Outcome { kSent, kAcknowledged, kNoReader, kOpenFailed, kSendFailed, kReadFailed, kOutcomeCount };
inline constexpr const char* kOutcomeNames[kOutcomeCount] = {"sent",        "acknowledged", "no reader",
                                                             "open failed", "send failed",  "read failed"};

using OutcomeCounts = std::array<int, kOutcomeCount>;

// "sent 3, read failed 1": the outcomes that occurred, with their counts.
inline std::string Summary(const OutcomeCounts& counts) {
    std::string summary;
    for (int o = 0; o < kOutcomeCount; ++o)
        if (counts[o] > 0)
            summary += (summary.empty() ? "" : ", ") + std::string(kOutcomeNames[o]) + " " + std::to_string(counts[o]);
    return summary;
}

struct Interruptions {
    std::function<void()> beforeOpen, beforeSend, beforeRead;
};

inline Outcome RunOperation(const ReaderConfig& config, const Interruptions& at = {}) {
    g_nReaderKind = FindReader();
    if (g_nReaderKind == READER_NONE) return kNoReader;
    if (at.beforeOpen) at.beforeOpen();
    const ReaderHandle handle = OpenReader();
    if (handle == hid::kInvalidHandle) return kOpenFailed;
    if (at.beforeSend) at.beforeSend();
    const std::uint8_t sent = SendConfig(handle, config);
    Outcome outcome = sent == kSendDone ? kSent : sent == kSendAcknowledged ? kAcknowledged : kSendFailed;
    if (outcome == kSent && g_nSessionKind == READER_REPORT) {
        if (at.beforeRead) at.beforeRead();
        if (!ReadReport(handle, nullptr)) outcome = kReadFailed;
    }
    CloseReader(handle);
    return outcome;
}

inline double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace soak

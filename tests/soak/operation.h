// One whole operation as the form runs it, shared by the soaks: find the reader,
// open it, send a configuration, read an answer on the report path, close it. A
// soak may interrupt it between the steps (to unplug the reader, say).
#pragma once

#include <functional>

#include "protocol/reader_config.h"
#include "reader/reader_link.h"

namespace soak {

enum Outcome { kSent, kAcknowledged, kNoReader, kOpenFailed, kSendFailed, kReadFailed, kOutcomeCount };
inline constexpr const char* kOutcomeNames[kOutcomeCount] = {"sent",        "acknowledged", "no reader",
                                                             "open failed", "send failed",  "read failed"};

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

}  // namespace soak

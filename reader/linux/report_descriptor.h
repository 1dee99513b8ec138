// Report lengths from a HID report descriptor, counted the way the Windows HID
// class counts them (HidP_GetCaps): for each report type the longest report in
// bytes, rounded up to whole bytes, plus one byte for the report id, which is
// counted even when the device numbers no reports. A type without reports has
// length 0. And whether the device is a keyboard: one of its top-level
// application collections has the usage of a keyboard (usage page 1, usage 6).
//
// The descriptor comes from a device and is not trusted: the parser never reads
// past its end, always advances, and rejects anything malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "reader/hid_platform.h"

namespace hid {

// Where a keyboard's input report carries its keys: the report's id (0 when the
// device numbers no reports), the eight modifier bits (usages E0 to E7 of usage
// page 7, one bit each) when it has them, and the array of the keys held down
// (usage page 7, eight bits a field). Bit positions count from the first bit after
// the report id byte.
struct KeyboardLayout {
    std::uint8_t reportId = 0;
    bool hasModifiers = false;
    std::uint32_t modifiersBit = 0;
    std::uint32_t keysBit = 0;
    std::uint32_t keyCount = 0;  // 0: the descriptor declares no key array
};

struct ReportLengths {
    std::uint16_t input = 0;
    std::uint16_t output = 0;
    std::uint16_t feature = 0;
    bool numbered = false;  // the reports carry report ids
    bool keyboard = false;  // a top-level application collection is a keyboard
    // The first keyboard collection's input report; keyCount 0 when it has none.
    KeyboardLayout keyboardLayout;
};

// The lengths of the reports `descriptor` declares, or nothing when it is malformed:
// an item cut off by the end; a reserved item type; an unknown main item; no
// collection at all, an Input, Output or Feature item outside any collection, an
// End Collection without its Collection, or a Collection left open; a Pop
// without a Push, or Pushes nested deeper than kMaxGlobalStackDepth; report id 0
// or above 255; reports with ids mixed with reports without; or a report longer
// than a 16-bit length can state.
std::optional<ReportLengths> ParseReportLengths(std::span<const std::uint8_t> descriptor);

inline constexpr int kMaxGlobalStackDepth = 16;

// The keys that `report`, an input report as read with its report id in byte 0
// (0x00 when the device numbers no reports), says are held; nothing when it is no
// report of `layout`, is too short for it, or says the keyboard cannot tell
// (every key field ErrorRollOver: too many keys at once).
std::optional<KeyState> DecodeKeyboardReport(const KeyboardLayout& layout, std::span<const std::uint8_t> report);

}  // namespace hid

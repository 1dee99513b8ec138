#include "reader/linux/report_descriptor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <vector>

namespace hid {
namespace {

// Item types (bits 2-3 of the prefix).
constexpr unsigned kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2;
constexpr std::uint8_t kLongItemPrefix = 0xFE;

// Main item tags.
constexpr unsigned kMainInput = 0x8, kMainOutput = 0x9, kMainCollection = 0xA, kMainFeature = 0xB,
                   kMainEndCollection = 0xC;
// Global item tags the lengths and the keyboard depend on.
constexpr unsigned kGlobalUsagePage = 0x0, kGlobalReportSize = 0x7, kGlobalReportId = 0x8,
                   kGlobalReportCount = 0x9, kGlobalPush = 0xA, kGlobalPop = 0xB;
// The local Usage item, and what the usage of a keyboard's application collection is:
// usage page 1 (generic desktop) in the high half, usage 6 in the low one.
constexpr unsigned kLocalUsage = 0x0, kLocalUsageMinimum = 0x1;
constexpr std::uint32_t kCollectionApplication = 0x01;
constexpr std::uint32_t kKeyboardUsage = 0x00010006;

// A keyboard's keys: usage page 7; its modifiers are usages E0 to E7.
constexpr std::uint32_t kKeyboardPage = 0x07;
constexpr std::uint32_t kFirstModifierUsage = 0xE0;
constexpr std::uint32_t kDataVariable = 0x02, kDataConstant = 0x01;  // bits of an Input item's data
constexpr std::uint8_t kErrorRollOver = 0x01;

enum ReportType { kInput, kOutput, kFeature, kReportTypeCount };

struct GlobalState {
    std::uint32_t reportSize = 0;   // bits per field
    std::uint32_t reportCount = 0;  // fields per item
    std::uint32_t reportId = 0;     // 0 while the descriptor has named none
    std::uint32_t usagePage = 0;
};

// The first Usage item since the last main item, which names a collection's usage:
// a 4-byte item carries its usage page, a shorter one takes the usage page in effect
// at the main item.
struct LocalUsage {
    bool present = false;
    bool extended = false;
    std::uint32_t value = 0;
};

// The usage page and usage id of `usage` with the usage page `page` in effect.
std::uint32_t FullUsage(const LocalUsage& usage, std::uint32_t page) {
    return usage.extended ? usage.value : (page & 0xFFFF) << 16 | (usage.value & 0xFFFF);
}

// The largest report, report id byte included, that a 16-bit length can state.
constexpr std::uint64_t kMaxReportBits = (0xFFFFull - 1) * 8;

}  // namespace

std::optional<ReportLengths> ParseReportLengths(std::span<const std::uint8_t> descriptor) {
    GlobalState global;
    std::vector<GlobalState> stack;
    LocalUsage usage;
    std::uint32_t usageMinimum = 0;
    bool usageMinimumGiven = false;
    int openCollections = 0;
    int keyboardDepth = 0;  // the depth of the keyboard collection we are in; 0 outside it
    std::optional<KeyboardLayout> keyLayout;
    bool keyLayoutDone = false;  // the first keyboard collection has ended
    bool anyCollection = false;
    bool keyboard = false;
    bool unnumberedReports = false, numberedReports = false;
    // Bits declared so far per report type and report id.
    std::array<std::map<std::uint32_t, std::uint64_t>, kReportTypeCount> bits;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long item: prefix, data size, tag, data. No long item tag is defined; skip it.
            if (descriptor.size() - pos < 3) return std::nullopt;
            const std::size_t dataSize = descriptor[pos + 1];
            if (descriptor.size() - pos - 3 < dataSize) return std::nullopt;
            pos += 3 + dataSize;
            continue;
        }

        static constexpr std::size_t kDataSizes[4] = {0, 1, 2, 4};
        const std::size_t dataSize = kDataSizes[prefix & 0x3];
        const unsigned type = (prefix >> 2) & 0x3;
        const unsigned tag = prefix >> 4;
        if (descriptor.size() - pos - 1 < dataSize) return std::nullopt;
        std::uint32_t value = 0;  // little-endian, unsigned
        for (std::size_t i = 0; i < dataSize; ++i)
            value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
        pos += 1 + dataSize;

        if (type == kTypeMain) {
            ReportType reportType = kReportTypeCount;
            switch (tag) {
                case kMainInput: reportType = kInput; break;
                case kMainOutput: reportType = kOutput; break;
                case kMainFeature: reportType = kFeature; break;
                case kMainCollection:
                    if (openCollections == 0 && value == kCollectionApplication && usage.present &&
                        FullUsage(usage, global.usagePage) == kKeyboardUsage) {
                        keyboard = true;
                        if (!keyLayoutDone) keyboardDepth = 1;
                    }
                    ++openCollections;
                    anyCollection = true;
                    break;
                case kMainEndCollection:
                    if (openCollections == 0) return std::nullopt;
                    --openCollections;
                    if (keyboardDepth != 0 && openCollections == 0) {
                        keyboardDepth = 0;
                        keyLayoutDone = true;
                    }
                    break;
                default: return std::nullopt;
            }
            if (reportType != kReportTypeCount) {
                if (openCollections == 0) return std::nullopt;  // data outside any collection
                (global.reportId == 0 ? unnumberedReports : numberedReports) = true;
                std::uint64_t& total = bits[reportType][global.reportId];
                if (reportType == kInput && keyboardDepth != 0 && global.usagePage == kKeyboardPage &&
                    (value & kDataConstant) == 0) {
                    // The modifiers and the key array of the first keyboard collection, in one report.
                    KeyboardLayout& layout = keyLayout ? *keyLayout : keyLayout.emplace();
                    const bool sameReport =
                        layout.reportId == global.reportId || (!layout.hasModifiers && layout.keyCount == 0);
                    if (sameReport && (value & kDataVariable) != 0 && global.reportSize == 1 &&
                        global.reportCount == 8 && usageMinimumGiven && usageMinimum == kFirstModifierUsage &&
                        !layout.hasModifiers) {
                        layout.reportId = static_cast<std::uint8_t>(global.reportId);
                        layout.hasModifiers = true;
                        layout.modifiersBit = static_cast<std::uint32_t>(total);
                    } else if (sameReport && (value & kDataVariable) == 0 && global.reportSize == 8 &&
                               global.reportCount > 0 && layout.keyCount == 0) {
                        layout.reportId = static_cast<std::uint8_t>(global.reportId);
                        layout.keysBit = static_cast<std::uint32_t>(total);
                        layout.keyCount = global.reportCount;
                    }
                }
                total += static_cast<std::uint64_t>(global.reportSize) * global.reportCount;
                if (total > kMaxReportBits) return std::nullopt;
            }
            usage = LocalUsage{};  // local items end with their main item
            usageMinimumGiven = false;
        } else if (type == kTypeGlobal) {
            switch (tag) {
                case kGlobalUsagePage: global.usagePage = value; break;
                case kGlobalReportSize: global.reportSize = value; break;
                case kGlobalReportCount: global.reportCount = value; break;
                case kGlobalReportId:
                    if (value == 0 || value > 0xFF) return std::nullopt;
                    global.reportId = value;
                    break;
                case kGlobalPush:
                    if (stack.size() == kMaxGlobalStackDepth) return std::nullopt;
                    stack.push_back(global);
                    break;
                case kGlobalPop:
                    if (stack.empty()) return std::nullopt;
                    global = stack.back();
                    stack.pop_back();
                    break;
                default: break;  // logical and physical ranges, units
            }
        } else if (type != kTypeLocal) {
            return std::nullopt;  // reserved item type
        } else if (tag == kLocalUsage && !usage.present) {
            usage = LocalUsage{true, dataSize == 4, value};
        } else if (tag == kLocalUsageMinimum) {
            usageMinimum = dataSize == 4 ? value & 0xFFFF : value;
            usageMinimumGiven = true;
        }
    }
    if (!anyCollection || openCollections != 0 || (unnumberedReports && numberedReports)) return std::nullopt;

    auto longest = [&](ReportType reportType) -> std::uint16_t {
        std::uint64_t most = 0;
        bool any = false;
        for (const auto& [id, total] : bits[reportType]) {
            any = true;
            if (total > most) most = total;
        }
        return any ? static_cast<std::uint16_t>((most + 7) / 8 + 1) : 0;
    };
    return ReportLengths{longest(kInput), longest(kOutput), longest(kFeature), numberedReports, keyboard,
                         keyLayout.value_or(KeyboardLayout{})};
}

std::optional<KeyState> DecodeKeyboardReport(const KeyboardLayout& layout, std::span<const std::uint8_t> report) {
    if (layout.keyCount == 0 || report.empty() || report[0] != layout.reportId) return std::nullopt;
    const std::span<const std::uint8_t> data = report.subspan(1);
    const std::uint64_t end = std::max<std::uint64_t>(layout.hasModifiers ? layout.modifiersBit + 8 : 0,
                                                      layout.keysBit + 8ull * layout.keyCount);
    if (end > 8ull * data.size()) return std::nullopt;
    // A field of eight bits at any bit position.
    const auto byteAt = [&](std::uint64_t bit) {
        const std::size_t at = static_cast<std::size_t>(bit / 8);
        const unsigned shift = static_cast<unsigned>(bit % 8);
        const unsigned low = data[at] >> shift;
        const unsigned high = shift == 0 || at + 1 >= data.size() ? 0 : data[at + 1] << (8 - shift);
        return static_cast<std::uint8_t>(low | high);
    };
    KeyState state;
    if (layout.hasModifiers) state.modifiers = byteAt(layout.modifiersBit);
    bool rolledOver = true;
    for (std::uint32_t i = 0; i < layout.keyCount; ++i) {
        const std::uint8_t key = byteAt(layout.keysBit + 8ull * i);
        if (key != kErrorRollOver) rolledOver = false;
        // 0 is no key; 1 to 3 are the keyboard's error codes, no key either.
        if (key > 3) state.keys.push_back(key);
    }
    if (rolledOver) return std::nullopt;
    return state;
}

}  // namespace hid

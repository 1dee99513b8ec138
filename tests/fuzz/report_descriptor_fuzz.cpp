// Fuzzes the report-descriptor parser against a reference model of the report
// lengths, written separately from the HID rules: the descriptor is first cut into
// items, then the items are folded into per-report bit counts. Any disagreement
// (accepted or rejected, a length, or whether it is a keyboard) ends the run, so
// the fuzzer finds wrong answers as well as crashes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "reader/linux/report_descriptor.h"

namespace {

struct Item {
    unsigned type;  // 0 main, 1 global, 2 local, 3 reserved; long items are left out
    unsigned tag;
    std::uint32_t data;
    std::size_t size;  // bytes of data
};

// Cuts the descriptor into short items. A long item (prefix 0xFE, its data size in
// the next byte, then its tag) carries nothing the lengths depend on.
std::optional<std::vector<Item>> Items(std::span<const std::uint8_t> bytes) {
    std::vector<Item> items;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned prefix = bytes[at];
        if (prefix == 0xFE) {
            if (at + 2 >= bytes.size()) return std::nullopt;
            const std::size_t next = at + 3 + bytes[at + 1];
            if (next > bytes.size()) return std::nullopt;
            at = next;
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > bytes.size()) return std::nullopt;
        std::uint32_t data = 0;
        for (std::size_t i = size; i > 0; --i) data = (data << 8) | bytes[at + i];
        items.push_back({(prefix >> 2) & 3, prefix >> 4, data, size});
        at += 1 + size;
    }
    return items;
}

struct Globals {
    std::uint64_t size = 0, count = 0;
    unsigned id = 0;
    std::uint32_t page = 0;
};

// Folds the items into the lengths, each report's bits summed per type and id.
std::optional<hid::ReportLengths> Model(std::span<const std::uint8_t> bytes) {
    const auto items = Items(bytes);
    if (!items) return std::nullopt;
    // Bits per [type][report id]; a report exists once a data item has named it.
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;
    std::uint64_t bits[3][256] = {};
    bool exists[3][256] = {};
    Globals globals;
    std::vector<Globals> pushed;
    int depth = 0;
    bool collections = false;
    // The first usage since the last main item, page and id; and whether a
    // top-level application collection was a keyboard's (page 1, usage 6).
    std::optional<Item> usage;
    bool keyboard = false;
    for (const Item& item : *items) {
        if (item.type == 3) return std::nullopt;
        if (item.type == 2) {
            if (item.tag == 0 && !usage) usage = item;
            continue;
        }
        if (item.type == 1) {
            if (item.tag == 0) globals.page = item.data;
            else if (item.tag == 7) globals.size = item.data;
            else if (item.tag == 9) globals.count = item.data;
            else if (item.tag == 8) {
                if (item.data < 1 || item.data > 255) return std::nullopt;
                globals.id = item.data;
            } else if (item.tag == 10) {
                if (pushed.size() >= hid::kMaxGlobalStackDepth) return std::nullopt;
                pushed.push_back(globals);
            } else if (item.tag == 11) {
                if (pushed.empty()) return std::nullopt;
                globals = pushed.back();
                pushed.pop_back();
            }
            continue;
        }
        const std::optional<Item> named = usage;
        usage.reset();
        if (item.tag == 10) {
            if (depth == 0 && item.data == 1 && named) {
                const std::uint32_t page = named->size == 4 ? named->data >> 16 : globals.page & 0xFFFF;
                const std::uint32_t id = named->data & 0xFFFF;
                if (page == 1 && id == 6) keyboard = true;
            }
            ++depth;
            collections = true;
        } else if (item.tag == 12) {
            if (--depth < 0) return std::nullopt;
        } else if (item.tag == 8 || item.tag == 9 || item.tag == 11) {
            if (depth == 0) return std::nullopt;
            const int type = item.tag == 8 ? 0 : item.tag == 9 ? 1 : 2;
            exists[type][globals.id] = true;
            std::uint64_t& sum = bits[type][globals.id];
            const std::uint64_t added = globals.size * globals.count;  // below 2^64
            sum = added >= kSaturated - sum ? kSaturated : sum + added;
        } else {
            return std::nullopt;
        }
    }
    if (!collections || depth != 0) return std::nullopt;

    bool numbered = false, unnumbered = false;
    std::uint16_t lengths[3] = {};
    for (int type = 0; type < 3; ++type) {
        for (int id = 0; id < 256; ++id) {
            if (!exists[type][id]) continue;
            (id == 0 ? unnumbered : numbered) = true;
            // Whole bytes, and one for the report id.
            const std::uint64_t length = (bits[type][id] + 7) / 8 + 1;
            if (length > 0xFFFF) return std::nullopt;
            if (length > lengths[type]) lengths[type] = static_cast<std::uint16_t>(length);
        }
    }
    if (numbered && unnumbered) return std::nullopt;
    return hid::ReportLengths{lengths[0], lengths[1], lengths[2], numbered, keyboard, {}};
}

void Disagree(const char* what, unsigned parser, unsigned model) {
    std::fprintf(stderr, "report descriptor: the parser and the model disagree on %s: parser %u, model %u\n", what,
                 parser, model);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> descriptor(data, size);
    const auto parsed = hid::ParseReportLengths(descriptor);
    const auto expected = Model(descriptor);
    if (parsed.has_value() != expected.has_value()) Disagree("acceptance", parsed.has_value(), expected.has_value());
    if (!parsed) return 0;
    if (parsed->input != expected->input) Disagree("the input length", parsed->input, expected->input);
    if (parsed->output != expected->output) Disagree("the output length", parsed->output, expected->output);
    if (parsed->feature != expected->feature) Disagree("the feature length", parsed->feature, expected->feature);
    if (parsed->numbered != expected->numbered) Disagree("numbering", parsed->numbered, expected->numbered);
    if (parsed->keyboard != expected->keyboard) Disagree("the keyboard", parsed->keyboard, expected->keyboard);
    // The key report's layout, which the model leaves out, is used on a report of
    // the declared input length: the sanitizers see any read beyond it.
    if (const hid::KeyboardLayout& layout = parsed->keyboardLayout; layout.keyCount != 0) {
        std::vector<std::uint8_t> report(parsed->input);
        if (!report.empty()) report[0] = layout.reportId;
        hid::DecodeKeyboardReport(layout, report);
    }
    return 0;
}

/*
 * Turns what a command finds and does into text or JSON, behind the one Reporter interface;
 * MakeReporter picks which. The text form writes its lines as the calls come. The JSON form
 * gathers a document and writes it in Finish, so Finish has to be the last call and be made once;
 * in line mode each reader's result is written at once instead of being gathered. It also drives a
 * text reporter aimed at the messages, which shows the tables and results but no card texts.
 * HistoryLine makes the record that is kept of a configuration, and HistoryEntry shows such a
 * record again.
 */
#include "app/readerctl/report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/readerctl/settings.h"

namespace readerctl {
namespace {

using Json = nlohmann::ordered_json;

// A feature reader has one length to show, any other kind two. Lengths that are not known give
// "-", so that no number is shown which the system did not tell.
std::string Lengths(const Reader& reader) {
    if (!LengthsKnown(reader)) return "-";
    if (reader.kind == READER_FEATURE) return "feature " + std::to_string(reader.featureLength);
    return "input " + std::to_string(reader.inputLength) + ", output " + std::to_string(reader.outputLength);
}

// An interface's reports, in words.
std::string Lengths(const ReaderInterface& i) {
    if (!i.reportsKnown) return "reports not told";
    return "input " + std::to_string(i.inputLength) + ", output " + std::to_string(i.outputLength) + ", feature " +
           std::to_string(i.featureLength);
}

// Whether the system told the ids of a skipped interface (0:0 when it did not).
bool IdsKnown(const SkippedInterface& skipped) { return skipped.vendorId != 0 || skipped.productId != 0; }

using ReaderText = std::string Reader::*;

// A line of cells, each but the last padded to its width and followed by a space.
using Cells = std::vector<std::pair<std::string, std::size_t>>;
std::string Line(const Cells& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& [text, width] = cells[i];
        line += text;
        // A width is a minimum: "abc" in 5 gets two blanks and the separating one, while a longer
        // text is kept whole and pushes the rest to the right. The comparison is needed because
        // the sizes are unsigned: 24 - 30 would wrap to a huge count. The last cell gets no
        // blanks, so lines do not end in spaces.
        if (i + 1 < cells.size()) line += std::string(text.size() < width ? width - text.size() : 0, ' ') + ' ';
    }
    return line + '\n';
}

// Two lower-case digits a byte, with a space between bytes: 0x05 and 0xA0 give "05 a0", and no
// bytes give an empty string. The high half of the byte comes first.
std::string HexBytes(const hid::sim::Report& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

const char* ExchangeName(hid::sim::Exchange::Type type) {
    switch (type) {
        case hid::sim::Exchange::FeatureReport: return "feature-report";
        case hid::sim::Exchange::FeatureRequest: return "feature-request";
        // Leaves the switch for the return below, which also serves a value outside the
        // enumeration, so that a name comes back in any case.
        case hid::sim::Exchange::OutputReport: break;
    }
    return "output-report";
}

}  // namespace

// Paths and serials come from outside the program and may hold line breaks or escape sequences
// that would split a line or steer the terminal. Control characters and bytes that are not UTF-8
// come out as \x1b and the like, other characters unchanged. A backslash is not escaped, so the
// result is for reading and cannot be turned back into the original.
std::string Printable(const std::string& text) {
    std::string shown;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        // The first byte of a UTF-8 character tells its length. 0x80 to 0xBF only continue a
        // character, 0xC0 and 0xC1 could only begin an overlong form, and from 0xF5 on the value
        // would lie beyond U+10FFFF.
        const unsigned char lead = byte(i);
        // The length of the character that begins here; 0 for a byte no character begins with.
        const std::size_t length = lead < 0x80                  ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        // The length is checked against the end of the text before any following byte is read.
        // With only E2 82 left of a three-byte character, 3 > 2 makes it not whole, and the two
        // bytes are escaped one after the other.
        bool whole = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) whole = (byte(i + k) & 0xC0) == 0x80;
        // C2 80 to C2 9F are the control characters U+0080 to U+009F, which some terminals obey as
        // they do those below 0x20. Testing `whole` first makes sure that byte i + 1 exists.
        const bool control = lead < 0x20 || lead == 0x7F || (whole && lead == 0xC2 && byte(i + 1) < 0xA0);
        if (whole && !control) {
            shown.append(text, i, length);
            i += length;
            continue;
        }
        // A whole control character is escaped with all its bytes, so C2 9B gives \xc2\x9b. Of a
        // broken one only the first byte is taken, and the search starts again at the next, so
        // that a good character right after it is not swallowed.
        for (std::size_t k = 0; k < (whole ? length : 1); ++k) {
            // Room for the backslash, the x, two digits and the closing zero. Two digits are
            // enough because `byte` gives an unsigned char; a negative char would print as ffffff
            // and more.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte(i + k));
            shown += escaped;
        }
        i += whole ? length : 1;
    }
    return shown;
}

std::string ExchangeLine(const hid::sim::Exchange& step) {
    return ExchangeName(step.type) + std::string("  ") + HexBytes(step.bytes);
}

namespace {

// Text: the tables, a line per reader and the summary line on `out`.
class TextReporter : public Reporter {
public:
    // `cards`: whether what the cards typed is shown (not where the text goes to the
    // messages).
    TextReporter(std::ostream& out, std::ostream& messages, bool verbose, bool cards = true, bool priorities = false)
        : Reporter(messages, priorities), m_out(out), m_verbose(verbose), m_cards(cards) {}

    // Written as it comes, with no line break added: the text must bring its own. The key serves
    // the JSON document alone.
    void Notice(const char*, const std::string& text) override { m_messages << text; }
    void Record(const char*, const std::string&) override {}
    // Nothing to show here: the text form lists readers through ReaderTable. A command that only
    // wants them in the JSON document, as Read does, calls this one and prints no table.
    void Readers(const ReaderListing&) override {}

    // The keyboard, serial and port columns are there when a reader has one.
    void ReaderTable(const ReaderListing& listing) override {
        const auto any = [&](ReaderText field) {
            // The type needs its leading colons: inside this class, Reader alone is the method of
            // that name.
            return std::any_of(listing.readers.begin(), listing.readers.end(),
                               [&](const ::Reader& r) { return !(r.*field).empty(); });
        };
        const bool keyboards = any(&::Reader::keyboardPath), serials = any(&::Reader::serial),
                   ports = any(&::Reader::port);
        // The header and the readers go through the same lambda, so their columns cannot get out
        // of step. It takes the cells by value because it adds the optional ones to its own copy.
        // Where no reader has a keyboard, serial or port, ACCESS is the last cell.
        const auto row = [&](Cells cells, const std::string& keyboard, const std::string& serial,
                             const std::string& port) {
            const auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : Printable(text); };
            if (keyboards) cells.emplace_back(shown(keyboard), 24);
            if (serials) cells.emplace_back(shown(serial), 16);
            if (ports) cells.emplace_back(shown(port), 0);
            return Line(cells);
        };
        if (!listing.readers.empty()) {
            m_out << row({{"PATH", 24}, {"ID", 10}, {"KIND", 8}, {"REPORTS", 22}, {"ACCESS", 8}}, "KEYBOARD",
                         "SERIAL", "PORT");
            for (const ::Reader& reader : listing.readers) {
                m_out << row({{Printable(reader.path), 24}, {Ids(reader), 10}, {KindName(reader.kind), 8},
                              {Lengths(reader), 22}, {AccessName(reader.access), 8}},
                             reader.keyboardPath, reader.serial, reader.port);
                if (!m_verbose) continue;
                for (const ReaderInterface& i : reader.interfaces)
                    m_out << "    interface " << Printable(i.path) << ": " << (i.keyboard ? "keyboard, " : "")
                          << (reader.configurable && i.path == reader.path ? "takes the configuration, " : "")
                          << Lengths(i) << '\n';
            }
        }
        if (m_verbose && !listing.skipped.empty()) {
            m_out << Line({{"SKIPPED", 24}, {"ID", 0}});
            for (const SkippedInterface& skipped : listing.skipped)
                m_out << Line({{Printable(skipped.path), 24},
                               {IdsKnown(skipped) ? Ids(skipped.vendorId, skipped.productId) : "not told", 0}});
        }
        m_out << listing.readers.size() << " supported reader" << (listing.readers.size() == 1 ? "" : "s") << ", "
              << listing.skipped.size() << " other HID interface" << (listing.skipped.size() == 1 ? "" : "s")
              << " skipped\n";
    }

    void FormatTable(const std::vector<FormatRow>& formats) override {
        char line[120];
        std::snprintf(line, sizeof line, "%-5s %-20s %s\n", "CODE", "NAME", "READERS");
        m_out << line;
        for (const FormatRow& format : formats) {
            std::string kinds;
            for (const std::string& kind : format.kinds) kinds += (kinds.empty() ? "" : ", ") + kind;
            std::snprintf(line, sizeof line, "%-5d %-20s %s\n", format.code, format.name.c_str(), kinds.c_str());
            m_out << line;
        }
    }

    // A reader configured is information, one that failed a warning.
    void Reader(const ReaderResult& result) override {
        // Made once and put before each line of this result, the indented ones too, because the
        // journal takes the priority from each line on its own.
        const std::string priority = Priority(Succeeded(result.result) ? kInformation : kWarning);
        m_out << priority;
        if (!result.when.empty()) m_out << result.when << "  ";
        m_out << Printable(result.reader.path) << "  " << KindName(result.reader.kind) << "  "
              << ResultWords(result.result);
        // Which reader it was, where the system tells: a path names an interface
        // only until the reader is plugged in again.
        if (!result.reader.serial.empty()) m_out << "  serial " << Printable(result.reader.serial);
        if (!result.reader.port.empty()) m_out << "  port " << Printable(result.reader.port);
        m_out << '\n';
        if (!result.leftOut.empty()) {
            std::string names;
            for (const std::string& name : result.leftOut) names += (names.empty() ? "" : ", ") + name;
            // The words follow the number left out: one name gives "no such setting", two or more
            // give "none of them".
            m_out << priority << "    left out: " << names << " (a " << KindName(result.reader.kind) << " reader has "
                  << (result.leftOut.size() == 1 ? "no such setting" : "none of them") << ")\n";
        }
        for (const hid::sim::Exchange& step : result.reports)
            m_out << priority << "    " << ExchangeLine(step) << '\n';
        // What the test card typed, and beside a mismatch, what it should have.
        if (result.typed && m_cards) m_out << priority << "    typed     " << CardWords(*result.typed) << '\n';
        if (result.expected && result.result == Result::Mismatch && m_cards)
            m_out << priority << "    expected  " << CardWords(*result.expected) << '\n';
        // A watch is read as it goes, through a pipe as well as on a terminal.
        m_out << std::flush;
    }

    void Card(const ::Reader& reader, const readerctl::Card& card) override {
        m_out << Printable(reader.path) << "  " << CardWords(card) << '\n' << std::flush;
    }

    // The time, the command, the reader, its result and what it was sent.
    void HistoryEntry(const std::string& line) override {
        // parse throws on a line that is not JSON, and nothing here catches it; the caller must
        // pass a whole record as HistoryLine makes it.
        const Json entry = Json::parse(line);
        // The entry is const, and operator[] on a const object requires the key to exist.
        // HistoryLine therefore writes its keys in any case, with null where there is no value,
        // and null becomes an empty text here. A key read here has to be one that it writes.
        const auto text = [&](const char* key) { return entry[key].is_string() ? entry[key].get<std::string>() : ""; };
        m_out << text("time") << "  " << text("command") << "  " << text("path") << "  " << text("vendorId") << ':'
              << text("productId") << "  " << text("kind") << "  " << text("result");
        if (!text("serial").empty()) m_out << "  serial " << text("serial");
        if (!text("port").empty()) m_out << "  port " << text("port");
        m_out << '\n';
        // The settings are null when the result holds none that were sent; the line is then left
        // out.
        if (entry["settings"].is_object()) {
            std::string sent;
            // Shows true as "on" and false as "off", a string without its JSON quotes, and a
            // number as dump writes it, so 4 stays "4".
            for (const auto& [name, value] : entry["settings"].items())
                sent += (sent.empty() ? "" : ", ") + name + " " +
                        (value.is_boolean() ? std::string(value.get<bool>() ? "on" : "off")
                         : value.is_string() ? value.get<std::string>()
                                             : value.dump());
            m_out << "    sent " << sent << '\n';
        }
        if (entry["leftOut"].is_array() && !entry["leftOut"].empty()) {
            std::string names;
            for (const Json& name : entry["leftOut"]) names += (names.empty() ? "" : ", ") + name.get<std::string>();
            m_out << "    left out: " << names << '\n';
        }
    }

    void Summary(long succeeded, long failed) override {
        m_out << succeeded << " succeeded, " << failed << " failed\n";
    }

    // The text has gone out call by call, so nothing is left to write and the code passes through.
    int Finish(int code) override { return code; }

private:
    std::ostream& m_out;
    const bool m_verbose;
    const bool m_cards;
};

// The version of the documents' form (docs/readerctl.schema.json): raised when a
// key is taken away or changes its meaning or type, not when one is added.
constexpr int kSchemaVersion = 1;

Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json ReaderJson(const Reader& reader) {
    // Ids gives four digits, a separator and four digits: "1a2b:3c4d" is cut into "1a2b" from
    // position 0 and "3c4d" from position 5. A change to that form would break the cuts here, in
    // ResultJson, in Readers and in HistoryLine.
    Json entry = {{"path", reader.path}, {"vendorId", Ids(reader).substr(0, 4)},
                  {"productId", Ids(reader).substr(5)}, {"kind", KindName(reader.kind)}};
    const bool known = LengthsKnown(reader);
    // A length not known is null under its usual key, so the shape of the object depends on the
    // reader's kind and not on whether it was opened.
    const auto length = [&](std::int32_t bytes) { return known ? Json(bytes) : Json(); };
    if (reader.kind == READER_FEATURE)
        entry["reportLengths"] = {{"feature", length(reader.featureLength)}};
    else
        entry["reportLengths"] = {{"input", length(reader.inputLength)}, {"output", length(reader.outputLength)}};
    entry["access"] = AccessName(reader.access);
    // Why the system refused to open it, in the same words on every platform.
    Json error;
    // A reader that opened but proved unusable has error 0: its access tells that, and the error
    // stays null. One whose access was not checked gets none either.
    if (reader.access != ReaderAccess::Granted && reader.access != ReaderAccess::Unchecked && reader.error != 0)
        error = {{"code", OpenErrorWord(reader.error)}, {"message", OpenErrorWords(reader.error)}};
    entry["error"] = error;
    entry["configurable"] = reader.configurable;
    entry["keyboard"] = TextOrNull(reader.keyboardPath);
    entry["serial"] = TextOrNull(reader.serial);
    entry["port"] = TextOrNull(reader.port);
    Json interfaces = Json::array();
    for (const ReaderInterface& i : reader.interfaces) {
        Json lengths;
        if (i.reportsKnown)
            lengths = {{"input", i.inputLength}, {"output", i.outputLength}, {"feature", i.featureLength}};
        interfaces.push_back({{"path", i.path}, {"keyboard", i.keyboard}, {"reportLengths", lengths}});
    }
    entry["interfaces"] = interfaces;
    return entry;
}

// The settings a reader was sent, by name and value, as its kind takes them; the
// sector key only as "set" or "not set".
Json SentJson(const ReaderConfig& config, ReaderKind kind) {
    Json sent = {{kFormat, FormatName(config.nCardNoType)}, {kPadding, config.nMode != 0}, {kEnter, config.nEnter != 0}};
    // The settings beyond the common three depend on the kind: a feature reader adds power saving
    // and is done, any other adds the sector, block, key and address.
    if (kind == READER_FEATURE) {
        sent[kPowerSave] = config.bPowerSave != 0;
        return sent;
    }
    sent[kSector] = config.nSector;
    sent[kBlock] = config.nBlock;
    // Reduced to a yes or no because this object goes both to the output and to the history that
    // is kept, and the key's bytes must appear in neither.
    const bool keyed = std::any_of(std::begin(config.bySectorKey), std::end(config.bySectorKey),
                                   [](std::uint8_t b) { return b != 0; });
    sent[kKey] = keyed ? "set" : "not set";
    sent[kAddress] = config.nCardNoAddr;
    return sent;
}

Json CardJson(const readerctl::Card& card) { return {{"text", card.text}, {"enter", card.enter}}; }

Json ResultJson(const ReaderResult& result) {
    Json entry = {{"path", result.reader.path}, {"kind", KindName(result.reader.kind)},
                  {"vendorId", Ids(result.reader).substr(0, 4)}, {"productId", Ids(result.reader).substr(5)},
                  {"keyboard", TextOrNull(result.reader.keyboardPath)}, {"serial", TextOrNull(result.reader.serial)},
                  {"port", TextOrNull(result.reader.port)}};
    entry["time"] = TextOrNull(result.when);
    entry["result"] = ResultWord(result.result);
    entry["ok"] = Succeeded(result.result);
    entry["message"] = ResultWords(result.result);
    // Started as an array, since a plain Json() would come out as null when there are no reports.
    Json reports = Json::array();
    for (const hid::sim::Exchange& step : result.reports)
        reports.push_back({{"type", ExchangeName(step.type)}, {"bytes", HexBytes(step.bytes)}});
    entry["reports"] = reports;
    entry["settings"] = result.sent ? SentJson(*result.sent, result.reader.kind) : Json();
    entry["leftOut"] = result.leftOut;
    entry["typed"] = result.typed ? CardJson(*result.typed) : Json();
    entry["expected"] = result.expected ? CardJson(*result.expected) : Json();
    return entry;
}

// JSON: one document on `out` at the end, or, as JSON Lines, an object per reader
// as it comes and one that ends the run. What the text would show goes to stderr.
// Every document has the same keys, however the run went: arrays are empty and
// the rest null where nothing applies.
class JsonReporter : public Reporter {
public:
    // The inner text reporter gets the messages stream for both of its streams, so that the
    // standard output carries JSON alone, and false for the cards, so that no card text reaches
    // the messages.
    JsonReporter(Host& host, const std::string& command, bool lines, bool verbose)
        : Reporter(host.err, host.syslogPriorities), m_out(host.out),
          m_text(host.err, host.err, verbose, false, host.syslogPriorities), m_lines(lines), m_verbose(verbose) {
        // The keys come out in the order in which they are first set, so these statements fix the
        // layout of the document. Later calls replace the values in place; what no call touches
        // stays null or an empty array.
        m_doc = {{"schemaVersion", kSchemaVersion}, {"command", TextOrNull(command)}};
        // The lines of a watch: a reader's, or this one, which ends it.
        if (m_lines) m_doc["line"] = "summary";
        m_doc["readers"] = Json::array();
        m_doc["otherInterfaces"] = nullptr;
        m_doc["skipped"] = nullptr;
        // Those of a watch are its reader lines.
        if (!m_lines) m_doc["results"] = Json::array();
        m_doc["summary"] = nullptr;
        m_doc["formats"] = Json::array();
        m_doc["cards"] = Json::array();
        m_doc["accessNotice"] = nullptr;
        m_doc["profileWritten"] = nullptr;
        m_doc["errors"] = Json::array();
        m_doc["exitCode"] = nullptr;
    }

    void Notice(const char* key, const std::string& text) override {
        m_text.Notice(key, text);
        // The key has to be one laid down in the constructor. A new one would land after exitCode
        // and be lacking in the documents of other runs.
        m_doc[key] = text;
    }
    void Record(const char* key, const std::string& value) override { m_doc[key] = value; }
    void Readers(const ReaderListing& listing) override {
        Json readers = Json::array();
        for (const ::Reader& reader : listing.readers) readers.push_back(ReaderJson(reader));
        m_doc["readers"] = readers;
        // Without a listing the count stays null: a 0 would claim that there were no other
        // interfaces.
        if (!listing.listed) return;
        m_doc["otherInterfaces"] = listing.skipped.size();
        // Null means that the skipped interfaces were not asked for, an empty array that they were
        // and there were none.
        if (!m_verbose) return;
        Json skipped = Json::array();
        for (const SkippedInterface& s : listing.skipped) {
            const bool known = IdsKnown(s);
            const std::string ids = Ids(s.vendorId, s.productId);
            skipped.push_back({{"path", s.path},
                               {"vendorId", known ? Json(ids.substr(0, 4)) : Json()},
                               {"productId", known ? Json(ids.substr(5)) : Json()}});
        }
        m_doc["skipped"] = skipped;
    }
    // Goes to the messages alone; the document gets its readers from Readers, so a command that
    // wants both makes both calls.
    void ReaderTable(const ReaderListing& listing) override { m_text.ReaderTable(listing); }
    void FormatTable(const std::vector<FormatRow>& formats) override {
        m_text.FormatTable(formats);
        Json rows = Json::array();
        for (const FormatRow& format : formats)
            rows.push_back({{"code", format.code}, {"name", format.name}, {"kinds", format.kinds}});
        m_doc["formats"] = rows;
    }
    void Reader(const ReaderResult& result) override {
        m_text.Reader(result);
        if (m_lines) {
            Json line = {{"schemaVersion", kSchemaVersion}, {"command", m_doc["command"]}, {"line", "reader"}};
            // Adds the result's keys after the three that open the line. The line is then written
            // and not stored, so a long watch does not grow in memory, and the summary line has no
            // "results" key.
            line.update(ResultJson(result));
            Write(line);
            return;
        }
        m_doc["results"].push_back(ResultJson(result));
    }
    // The card's text goes into the document alone.
    void Card(const ::Reader& reader, const readerctl::Card& card) override {
        m_doc["cards"].push_back({{"path", reader.path},
                                  {"keyboard", TextOrNull(reader.keyboardPath)},
                                  {"serial", TextOrNull(reader.serial)},
                                  {"port", TextOrNull(reader.port)},
                                  {"text", card.text},
                                  {"enter", card.enter}});
    }
    // As kept: a line of the output's JSON Lines.
    void HistoryEntry(const std::string& line) override { m_out << line << '\n'; }
    void Summary(long succeeded, long failed) override {
        m_text.Summary(succeeded, failed);
        m_doc["summary"] = {{"succeeded", succeeded}, {"failed", failed}};
    }
    int Finish(int code) override {
        // Taken over only now, so that errors reported up to the end of the run are included. In
        // line mode the document written here is the line that ends the run.
        m_doc["errors"] = m_errors;
        m_doc["exitCode"] = code;
        Write(m_doc);
        return code;
    }

private:
    // Arguments echoed in the messages need not be UTF-8: such bytes become U+FFFD.
    void Write(const Json& json) {
        // An indent of -1 puts the document on one line, as JSON Lines needs; 2 spreads it over
        // indented lines. Without the replace handler, dump would throw on a byte that is not
        // UTF-8 and the output would be lost.
        m_out << json.dump(m_lines ? -1 : 2, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }

    std::ostream& m_out;
    TextReporter m_text;
    const bool m_lines;
    const bool m_verbose;
    Json m_doc = Json::object();
};

}  // namespace

// TextReporter::HistoryEntry looks these keys up by name, so one renamed or dropped here has to
// change there too. The settings pass through SentJson, which keeps the sector key out of the
// record.
std::string HistoryLine(const ReaderResult& result, const std::string& command, const std::string& time) {
    // Made key by key as it is kept, without the rest of the reader's result.
    const Reader& reader = result.reader;
    const std::string ids = Ids(reader);
    Json line = {{"schemaVersion", kSchemaVersion}, {"line", "history"}, {"time", time}, {"command", command},
                 {"path", reader.path}, {"vendorId", ids.substr(0, 4)}, {"productId", ids.substr(5)},
                 {"kind", KindName(reader.kind)}};
    line["keyboard"] = TextOrNull(reader.keyboardPath);
    line["serial"] = TextOrNull(reader.serial);
    line["port"] = TextOrNull(reader.port);
    line["settings"] = result.sent ? SentJson(*result.sent, reader.kind) : Json();
    line["leftOut"] = result.leftOut;
    line["result"] = ResultWord(result.result);
    line["ok"] = Succeeded(result.result);
    // Whether the test card typed what it had to; never what it typed.
    line["verified"] = result.result == Result::Verified ? Json(true)
                       : result.result == Result::Mismatch ? Json(false)
                                                            : Json();
    // JSON escapes a line break inside a string, so the record stays on one line whatever a path
    // or serial holds, and the newline added here ends it.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Watch and history are the commands whose JSON is written line by line; the others give one
// document. The reporter keeps references to the host's streams, so these must outlive it.
std::unique_ptr<Reporter> MakeReporter(Host& host, const std::string& command, bool json, bool verbose) {
    if (!json) return std::make_unique<TextReporter>(host.out, host.err, verbose, true, host.syslogPriorities);
    return std::make_unique<JsonReporter>(host, command, command == "watch" || command == "history", verbose);
}

}  // namespace readerctl

#include "app/readerctl/report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace readerctl {
namespace {

using Json = nlohmann::ordered_json;

std::string Lengths(const Reader& reader) {
    if (reader.kind == READER_FEATURE) return "feature " + std::to_string(reader.featureLength);
    if (reader.access != ReaderAccess::Granted && reader.access != ReaderAccess::Unusable) return "-";
    return "input " + std::to_string(reader.inputLength) + ", output " + std::to_string(reader.outputLength);
}

std::string HexBytes(const hid::sim::Report& bytes) {
    std::string text;
    char byte[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02x", text.empty() ? "" : " ", b);
        text += byte;
    }
    return text;
}

const char* ExchangeName(hid::sim::Exchange::Type type) {
    switch (type) {
        case hid::sim::Exchange::FeatureReport: return "feature-report";
        case hid::sim::Exchange::FeatureRequest: return "feature-request";
        case hid::sim::Exchange::OutputReport: break;
    }
    return "output-report";
}

// Text: the tables, a line per reader and the summary line on `out`.
class TextReporter : public Reporter {
public:
    TextReporter(std::ostream& out, std::ostream& messages) : Reporter(messages), m_out(out) {}

    void Notice(const char*, const std::string& text) override { m_messages << text; }
    void Record(const char*, const std::string&) override {}
    void Readers(const ReaderListing&) override {}

    void ReaderTable(const ReaderListing& listing) override {
        if (!listing.readers.empty()) {
            char line[200];
            std::snprintf(line, sizeof line, "%-24s %-10s %-8s %-22s %s\n", "PATH", "ID", "KIND", "REPORTS", "ACCESS");
            m_out << line;
            for (const ::Reader& reader : listing.readers) {
                std::snprintf(line, sizeof line, "%-24s %-10s %-8s %-22s %s\n", reader.path.c_str(),
                              Ids(reader).c_str(), KindName(reader.kind), Lengths(reader).c_str(),
                              AccessName(reader.access));
                m_out << line;
            }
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

    void Reader(const ReaderResult& result) override {
        if (!result.when.empty()) m_out << result.when << "  ";
        m_out << result.reader.path << "  " << KindName(result.reader.kind) << "  " << ResultWords(result.result)
              << '\n';
        for (const hid::sim::Exchange& step : result.reports)
            m_out << "    " << ExchangeName(step.type) << "  " << HexBytes(step.bytes) << '\n';
        // A watch is read as it goes, through a pipe as well as on a terminal.
        m_out << std::flush;
    }

    void Summary(long succeeded, long failed) override {
        m_out << succeeded << " succeeded, " << failed << " failed\n";
    }

    int Finish(int code) override { return code; }

private:
    std::ostream& m_out;
};

Json ReaderJson(const Reader& reader) {
    Json entry = {{"path", reader.path}, {"vendorId", Ids(reader).substr(0, 4)},
                  {"productId", Ids(reader).substr(5)}, {"kind", KindName(reader.kind)}};
    if (reader.kind == READER_FEATURE)
        entry["reportLengths"] = {{"feature", reader.featureLength}};
    else
        entry["reportLengths"] = {{"input", reader.inputLength}, {"output", reader.outputLength}};
    entry["access"] = AccessName(reader.access);
    if (reader.access != ReaderAccess::Granted) entry["error"] = reader.error;
    return entry;
}

Json ResultJson(const ReaderResult& result) {
    Json entry = {{"path", result.reader.path}, {"kind", KindName(result.reader.kind)},
                  {"vendorId", Ids(result.reader).substr(0, 4)}, {"productId", Ids(result.reader).substr(5)}};
    if (!result.when.empty()) entry["time"] = result.when;
    entry["result"] = ResultWord(result.result);
    entry["ok"] = Succeeded(result.result);
    entry["message"] = ResultWords(result.result);
    if (!result.reports.empty()) {
        Json reports = Json::array();
        for (const hid::sim::Exchange& step : result.reports)
            reports.push_back({{"type", ExchangeName(step.type)}, {"bytes", HexBytes(step.bytes)}});
        entry["reports"] = reports;
    }
    return entry;
}

// JSON: one document on `out` at the end, or, as JSON Lines, an object per reader
// as it comes and one that ends the run. What the text would show goes to stderr.
class JsonReporter : public Reporter {
public:
    JsonReporter(Host& host, const std::string& command, bool lines)
        : Reporter(host.err), m_out(host.out), m_text(host.err, host.err), m_lines(lines) {
        m_doc["command"] = command;
    }

    void Notice(const char* key, const std::string& text) override {
        m_text.Notice(key, text);
        m_doc[key] = text;
    }
    void Record(const char* key, const std::string& value) override { m_doc[key] = value; }
    void Readers(const ReaderListing& listing) override {
        Json readers = Json::array();
        for (const ::Reader& reader : listing.readers) readers.push_back(ReaderJson(reader));
        m_doc["readers"] = readers;
        m_doc["otherInterfaces"] = listing.skipped.size();
    }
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
            Write(ResultJson(result));
            return;
        }
        if (!m_doc.contains("results")) m_doc["results"] = Json::array();
        m_doc["results"].push_back(ResultJson(result));
    }
    void Summary(long succeeded, long failed) override {
        m_text.Summary(succeeded, failed);
        m_doc["summary"] = {{"succeeded", succeeded}, {"failed", failed}};
        if (!m_lines && !m_doc.contains("results")) m_doc["results"] = Json::array();
    }
    int Finish(int code) override {
        m_doc["errors"] = m_errors;
        m_doc["exitCode"] = code;
        Write(m_doc);
        return code;
    }

private:
    // Arguments echoed in the messages need not be UTF-8: such bytes become U+FFFD.
    void Write(const Json& json) {
        m_out << json.dump(m_lines ? -1 : 2, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }

    std::ostream& m_out;
    TextReporter m_text;
    const bool m_lines;
    Json m_doc = Json::object();
};

}  // namespace

std::unique_ptr<Reporter> MakeReporter(Host& host, const std::string& command, bool json) {
    if (!json) return std::make_unique<TextReporter>(host.out, host.err);
    return std::make_unique<JsonReporter>(host, command, command == "watch");
}

}  // namespace readerctl

#include "app/readerctl/readerctl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/readerctl/settings.h"
#include "protocol/reader_config.h"
#include "reader/sim/sim_platform.h"

namespace readerctl {
namespace {

using Json = nlohmann::ordered_json;

std::atomic<bool> g_stop{false};

constexpr std::uint32_t kUnplugSettleMs = 100;

const char* const kExitCodes =
    "Exit codes:\n"
    "  0    every reader configured (or, for list, a reader that may be opened is attached)\n"
    "  1    at least one reader failed: not opened, not written, no answer, refused\n"
    "  2    usage error or invalid setting; nothing was sent\n"
    "  3    no supported reader attached\n"
    "  4    supported readers attached, but none may be opened, and some are denied (permissions)\n"
    "  5    the readers could not be listed (or the listing ended early), the output could not be\n"
    "       written, or an unexpected error\n"
    "  130  interrupted (Ctrl+C); the reader in hand was finished first";

const char* const kCommands = "list, set, restore, watch, formats";

// --- What the command line says --------------------------------------------------

struct Options {
    std::string command;
    bool json = false;
    bool dryRun = false;
    bool all = false;
    std::string device;
    std::string profile;
    std::string saveProfile;
    int count = 0;
    // The settings as typed, checked once they are all known.
    std::optional<std::string> format, padding, enter, powerSave, key;
    std::optional<int> sector, block, address;
};

// --- How one reader fared --------------------------------------------------------

enum class Result {
    Configured, Acknowledged, DryRun,  // successes
    Refused, NoAnswer, TimedOut, Unplugged, NotWritten, Denied, Busy, Gone, Unusable, OpenFailed, InvalidSetting,
    Interrupted,
};

struct ResultText {
    Result result;
    const char* json;
    const char* words;
};
constexpr ResultText kResults[] = {
    {Result::Configured, "configured", "configured"},
    {Result::Acknowledged, "acknowledged",
     "acknowledged the command and took nothing after it (answer byte 4 was 0x02)"},
    {Result::DryRun, "dry-run", "nothing sent (dry run)"},
    {Result::Refused, "refused", "refused the command (answered eight 0xAA bytes)"},
    {Result::NoAnswer, "no-answer", "did not answer the command"},
    {Result::TimedOut, "timeout", "did not take the report within the time limit"},
    {Result::Unplugged, "unplugged", "was unplugged during the exchange"},
    {Result::NotWritten, "write-failed", "a report could not be written"},
    {Result::Denied, "denied", "may not be opened by this user (access denied)"},
    {Result::Busy, "busy", "is held by another program"},
    {Result::Gone, "gone", "is gone"},
    {Result::Unusable, "unusable", "not configured: its output report is too short for the configuration packet"},
    {Result::OpenFailed, "open-failed", "could not be opened"},
    {Result::InvalidSetting, "invalid-setting", "not configured: a setting does not apply to it"},
    {Result::Interrupted, "interrupted", "left alone: interrupted before its turn"},
};
const ResultText& TextOf(Result result) {
    return *std::find_if(std::begin(kResults), std::end(kResults),
                         [&](const ResultText& t) { return t.result == result; });
}
bool Succeeded(Result result) {
    return result == Result::Configured || result == Result::Acknowledged || result == Result::DryRun;
}

struct ReaderResult {
    ReaderInterface reader;
    Result result;
    std::string when;  // watch only
    std::vector<hid::sim::Exchange> reports;  // dry run only
};

const char* KindName(ReaderKind kind) { return kind == READER_FEATURE ? "feature" : "report"; }

const char* AccessName(ReaderAccess access) {
    switch (access) {
        case ReaderAccess::Granted: return "ok";
        case ReaderAccess::Denied: return "denied";
        case ReaderAccess::Busy: return "busy";
        case ReaderAccess::Gone: return "gone";
        case ReaderAccess::Unusable: return "unusable";
        case ReaderAccess::Failed: break;
    }
    return "failed";
}

Result ResultOfAccess(ReaderAccess access) {
    switch (access) {
        case ReaderAccess::Denied: return Result::Denied;
        case ReaderAccess::Busy: return Result::Busy;
        case ReaderAccess::Gone: return Result::Gone;
        case ReaderAccess::Unusable: return Result::Unusable;
        default: return Result::OpenFailed;
    }
}

std::string Ids(const ReaderInterface& reader) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", reader.vendorId, reader.productId);
    return text;
}

std::string Lengths(const ReaderInterface& reader) {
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

Json ReaderJson(const ReaderInterface& reader) {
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

// The exit code when none of the readers in hand may be opened: a matter of
// permissions when any is denied, failed readers otherwise.
int ExitWhenNoneOpens(const std::vector<ReaderInterface>& readers) {
    return std::any_of(readers.begin(), readers.end(),
                       [](const ReaderInterface& r) { return r.access == ReaderAccess::Denied; })
               ? kExitNoAccess
               : kExitFailed;
}

// Which reader kinds take each card-number format: both kinds carry the code in
// the same packet byte, and neither refuses one.
constexpr ReaderKind kFormatKinds[] = {READER_FEATURE, READER_REPORT};

// --- One run of a command ----------------------------------------------------------

class Command {
public:
    Command(Host& host, const Options& options) : m_host(host), m_options(options) {
        m_doc["command"] = options.command;
    }

    int List();
    int Set(bool restore);
    int Watch();
    int Formats();

    // Ends the run: the JSON document (or, for watch, its last line), if asked
    // for, and the exit code.
    int Finish(int code) {
        if (m_options.json) {
            m_doc["errors"] = m_errors;
            m_doc["exitCode"] = code;
            if (JsonLines()) {
                m_doc.erase("results");
                Line(m_doc);
            } else {
                // Arguments echoed in the messages need not be UTF-8: such bytes become U+FFFD.
                m_host.out << m_doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
            }
        }
        return code;
    }

    void Error(const std::string& message) {
        m_errors.push_back(message);
        m_host.err << "readerctl: " << message << '\n';
    }

private:
    void Say(const std::string& message) { m_host.err << "readerctl: " << message << '\n'; }
    // A line of the results: stdout, or stderr beside a JSON document.
    std::ostream& Results() { return m_options.json ? m_host.err : m_host.out; }
    // `watch --json` writes JSON Lines: an object per reader as it comes, and one
    // that ends the run.
    bool JsonLines() const { return m_options.command == "watch"; }
    void Line(const Json& object) {
        m_host.out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }

    bool GatherSettings(Settings& settings);
    std::optional<ReaderListing> Listing();
    std::string ReaderLines(const std::vector<ReaderInterface>& readers);
    void TellDenied(const std::vector<ReaderInterface>& readers);
    ReaderResult Provision(const ReaderInterface& reader, const ReaderConfig& config);
    ReaderResult Exchange(const ReaderInterface& reader, const ReaderConfig& config);
    void Report(const ReaderResult& result);
    int Conclude(const std::vector<ReaderResult>& results, int failure = 0);

    Host& m_host;
    const Options& m_options;
    Json m_doc = Json::object();
    std::vector<std::string> m_errors;
};

bool Command::GatherSettings(Settings& settings) {
    std::vector<std::string> problems;
    if (!m_options.profile.empty()) ReadProfile(m_options.profile, settings, problems);
    Settings flags;
    const auto switchFlag = [&](const std::optional<std::string>& text, const char* name,
                                std::optional<bool>& target) {
        if (!text) return;
        target = ParseSwitch(*text);
        if (!target) problems.push_back(std::string("--") + name + " " + Echo(*text) + ": must be on or off");
    };
    if (m_options.format) {
        flags.format = ParseFormat(*m_options.format);
        if (!flags.format)
            problems.push_back("--format " + Echo(*m_options.format) +
                               ": unknown format (a list text such as 6H10D, or a code 0 to 14; see readerctl formats)");
    }
    switchFlag(m_options.padding, kPadding, flags.padding);
    switchFlag(m_options.enter, kEnter, flags.enter);
    switchFlag(m_options.powerSave, kPowerSave, flags.powerSave);
    flags.sector = m_options.sector;
    flags.block = m_options.block;
    flags.key = m_options.key;
    flags.address = m_options.address;
    if (flags.key == "-") {
        // The key from standard input keeps it out of the process list.
        std::string line;
        if (m_host.in == nullptr || !std::getline(*m_host.in, line)) {
            problems.push_back("--key -: no key could be read from standard input");
            flags.key.reset();
        } else {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            flags.key = line;
        }
    }
    for (std::string& problem : CheckValues(flags)) problems.push_back(std::move(problem));
    settings.Override(flags);
    for (const std::string& problem : problems) Error(problem);
    return problems.empty();
}

// The readers attached, or nothing (with the error said) when the platform gives
// no listing, or one that ended early.
std::optional<ReaderListing> Command::Listing() {
    ReaderListing listing = ListReaders();
    Json readers = Json::array();
    for (const ReaderInterface& reader : listing.readers) readers.push_back(ReaderJson(reader));
    m_doc["readers"] = readers;
    m_doc["otherInterfaces"] = listing.otherInterfaces;
    if (!listing.listed) {
        Error("the HID interfaces cannot be listed");
        return std::nullopt;
    }
    if (!listing.complete) {
        Error("the listing of the HID interfaces ended early; readers may be missing");
        return std::nullopt;
    }
    return listing;
}

std::string Command::ReaderLines(const std::vector<ReaderInterface>& readers) {
    std::string text;
    for (const ReaderInterface& reader : readers)
        text += "    " + reader.path + "  " + Ids(reader) + "  " + KindName(reader.kind) + "\n";
    return text;
}

void Command::TellDenied(const std::vector<ReaderInterface>& readers) {
    std::vector<ReaderInterface> denied;
    std::copy_if(readers.begin(), readers.end(), std::back_inserter(denied),
                 [](const ReaderInterface& r) { return r.access == ReaderAccess::Denied; });
    if (denied.empty() || !m_host.accessNotice) return;
    const std::string notice = m_host.accessNotice(denied);
    if (notice.empty()) return;
    m_host.err << notice;
    m_doc["accessNotice"] = notice;
}

int Command::List() {
    const std::optional<ReaderListing> listing = Listing();
    if (!listing) return Finish(kExitError);
    std::ostream& out = Results();
    if (!listing->readers.empty()) {
        char line[200];
        std::snprintf(line, sizeof line, "%-24s %-10s %-8s %-22s %s\n", "PATH", "ID", "KIND", "REPORTS", "ACCESS");
        out << line;
        for (const ReaderInterface& reader : listing->readers) {
            std::snprintf(line, sizeof line, "%-24s %-10s %-8s %-22s %s\n", reader.path.c_str(), Ids(reader).c_str(),
                          KindName(reader.kind), Lengths(reader).c_str(), AccessName(reader.access));
            out << line;
        }
    }
    out << listing->readers.size() << " supported reader" << (listing->readers.size() == 1 ? "" : "s") << ", "
        << listing->otherInterfaces << " other HID interface" << (listing->otherInterfaces == 1 ? "" : "s")
        << " skipped\n";
    for (const ReaderInterface& reader : listing->readers)
        if (reader.access == ReaderAccess::Unusable)
            Say(reader.path + ": its output report of " + std::to_string(reader.outputLength) +
                " bytes is too short for the configuration packet (" + std::to_string(kMinOutputReportLength) +
                " bytes)");
    TellDenied(listing->readers);
    if (listing->readers.empty()) return Finish(kExitNoReader);
    const bool anyOpens = std::any_of(listing->readers.begin(), listing->readers.end(),
                                      [](const ReaderInterface& r) { return r.access == ReaderAccess::Granted; });
    return Finish(anyOpens ? kExitConfigured : ExitWhenNoneOpens(listing->readers));
}

ReaderResult Command::Provision(const ReaderInterface& reader, const ReaderConfig& config) {
    ReaderResult result{reader, Result::Configured, {}, {}};
    if (reader.access != ReaderAccess::Granted) {
        result.result = ResultOfAccess(reader.access);
        return result;
    }
    if (m_options.dryRun) {
        // The real exchange, on a simulated reader with this reader's ids and report
        // lengths that accepts the command: the same packet and framing as a send.
        hid::Platform& active = hid::ActivePlatform();
        hid::sim::Platform dry;
        hid::sim::Interface device =
            reader.kind == READER_FEATURE ? hid::sim::FeatureReader(reader.path) : hid::sim::ReportReader(reader.path);
        device.vendorId = reader.vendorId;
        device.productId = reader.productId;
        if (reader.kind == READER_REPORT) {
            device.inputLength = static_cast<std::uint16_t>(reader.inputLength);
            device.outputLength = static_cast<std::uint16_t>(reader.outputLength);
        }
        hid::sim::Interface& shown = dry.Add(device);
        hid::SetActivePlatform(&dry);
        const ReaderHandle handle = OpenReaderAt(reader.path, reader.kind);
        const SendOutcome outcome = DeliverConfig(handle, config);
        CloseReader(handle);
        hid::SetActivePlatform(&active);
        result.reports = shown.exchanges;
        result.result = outcome == SendOutcome::Sent ? Result::DryRun : Result::NotWritten;
        return result;
    }
    if (m_host.shieldExchange) m_host.shieldExchange(true);
    result = Exchange(reader, config);
    if (m_host.shieldExchange) m_host.shieldExchange(false);
    return result;
}

ReaderResult Command::Exchange(const ReaderInterface& reader, const ReaderConfig& config) {
    ReaderResult result{reader, Result::Configured, {}, {}};
    hid::Platform& platform = hid::ActivePlatform();
    const ReaderHandle handle = OpenReaderAt(reader.path, reader.kind);
    if (handle == hid::kInvalidHandle) {
        result.result = ResultOfAccess(AccessFromError(platform.GetLastError()));
        return result;
    }
    const SendOutcome outcome = DeliverConfig(handle, config);
    const std::uint32_t error = platform.GetLastError();
    CloseReader(handle);
    switch (outcome) {
        case SendOutcome::Sent: result.result = Result::Configured; break;
        case SendOutcome::Acknowledged: result.result = Result::Acknowledged; break;
        case SendOutcome::Refused: result.result = Result::Refused; break;
        default: {
            // A reader being unplugged fails the exchange a moment before its
            // interface goes: give it that moment before looking.
            if (m_host.sleep) m_host.sleep(kUnplugSettleMs);
            const ReaderListing now = ListReaders();
            const bool present = std::any_of(now.readers.begin(), now.readers.end(), [&](const ReaderInterface& r) {
                return SameInterfacePath(r.path, reader.path) && r.access != ReaderAccess::Gone;
            });
            // A feature reader that took the command and let the request for its
            // answer run out of time did not answer; it did take the report.
            if (error == hid::kErrorDeviceNotConnected || !present)
                result.result = Result::Unplugged;
            else if (outcome == SendOutcome::NoAnswer)
                result.result = Result::NoAnswer;
            else if (error == hid::kErrorTimeout)
                result.result = Result::TimedOut;
            else
                result.result = Result::NotWritten;
        }
    }
    return result;
}

void Command::Report(const ReaderResult& result) {
    Json entry = {{"path", result.reader.path}, {"kind", KindName(result.reader.kind)},
                  {"vendorId", Ids(result.reader).substr(0, 4)}, {"productId", Ids(result.reader).substr(5)}};
    if (!result.when.empty()) entry["time"] = result.when;
    entry["result"] = TextOf(result.result).json;
    entry["ok"] = Succeeded(result.result);
    entry["message"] = TextOf(result.result).words;
    if (m_options.dryRun && !result.reports.empty()) {
        Json reports = Json::array();
        for (const hid::sim::Exchange& step : result.reports)
            reports.push_back({{"type", ExchangeName(step.type)}, {"bytes", HexBytes(step.bytes)}});
        entry["reports"] = reports;
    }
    if (!m_doc.contains("results")) m_doc["results"] = Json::array();
    m_doc["results"].push_back(entry);
    if (m_options.json && JsonLines()) {
        Line(entry);
        return;
    }

    std::ostream& out = Results();
    if (!result.when.empty()) out << result.when << "  ";
    out << result.reader.path << "  " << KindName(result.reader.kind) << "  " << TextOf(result.result).words << '\n';
    for (const hid::sim::Exchange& step : result.reports)
        out << "    " << ExchangeName(step.type) << "  " << HexBytes(step.bytes) << '\n';
    // A watch is read as it goes, through a pipe as well as on a terminal.
    out << std::flush;
}

// The summary and the exit code of a run that went through `results`; `failure`,
// when not 0, is the exit code of a run that could not go on.
int Command::Conclude(const std::vector<ReaderResult>& results, int failure) {
    const auto succeeded = std::count_if(results.begin(), results.end(),
                                         [](const ReaderResult& r) { return Succeeded(r.result); });
    const auto failed = static_cast<std::ptrdiff_t>(results.size()) - succeeded;
    m_doc["summary"] = {{"succeeded", succeeded}, {"failed", failed}};
    if (!m_doc.contains("results")) m_doc["results"] = Json::array();
    Results() << succeeded << " succeeded, " << failed << " failed\n";

    std::vector<ReaderInterface> readers;
    for (const ReaderResult& r : results) {
        readers.push_back(r.reader);
        if (r.result == Result::Denied) readers.back().access = ReaderAccess::Denied;
    }
    TellDenied(readers);

    if (StopRequested()) return Finish(kExitInterrupted);
    if (failure != 0) return Finish(failure);
    if (failed == 0) return Finish(kExitConfigured);
    const bool noneOpened = succeeded == 0 && std::all_of(results.begin(), results.end(), [](const ReaderResult& r) {
                                return r.reader.access != ReaderAccess::Granted || r.result == Result::Denied;
                            });
    return Finish(noneOpened ? ExitWhenNoneOpens(readers) : kExitFailed);
}

int Command::Set(bool restore) {
    Settings settings;
    if (!restore) {
        if (!GatherSettings(settings)) return Finish(kExitUsage);
        if (!AnyGiven(settings)) {
            Error("set: no setting given; give at least one (readerctl set --help), or send the factory "
                  "configuration with readerctl restore");
            return Finish(kExitUsage);
        }
    }
    const auto saveProfile = [&] {
        std::string problem;
        if (!WriteProfile(m_options.saveProfile, settings, problem)) {
            Error(problem);
            return false;
        }
        Say("profile written to " + m_options.saveProfile);
        m_doc["profileWritten"] = m_options.saveProfile;
        return true;
    };
    // Saving alone sends nothing; with --device or --all the readers are set too,
    // and the profile is written once they have passed every check.
    const bool selects = !m_options.device.empty() || m_options.all;
    if (!m_options.saveProfile.empty() && !selects) return Finish(saveProfile() ? kExitConfigured : kExitError);

    const std::optional<ReaderListing> listing = Listing();
    if (!listing) return Finish(kExitError);
    std::vector<ReaderInterface> selected;
    for (const ReaderInterface& reader : listing->readers)
        if (!m_options.device.empty() && SameInterfacePath(reader.path, m_options.device)) selected.push_back(reader);
    if (!m_options.device.empty() && selected.empty()) {
        hid::Platform& platform = hid::ActivePlatform();
        const hid::Handle probe = platform.Open(m_options.device, hid::OpenMode::QueryOnly);
        if (probe != hid::kInvalidHandle)
            platform.Close(probe);
        else if (platform.GetLastError() == hid::kErrorFileNotFound) {
            Error(Echo(m_options.device) + " does not exist");
            return Finish(kExitUsage);
        }
    }
    if (listing->readers.empty()) {
        Error("no supported reader is attached");
        return Finish(kExitNoReader);
    }
    if (!m_options.device.empty()) {
        if (selected.empty()) {
            Error(Echo(m_options.device) + " is not a supported reader; the supported readers attached are:\n" +
                  ReaderLines(listing->readers));
            return Finish(kExitUsage);
        }
    } else if (m_options.all || listing->readers.size() == 1) {
        selected = listing->readers;
    } else {
        Error(std::to_string(listing->readers.size()) +
              " supported readers are attached; choose one with --device PATH, or all of them with --all:\n" +
              ReaderLines(listing->readers));
        return Finish(kExitUsage);
    }

    // Every check before the first report goes out.
    bool valid = true;
    for (const ReaderInterface& reader : selected)
        for (const std::string& problem : CheckKind(settings, reader.kind, reader.path)) {
            Error(problem);
            valid = false;
        }
    if (!valid) return Finish(kExitUsage);
    if (!m_options.saveProfile.empty() && !saveProfile()) return Finish(kExitError);
    if (std::none_of(selected.begin(), selected.end(),
                     [](const ReaderInterface& r) { return r.access == ReaderAccess::Granted; })) {
        for (const ReaderInterface& reader : selected)
            Error(reader.path + " " + TextOf(ResultOfAccess(reader.access)).words);
        TellDenied(selected);
        return Finish(ExitWhenNoneOpens(selected));
    }

    const bool features = std::any_of(selected.begin(), selected.end(),
                                      [](const ReaderInterface& r) { return r.kind == READER_FEATURE; });
    const bool reports = std::any_of(selected.begin(), selected.end(),
                                     [](const ReaderInterface& r) { return r.kind == READER_REPORT; });
    if (restore)
        Say("sending the factory configuration: " + Describe(settings, features, reports, false));
    else
        Say("sending " + Describe(settings, features, reports, true));

    const ReaderConfig config = restore ? FactoryConfig() : ToConfig(settings);
    std::vector<ReaderResult> results;
    for (const ReaderInterface& reader : selected) {
        results.push_back(StopRequested() ? ReaderResult{reader, Result::Interrupted, {}, {}}
                                          : Provision(reader, config));
        Report(results.back());
    }
    return Conclude(results);
}

int Command::Watch() {
    Settings settings;
    if (!GatherSettings(settings)) return Finish(kExitUsage);
    std::unique_ptr<hid::ArrivalSource> arrivals = m_host.openArrivals ? m_host.openArrivals() : nullptr;
    if (!arrivals) {
        Error("cannot watch for readers being plugged in");
        return Finish(kExitError);
    }
    const std::optional<ReaderListing> present = Listing();
    Say("waiting for readers to be plugged in (" + std::to_string(present ? present->readers.size() : 0) +
        " already attached are left alone); Ctrl+C ends");
    Say("sending " + Describe(settings, true, true, true));
    const ReaderConfig config = ToConfig(settings);

    std::vector<ReaderResult> results;
    std::vector<std::string> arrived;
    int failure = 0;
    while (!StopRequested() && (m_options.count == 0 || static_cast<int>(results.size()) < m_options.count)) {
        if (arrived.empty() && !arrivals->Wait(250, arrived)) {
            Error("the watch for readers failed");
            failure = kExitError;
            break;
        }
        if (arrived.empty()) continue;
        const std::string path = arrived.front();
        arrived.erase(arrived.begin());

        // A node may come before the rule that lets this user open it: a denied
        // reader is tried again for a short while before it counts as denied.
        std::optional<ReaderInterface> reader;
        for (std::uint32_t waited = 0;; waited += m_host.deniedRetryStepMs) {
            const ReaderListing listing = ListReaders();
            const auto found = std::find_if(listing.readers.begin(), listing.readers.end(),
                                            [&](const ReaderInterface& r) { return SameInterfacePath(r.path, path); });
            reader.reset();
            if (found != listing.readers.end()) reader = *found;
            if (!reader || reader->access != ReaderAccess::Denied || waited >= m_host.deniedRetryMs || StopRequested())
                break;
            m_host.sleep(m_host.deniedRetryStepMs);
        }
        if (!reader) continue;  // another device, or gone again

        ReaderResult result{*reader, Result::InvalidSetting, m_host.now ? m_host.now() : std::string(), {}};
        const std::vector<std::string> problems = CheckKind(settings, reader->kind, reader->path);
        for (const std::string& problem : problems) Error(problem);
        if (problems.empty()) {
            const std::string when = result.when;
            result = Provision(*reader, config);
            result.when = when;
        }
        results.push_back(result);
        Report(results.back());
        if (!m_host.out) {  // nobody reads the results any more
            failure = kExitError;
            break;
        }
    }
    return Conclude(results, failure);
}

int Command::Formats() {
    std::string kinds;
    Json kindNames = Json::array();
    for (ReaderKind kind : kFormatKinds) {
        kinds += (kinds.empty() ? "" : ", ") + std::string(KindName(kind));
        kindNames.push_back(KindName(kind));
    }
    Json formats = Json::array();
    std::ostream& out = Results();
    char line[120];
    std::snprintf(line, sizeof line, "%-5s %-20s %s\n", "CODE", "NAME", "READERS");
    out << line;
    for (int code = 0; code < kCardNoFormatCount; ++code) {
        std::snprintf(line, sizeof line, "%-5d %-20s %s\n", code, FormatName(code).c_str(), kinds.c_str());
        out << line;
        formats.push_back({{"code", code}, {"name", FormatName(code)}, {"kinds", kindNames}});
    }
    m_doc["formats"] = formats;
    return Finish(kExitConfigured);
}

// --- The command line --------------------------------------------------------------

// A path must name something.
const CLI::Validator kPath(
    [](std::string& text) { return text.empty() ? std::string("an empty path names no file") : std::string(); },
    "PATH");

void AddJson(CLI::App& command, Options& options) {
    command.add_flag("--json", options.json, "print one JSON document on stdout; messages go to stderr");
}

void AddSettings(CLI::App& command, Options& options) {
    command.add_option("--format", options.format,
                       "card-number format: its list text (6H10D, 8H, ...) or code 0-14 (see readerctl formats)");
    command.add_option("--padding", options.padding, "zero padding: on|off");
    command.add_option("--enter", options.enter, "Enter after the number: on|off");
    command.add_option("--power-save", options.powerSave, "power saving: on|off (feature readers only)");
    command.add_option("--sector", options.sector, "sector holding the number: 0-31 (report readers only)");
    command.add_option("--block", options.block, "block of that sector: 0-3 (report readers only)");
    command.add_option("--key", options.key,
                       "sector key: 12 hex digits, or - to read them from standard input, out of sight of the "
                       "process list (report readers only)");
    command.add_option("--address", options.address, "start address within the block: 0-11 (report readers only)");
    command.add_option("--profile", options.profile, "read settings from a JSON profile; flags override it")
        ->check(kPath);
}

void AddSelection(CLI::App& command, Options& options) {
    CLI::Option* device = command.add_option("--device", options.device, "the reader at this path")->check(kPath);
    CLI::Option* all = command.add_flag("--all", options.all, "every supported reader attached");
    device->excludes(all);
    command.add_flag("--dry-run", options.dryRun, "print the reports each reader would get; send nothing");
}

// What a parse error says, in the words of this program: the unknown command or
// option named, long arguments cut short.
std::string ParseProblem(const CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& args) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App& command = chosen.empty() ? app : *chosen.front();
    std::string message = error.what();
    if (chosen.empty() && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        const auto word = std::find_if(args.begin() + 1, args.end(),
                                       [](const std::string& arg) { return !arg.empty() && arg[0] != '-'; });
        message = word == args.end() ? std::string("a command is required: ") + kCommands
                                     : "unknown command \"" + Echo(*word) + "\"; the commands are " + kCommands;
    } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
            if (arg->size() < 2 || (*arg)[0] != '-' || *arg == "--") continue;
            const std::string name = arg->substr(0, arg->find('='));
            if (app.get_option_no_throw(name) == nullptr && command.get_option_no_throw(name) == nullptr) {
                message = "unknown option " + Echo(name) +
                          (chosen.empty() ? std::string() : " for " + command.get_name());
                break;
            }
        }
    }
    // Long arguments, echoed, are cut short.
    for (const std::string& arg : args) {
        if (Echo(arg) == arg) continue;
        for (std::size_t at = message.find(arg); at != std::string::npos; at = message.find(arg, at + 1))
            message.replace(at, arg.size(), Echo(arg));
    }
    return message + " (see readerctl " + (chosen.empty() ? "" : command.get_name() + " ") + "--help)";
}

int RunCommand(const std::vector<std::string>& args, Host& host) {
    Options options;
    CLI::App app("Configures the supported USB card readers: every one attached, or each one plugged in.",
                 "readerctl");
    app.set_version_flag("--version", USBRT_VERSION, "print the version and exit");
    app.require_subcommand(1, 1);
    app.footer(kExitCodes);
    AddJson(app, options);

    CLI::App* list = app.add_subcommand("list", "list the supported readers attached, their kind and access");
    AddJson(*list, options);

    CLI::App* set = app.add_subcommand("set", "send a configuration to a reader, or to every reader with --all");
    AddSettings(*set, options);
    AddSelection(*set, options);
    set->add_option("--save-profile", options.saveProfile,
                    "write the settings given to a JSON profile (sends nothing unless --device or --all is given)")
        ->check(kPath);
    AddJson(*set, options);

    CLI::App* restore = app.add_subcommand("restore", "send the factory configuration (as \"Restore defaults\")");
    AddSelection(*restore, options);
    AddJson(*restore, options);

    CLI::App* watch =
        app.add_subcommand("watch", "configure each reader plugged in from now on, once, until interrupted");
    AddSettings(*watch, options);
    watch->add_option("--count", options.count, "stop after this many readers")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 9 &&
                               std::stoi(text) >= 1
                           ? std::string()
                           : "must be a whole number from 1 to 999999999";
            },
            "N"));
    watch->add_flag("--dry-run", options.dryRun, "print the reports each reader would get; send nothing");
    AddJson(*watch, options);

    CLI::App* formats = app.add_subcommand("formats", "list the card-number formats, their codes and readers");
    AddJson(*formats, options);
    for (CLI::App* command : {list, set, restore, watch, formats}) command->footer(kExitCodes);

    // args[0] is the program's name, when there is one at all.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help, host.out, host.err);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version, host.out, host.err);
    } catch (const CLI::ParseError& error) {
        options.json = std::find(args.begin(), args.end(), "--json") != args.end();
        options.command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name();
        Command command(host, options);
        std::vector<std::string> named = args;
        if (named.empty()) named.push_back("readerctl");
        command.Error(ParseProblem(app, error, named));
        return command.Finish(kExitUsage);
    }

    options.command = app.get_subcommands().front()->get_name();
    Command command(host, options);
    if (options.command == "list") return command.List();
    if (options.command == "watch") return command.Watch();
    if (options.command == "formats") return command.Formats();
    return command.Set(options.command == "restore");
}

}  // namespace

void RequestStop() { g_stop = true; }
bool StopRequested() { return g_stop; }
void ClearStop() { g_stop = false; }

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
#ifdef _WIN32
    localtime_s(&local, &now);
    gmtime_s(&utc, &now);
#else
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
#endif
    // The zone's offset: the local time read as if it were universal time, less
    // the universal time.
    utc.tm_isdst = local.tm_isdst;
    const long offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

int Run(const std::vector<std::string>& args, Host& host) {
    int code = kExitError;
    try {
        code = RunCommand(args, host);
    } catch (const std::exception& error) {
        host.err << "readerctl: unexpected error: " << error.what() << '\n';
    } catch (...) {
        host.err << "readerctl: unexpected error\n";
    }
    // The results count only once they are out. A write that failed is tried once
    // more, for the system's reason.
    host.out.flush();
    if (!host.out) {
        host.out.clear();
        errno = 0;
        host.out.flush();
        const int error = errno;
        host.err << "readerctl: the results could not be written to the standard output"
                 << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
        if (code != kExitInterrupted) code = kExitError;
    }
    host.err.flush();
    return code;
}

}  // namespace readerctl

// The history: each reader's turn added to it as it is done, and `readerctl
// history`, which prints it.
#include <nlohmann/json.hpp>

#include "app/readerctl/commands.h"
#include "app/readerctl/history.h"

namespace readerctl {

void Command::Record(const ReaderResult& result) {
    // Nothing went out to a real reader, or the history is to be left alone; a
    // reader left alone by an interruption had no turn (one interrupted while its
    // test card was awaited had).
    if (m_options.noHistory || m_options.dryRun || !m_options.simulate.empty() ||
        (result.result == Result::Interrupted && !result.sent))
        return;
    std::string problem = m_host.history.problem;
    if (problem.empty())
        AppendHistory(m_host.history.path,
                      HistoryLine(result, m_options.command, m_host.now ? m_host.now() : LocalTime()),
                      m_host.historyRotateBytes, problem);
    // Said once while it lasts: the reader is configured all the same.
    if (!problem.empty() && !m_historyFailing)
        m_report->Say("warning: the history cannot be written (" + problem + "); the configurations sent are not "
                      "recorded");
    m_historyFailing = !problem.empty();
}

int Command::History() {
    const HistoryPlace place = m_options.historyFile.empty() ? m_host.history : HistoryPlace{m_options.historyFile, {}};
    if (!place.problem.empty()) {
        m_report->Error("the history cannot be found: " + place.problem);
        return m_report->Finish(kExitError);
    }
    const std::optional<std::int64_t> since =
        m_options.since.empty() ? std::nullopt : ParseTime(m_options.since);  // checked with the command line
    std::vector<std::string> lines;
    std::string problem;
    if (!ReadHistory(place.path, lines, problem)) {
        m_report->Error("the history cannot be read: " + problem);
        return m_report->Finish(kExitError);
    }
    if (lines.empty()) m_report->Say("no configuration has been recorded in " + place.path + " yet");
    const std::string& device = m_options.device;
    long shown = 0, spoilt = 0;
    for (const std::string& line : lines) {
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        const auto text = [&](const char* key) {
            return entry.is_object() && entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>()
                                                                                      : std::string();
        };
        const std::optional<std::int64_t> when = ParseTime(text("time"));
        if (text("line") != "history" || !when || !entry.contains("settings") || !entry.contains("leftOut")) {
            ++spoilt;
            continue;
        }
        if (since && *when < *since) continue;
        if (!device.empty() && device != text("path") && device != text("keyboard") && device != text("serial") &&
            device != text("port"))
            continue;
        m_report->HistoryEntry(line);
        ++shown;
    }
    if (spoilt > 0)
        m_report->Say(std::to_string(spoilt) + " line" + (spoilt == 1 ? " of the history is" : "s of the history are") +
                      " no history line and left out");
    if (!lines.empty() && shown == 0) m_report->Say("no line of the history is of the readers and time asked for");
    return m_report->Finish(kExitConfigured);
}

}  // namespace readerctl

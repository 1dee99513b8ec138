// What a run tells: in text for a person, or as one JSON document (JSON Lines for
// `watch`) for a program, with every human message on stderr beside it.
#pragma once

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/readerctl/cards.h"
#include "app/readerctl/readerctl.h"
#include "app/readerctl/results.h"

namespace readerctl {

struct FormatRow {
    int code;
    std::string name;
    std::vector<std::string> kinds;  // the reader kinds that take it
};

class Reporter {
public:
    // `priorities`: each line begins with its syslog priority (Host::syslogPriorities).
    explicit Reporter(std::ostream& messages, bool priorities = false)
        : m_messages(messages), m_priorities(priorities) {}
    virtual ~Reporter() = default;

    // A message for a person, on stderr.
    void Say(const std::string& message) { Tell(message, kInformation); }
    // An error: said, and kept among the errors of the run.
    void Error(const std::string& message) {
        m_errors.push_back(message);
        Tell(message, kError);
    }
    // Text said as it is (the access notice), kept under `key`.
    virtual void Notice(const char* key, const std::string& text) = 0;
    // A value for a program alone, kept under `key`.
    virtual void Record(const char* key, const std::string& value) = 0;
    // The readers attached, as listed (again, once they have had their turns).
    virtual void Readers(const ReaderListing& listing) = 0;
    // The table of `list`: a row per reader; verbose, each reader's interfaces and
    // the interfaces skipped too.
    virtual void ReaderTable(const ReaderListing& listing) = 0;
    // The table of `formats`.
    virtual void FormatTable(const std::vector<FormatRow>& formats) = 0;
    // How one reader fared, as soon as it is known.
    virtual void Reader(const ReaderResult& result) = 0;
    // A card that `reader` typed (`read`): in the output alone, never among the messages.
    virtual void Card(const ::Reader& reader, const readerctl::Card& card) = 0;
    // A line of the history (`history`), as kept.
    virtual void HistoryEntry(const std::string& line) = 0;
    virtual void Summary(long succeeded, long failed) = 0;
    // Ends the run with `code`, and returns it.
    virtual int Finish(int code) = 0;

protected:
    // The syslog priorities of the lines.
    static constexpr int kError = 3, kWarning = 4, kInformation = 6;
    // What begins a line of `priority`: "<6>", or nothing without priorities.
    std::string Priority(int priority) const {
        if (!m_priorities) return std::string();
        std::string mark = "<0>";
        mark[1] = static_cast<char>('0' + priority);
        return mark;
    }

    std::ostream& m_messages;
    std::vector<std::string> m_errors;
    const bool m_priorities;

private:
    // A message of `priority` on stderr, each of its lines marked with it.
    void Tell(const std::string& message, int priority) {
        // In one write, so that the lines of processes that share the stream do not mix.
        if (!m_priorities) {
            m_messages << "readerctl: " + message + '\n';
            return;
        }
        std::istringstream lines("readerctl: " + message);
        std::string marked;
        for (std::string line; std::getline(lines, line);) marked += Priority(priority) + line + '\n';
        m_messages << marked;
    }
};

// A text that a device tells (a serial number, a port, a path), fit for a terminal:
// control characters (C0, DEL and C1) and bytes that are no UTF-8 as \xNN, so that
// a device cannot put terminal escape sequences into the output.
std::string Printable(const std::string& text);

// One report of an exchange, in a line: its type and its bytes in hexadecimal.
std::string ExchangeLine(const hid::sim::Exchange& step);

// The history's line of a reader's turn in `command`, at `time`: the reader, the
// settings it was sent and its result (never a card's text, nor a key's digits).
std::string HistoryLine(const ReaderResult& result, const std::string& command, const std::string& time);

// The reporter of `command`: text on `host.out`, or with `json`, JSON on it;
// `verbose` for `list --verbose`. The JSON of `watch` and `history` is JSON Lines.
std::unique_ptr<Reporter> MakeReporter(Host& host, const std::string& command, bool json, bool verbose = false);

}  // namespace readerctl

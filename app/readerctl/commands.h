// The commands of readerctl, each one run of it over the readers attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/readerctl/command_line.h"
#include "app/readerctl/report.h"
#include "app/readerctl/settings.h"

namespace readerctl {

// "10 s": a bound in whole seconds, rounded up.
std::string Seconds(std::uint32_t ms);
// What is wrong with a listing that gave no readers to go by (none at all, or one
// that ended early); null when it is whole.
const char* ListingFault(const ReaderListing& listing);

class Command {
public:
    Command(Host& host, const Options& options)
        : m_host(host), m_options(options),
          m_report(MakeReporter(host, options.command, options.json, options.verbose)) {}

    int List();
    int Set(bool restore);
    int Watch();  // watch.cpp
    int Read();   // read.cpp
    int Formats();

private:
    bool GatherSettings(Settings& settings);
    std::optional<ReaderListing> Listing(ListAccess access);
    std::optional<int> Select(const ReaderListing& listing, std::vector<Reader>& selected);
    std::string ReaderLines(const std::vector<Reader>& readers);
    void TellDenied(const std::vector<Reader>& readers);
    bool SaveProfile(const Settings& settings);
    int Conclude(const std::vector<ReaderResult>& results, int failure = 0);
    // read.cpp: whether the command line asks for a verification, whether it can
    // be had (said when not), and the verification of a reader configured.
    bool Verifying() const { return m_options.verify.has_value() || m_options.verifySame; }
    bool VerificationPossible();
    // `pause` waits a moment (at most the milliseconds given) while a reader's
    // keyboard interface is waited for; a watch hears its arrivals meanwhile.
    using Pause = std::function<void(std::uint32_t)>;
    void Verify(ReaderResult& result, const ReaderConfig& config, const Pause& pause);
    // How a wait for a reader's keyboard interface ended.
    enum class KeyboardWait { Came, NeverCame, Gone, Stopped };
    KeyboardWait AwaitKeyboard(Reader& reader, const Pause& pause);

    Host& m_host;
    const Options& m_options;
    std::unique_ptr<Reporter> m_report;
    std::optional<Card> m_reference;  // --verify-same: what the first reader's test card typed
};

}  // namespace readerctl

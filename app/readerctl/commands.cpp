/*
 * Carries out the listing, setting and format commands, each ending in the exit code that the
 * reporter's Finish returns. A setting run goes from the typed settings through the listing, the
 * selection and the checks to one Provision and one Verify for each reader, and Conclude turns the
 * results into the summary and the code. The helpers report their own errors, so a caller that
 * gets false or nothing back only has to finish with a code. Options, host and reporter are
 * members that these steps share.
 */
#include "app/readerctl/commands.h"

#include <algorithm>

#include "app/readerctl/provision.h"

namespace readerctl {
namespace {

// Which reader kinds take each card-number format: both kinds carry the code in
// the same packet byte, and neither refuses one.
constexpr ReaderKind kFormatKinds[] = {READER_FEATURE, READER_REPORT};

}  // namespace

// The outright failure is tested first, so that a listing that never came is not called merely
// incomplete. The texts are string literals: the pointer stays valid and is not to be freed.
const char* ListingFault(const ReaderListing& listing) {
    if (!listing.listed) return "the HID interfaces cannot be listed";
    if (!listing.complete) return "the listing of the HID interfaces ended early; readers may be missing";
    return nullptr;
}

// Reads the profile first, then lays the typed flags over it with Override. Problems of both are
// collected and reported together, so that one run shows them all. False means that at least one
// was reported and that `settings` is not to be used.
bool Command::GatherSettings(Settings& settings) {
    std::vector<std::string> problems;
    if (!m_options.profile.empty()) ReadProfile(m_options.profile, settings, problems);
    Settings flags;
    const auto switchFlag = [&](const std::optional<std::string>& text, const char* name,
                                std::optional<bool>& target) {
        // A flag that was not typed leaves its target empty. One typed with a text that
        // ParseSwitch refuses leaves it empty too, but adds a problem, so a typing error cannot
        // pass for a flag left out.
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
    // An absent key compares unequal to "-", so standard input is read only when it was asked for.
    if (flags.key == "-") {
        // The key from standard input keeps it out of the process list.
        std::string line;
        if (m_host.in == nullptr || !std::getline(*m_host.in, line)) {
            problems.push_back("--key -: no key could be read from standard input");
            // Without the reset the "-" itself would go on to CheckValues as if it were the key.
            flags.key.reset();
        } else {
            // getline takes off the LF but leaves the CR of a CR LF line, which would otherwise
            // become the key's last character.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            flags.key = line;
        }
    }
    // Only the flags are checked here, before they are merged; what is wrong with the profile was
    // already collected by ReadProfile.
    for (std::string& problem : CheckValues(flags)) problems.push_back(std::move(problem));
    settings.Override(flags);
    for (const std::string& problem : problems) m_report->Error(problem);
    return problems.empty();
}

// The readers attached, or nothing (with the error said) when the platform gives
// no listing, or one that ended early.
std::optional<ReaderListing> Command::Listing(ListAccess access) {
    ReaderListing listing = ListReaders(access);
    // Reported before the fault is looked at, so the readers of a listing that ended early are
    // passed on even though the run stops.
    m_report->Readers(listing);
    if (const char* fault = ListingFault(listing)) {
        m_report->Error(fault);
        return std::nullopt;
    }
    return listing;
}

// Gives one indented line for each reader, with serial and port only where they are known. Each
// line ends in a newline, so the text is meant to close a message.
std::string Command::ReaderLines(const std::vector<Reader>& readers) {
    std::string text;
    for (const Reader& reader : readers)
        text += "    " + reader.path + "  " + Ids(reader) + "  " + KindName(reader.kind) +
                (reader.serial.empty() ? "" : "  serial " + reader.serial) +
                (reader.port.empty() ? "" : "  port " + reader.port) + "\n";
    return text;
}

void Command::TellDenied(const std::vector<Reader>& readers) {
    std::vector<Reader> denied;
    std::copy_if(readers.begin(), readers.end(), std::back_inserter(denied),
                 [](const Reader& r) { return r.access == ReaderAccess::Denied; });
    // Nothing is said when no reader was denied, when the host supplies no accessNotice, or,
    // below, when the notice it makes is empty.
    if (denied.empty() || !m_host.accessNotice) return;
    const std::string notice = m_host.accessNotice(denied);
    if (notice.empty()) return;
    m_report->Notice("accessNotice", notice);
}

bool Command::SaveProfile(const Settings& settings) {
    std::string problem;
    if (!WriteProfile(m_options.saveProfile, settings, problem)) {
        m_report->Error(problem);
        return false;
    }
    m_report->Say("profile written to " + m_options.saveProfile);
    m_report->Record("profileWritten", m_options.saveProfile);
    return true;
}

// The summary and the exit code of a run that went through `results`; `failure`,
// when not 0, is the exit code of a run that could not go on.
int Command::Conclude(const std::vector<ReaderResult>& results, int failure) {
    const auto succeeded = std::count_if(results.begin(), results.end(),
                                         [](const ReaderResult& r) { return Succeeded(r.result); });
    // Whatever Succeeded refuses counts as failed, so the two numbers always add up to the
    // results: 3 results with 2 successes give 2 and 1.
    const auto failed = static_cast<std::ptrdiff_t>(results.size()) - succeeded;
    m_report->Summary(static_cast<long>(succeeded), static_cast<long>(failed));

    TellDenied(ReadersOf(results));

    // A stop outranks both `failure` and the results, but comes after the summary, so an
    // interrupted run still tells what was done.
    if (StopRequested()) return m_report->Finish(kExitInterrupted);
    return m_report->Finish(failure != 0 ? failure : ExitOf(results));
}

int Command::List() {
    // The access of each reader is needed below, for the messages and for the exit code, hence
    // Tell and not the Skip that Set uses.
    const std::optional<ReaderListing> listing = Listing(ListAccess::Tell);
    if (!listing) return m_report->Finish(kExitError);
    m_report->ReaderTable(*listing);
    for (const Reader& reader : listing->readers)
        if (!reader.configurable)
            m_report->Say(reader.path +
                          ": none of its interfaces takes the configuration: the one that does has not come (yet), "
                          "or it is a variant of the reader that this program does not know (list --verbose shows "
                          "its interfaces)");
        else if (reader.access == ReaderAccess::Unusable)
            m_report->Say(reader.path + ": its output report of " + std::to_string(reader.outputLength) +
                          " bytes is too short for the configuration packet (" +
                          std::to_string(kMinOutputReportLength) + " bytes)");
    TellDenied(listing->readers);
    // Tested before the search below, which finds nothing in an empty list and would treat it as
    // readers that do not open.
    if (listing->readers.empty()) return m_report->Finish(kExitNoReader);
    const bool anyOpens = std::any_of(listing->readers.begin(), listing->readers.end(),
                                      [](const Reader& r) { return r.access == ReaderAccess::Granted; });
    // One reader that opens is enough: with one Granted and one Denied the run still ends in
    // kExitConfigured.
    return m_report->Finish(anyOpens ? kExitConfigured : ExitWhenNoneOpens(listing->readers));
}

// Which of the readers listed the command line selects; the exit code, with the
// error said, when it selects none.
std::optional<int> Command::Select(const ReaderListing& listing, std::vector<Reader>& selected) {
    // Tries --device first, then --match, then --all or a sole reader. `selected` is filled only
    // when nothing is returned; a returned code means that the error has been reported.
    const std::string& device = m_options.device;
    std::vector<Reader> named;
    for (const Reader& reader : listing.readers)
        if (!device.empty() && ReaderNamedBy(reader, device)) named.push_back(reader);
    if (listing.readers.empty()) {
        m_report->Error("no supported reader is attached");
        return kExitNoReader;
    }
    const std::string& match = m_options.match;
    if (!device.empty()) {
        // Decided from the listing alone: a name that is no reader's is never opened.
        if (named.empty()) {
            m_report->Error(Echo(device) +
                            " names no supported reader attached; the supported readers attached are:\n" +
                            ReaderLines(listing.readers));
            return kExitNoReader;
        }
        // A name that fits several readers is refused, not settled by taking the first, since the
        // wrong reader might be configured.
        if (named.size() > 1) {
            m_report->Error(Echo(device) + " names " + std::to_string(named.size()) +
                            " readers; choose one by its path or port:\n" + ReaderLines(named));
            return kExitUsage;
        }
        // Beside --device, --match only confirms the choice; it neither adds readers nor picks
        // another one.
        if (!match.empty() && Ids(named.front()) != match) {
            m_report->Error(Echo(device) + " names a reader " + Ids(named.front()) + ", which --match " + match +
                            " leaves out:\n" + ReaderLines(named));
            return kExitUsage;
        }
        selected = named;
    } else if (!match.empty()) {
        // All readers of the model are taken, without --all being needed. The comparison is exact,
        // which is why the option is kept in lower case.
        std::copy_if(listing.readers.begin(), listing.readers.end(), std::back_inserter(selected),
                     [&](const Reader& r) { return Ids(r) == match; });
        if (selected.empty()) {
            m_report->Error("no reader " + match + " is attached; the supported readers attached are:\n" +
                            ReaderLines(listing.readers));
            return kExitNoReader;
        }
    } else if (m_options.all || listing.readers.size() == 1) {
        // A sole reader needs no option; with two or more the choice must be spelled out.
        selected = listing.readers;
    } else {
        m_report->Error(std::to_string(listing.readers.size()) +
                        " supported readers are attached; choose one with --device (the path of any of its "
                        "interfaces, its serial number or its port), those of one model with --match VVVV:PPPP, or "
                        "all of them with --all:\n" +
                        ReaderLines(listing.readers));
        return kExitUsage;
    }
    return std::nullopt;
}

// Sends one configuration to each selected reader in turn. For a restore `settings` stays empty
// and FactoryConfig supplies the values.
int Command::Set(bool restore) {
    Settings settings;
    if (!restore) {
        if (!GatherSettings(settings)) return m_report->Finish(kExitUsage);
        if (!AnyGiven(settings)) {
            m_report->Error("set: no setting given; give at least one (readerctl set --help), or send the "
                            "factory configuration with readerctl restore");
            return m_report->Finish(kExitUsage);
        }
    }
    // Saving alone sends nothing; with a selection the readers are set too, and the
    // profile is written once they have passed every check.
    const bool selects = !m_options.device.empty() || m_options.all || !m_options.match.empty();
    // Only a typed selection counts here: a sole attached reader, which Select would take by
    // itself, is not set when just a profile is to be saved.
    if (!m_options.saveProfile.empty() && !selects) return m_report->Finish(SaveProfile(settings) ? kExitConfigured : kExitError);

    // Listed without being opened: each reader selected is opened once, for its turn.
    std::optional<ReaderListing> listing = Listing(ListAccess::Skip);
    if (!listing) return m_report->Finish(kExitError);
    std::vector<Reader> selected;
    if (const std::optional<int> code = Select(*listing, selected)) return m_report->Finish(*code);

    // Every check before the first report goes out.
    bool valid = true;
    // The loop goes on after a problem, so that those of all selected readers are reported before
    // the run ends.
    for (const Reader& reader : selected)
        for (const std::string& problem : CheckKind(settings, reader.kind, reader.path)) {
            m_report->Error(problem);
            valid = false;
        }
    // VerificationPossible reports its own reason, and is asked only when the settings suit every
    // reader.
    if (!valid || !VerificationPossible()) return m_report->Finish(kExitUsage);
    // Written before the first Provision, so a profile that cannot be saved ends the run with no
    // reader changed.
    if (!m_options.saveProfile.empty() && !SaveProfile(settings)) return m_report->Finish(kExitError);

    // The kinds present among the selected readers are passed to Describe along with the settings.
    const bool features = std::any_of(selected.begin(), selected.end(),
                                      [](const Reader& r) { return r.kind == READER_FEATURE; });
    const bool reports = std::any_of(selected.begin(), selected.end(),
                                     [](const Reader& r) { return r.kind == READER_REPORT; });
    if (restore)
        m_report->Say("sending the factory configuration: " + Describe(settings, features, reports, false));
    else
        m_report->Say("sending " + Describe(settings, features, reports, true));

    const ReaderConfig config = restore ? FactoryConfig() : ToConfig(settings);
    std::vector<ReaderResult> results;
    for (const Reader& reader : selected) {
        // After a stop the readers left over get an Interrupted result without being provisioned,
        // so `results` keeps one entry for each selected reader. With 4 selected and a stop during
        // the second, the third and fourth are Interrupted.
        results.push_back(StopRequested() ? ReaderResult{reader, Result::Interrupted, {}, {}, {}, {}}
                                          : Provision(reader, config, m_options.dryRun, m_host));
        // Verify takes the result by reference and may change it, so the reader is reported only
        // afterwards. It is called for failed and interrupted results too.
        Verify(results.back(), config, m_host.sleep);
        m_report->Reader(results.back());
    }
    // The readers as listed, with what their turns found on opening them.
    for (const ReaderResult& result : results)
        for (Reader& listed : listing->readers)
            if (listed.path == result.reader.path) listed = result.reader;
    // The listing was first reported before any reader had been opened; this second report carries
    // the updated entries, matched by path, and leaves those not selected as they were.
    m_report->Readers(*listing);
    return Conclude(results);
}

// Needs no reader attached: the table is built from the codes 0 to kCardNoFormatCount - 1, each
// row with the same list of kinds.
int Command::Formats() {
    std::vector<std::string> kinds;
    for (ReaderKind kind : kFormatKinds) kinds.push_back(KindName(kind));
    std::vector<FormatRow> formats;
    for (int code = 0; code < kCardNoFormatCount; ++code) formats.push_back({code, FormatName(code), kinds});
    m_report->FormatTable(formats);
    return m_report->Finish(kExitConfigured);
}

}  // namespace readerctl

// The watch: each reader plugged in from now on, configured once, until
// interrupted or enough have come.
#include <algorithm>
#include <set>

#include "app/readerctl/commands.h"
#include "app/readerctl/provision.h"

namespace readerctl {

int Command::Watch() {
    Settings settings;
    if (!GatherSettings(settings)) return m_report->Finish(kExitUsage);
    std::unique_ptr<hid::ArrivalSource> arrivals = m_host.openArrivals ? m_host.openArrivals() : nullptr;
    if (!arrivals) {
        m_report->Error("cannot watch for readers being plugged in");
        return m_report->Finish(kExitError);
    }
    const std::optional<ReaderListing> present = Listing();
    m_report->Say("waiting for readers to be plugged in (" + std::to_string(present ? present->readers.size() : 0) +
                  " already attached are left alone); Ctrl+C ends");
    m_report->Say("sending " + Describe(settings, true, true, true));
    const ReaderConfig config = ToConfig(settings);
    // The readers attached or taken so far: after the source lost events, those
    // listed that are not among them are the arrivals it missed.
    std::set<std::string> known;
    if (present)
        for (const Reader& reader : present->readers) known.insert(reader.path);

    std::vector<ReaderResult> results;
    std::vector<std::string> arrived;
    int failure = 0;
    while (!StopRequested() && (m_options.count == 0 || static_cast<int>(results.size()) < m_options.count)) {
        if (arrived.empty() && !arrivals->Wait(250, arrived)) {
            m_report->Error("the watch for readers failed");
            failure = kExitError;
            break;
        }
        if (arrivals->TakeLost()) {
            m_report->Say("events of readers being plugged in were lost; the readers attached are listed again");
            const ReaderListing listing = ListReaders();
            for (const Reader& reader : listing.readers)
                if (!known.contains(reader.path) &&
                    std::find(arrived.begin(), arrived.end(), reader.path) == arrived.end())
                    arrived.push_back(reader.path);
            // A reader gone since is forgotten: another may come at its path.
            if (listing.complete)
                std::erase_if(known, [&](const std::string& path) {
                    return std::none_of(listing.readers.begin(), listing.readers.end(),
                                        [&](const Reader& reader) { return reader.path == path; });
                });
        }
        if (arrived.empty()) continue;
        const std::string path = arrived.front();
        arrived.erase(arrived.begin());

        // A node may come before the rule that lets this user open it: a denied
        // reader is tried again for a short while before it counts as denied.
        ReaderListing listing;
        const Reader* reader = nullptr;  // the supported reader at `path`, if it is one
        for (std::uint32_t waited = 0;; waited += m_host.deniedRetryStepMs) {
            listing = ListReaders();
            const auto found = std::find_if(listing.readers.begin(), listing.readers.end(),
                                            [&](const Reader& r) { return SameInterfacePath(r.path, path); });
            reader = found == listing.readers.end() ? nullptr : &*found;
            if (!reader || reader->access != ReaderAccess::Denied || waited >= m_host.deniedRetryMs || StopRequested())
                break;
            m_host.sleep(m_host.deniedRetryStepMs);
        }
        if (!reader) continue;  // another device, or gone again
        known.insert(reader->path);

        ReaderResult result{*reader, Result::InvalidSetting, m_host.now ? m_host.now() : std::string(), {}};
        const std::vector<std::string> problems = CheckKind(settings, reader->kind, reader->path);
        for (const std::string& problem : problems) m_report->Error(problem);
        if (problems.empty()) {
            const std::string when = result.when;
            result = Provision(*reader, config, m_options.dryRun, m_host);
            result.when = when;
        }
        results.push_back(result);
        m_report->Reader(results.back());
        if (!m_host.out) {  // nobody reads the results any more
            failure = kExitError;
            break;
        }
    }
    return Conclude(results, failure);
}

}  // namespace readerctl

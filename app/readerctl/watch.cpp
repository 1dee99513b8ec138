// The watch: each reader plugged in from now on, configured once, until
// interrupted or enough have come. What arrives is a HID interface; the interfaces
// of one reader come one after the other, and the reader counts once.
#include <algorithm>

#include "app/readerctl/commands.h"
#include "app/readerctl/provision.h"

namespace readerctl {
namespace {

// A reader the watch has met: attached when it began, or plugged in since.
struct Met {
    Reader reader;                     // as listed last
    std::vector<std::string> arrived;  // the paths of its interfaces that came (or were there at the start)
    bool waiting = false;              // for its configuration interface, until `deadline`
    std::uint64_t deadline = 0;
};

bool Holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return SameInterfacePath(p, path); });
}

std::vector<std::string> InterfacePaths(const Reader& reader) {
    std::vector<std::string> paths;
    for (const ReaderInterface& i : reader.interfaces) paths.push_back(i.path);
    return paths;
}

// Whether `path`, which arrived as an interface of `listed`, is another interface
// of the reader met as `met`: that reader's device, a path that has not come of it
// before, and every one that did is still there. Otherwise `listed` is another
// reader, plugged in where that one was.
bool Completes(const Met& met, const Reader& listed, const std::string& path) {
    return SameDevice(met.reader, listed) && !Holds(met.arrived, path) &&
           std::all_of(met.arrived.begin(), met.arrived.end(),
                       [&](const std::string& p) { return ReaderNamedBy(listed, p); });
}

}  // namespace

std::string Seconds(std::uint32_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

int Command::Watch() {
    Settings settings;
    if (!GatherSettings(settings) || !VerificationPossible()) return m_report->Finish(kExitUsage);
    std::unique_ptr<hid::ArrivalSource> arrivals = m_host.openArrivals ? m_host.openArrivals() : nullptr;
    if (!arrivals) {
        m_report->Error("cannot watch for readers being plugged in");
        return m_report->Finish(kExitError);
    }
    // Listed, not opened: they are left alone, or with --attached, taken as if
    // each of their interfaces had just come. Without a whole listing the readers
    // already attached cannot be told from those plugged in: the watch fails
    // rather than take a reader for the other.
    const std::optional<ReaderListing> present = Listing(ListAccess::Skip);
    if (!present) return m_report->Finish(kExitError);
    m_report->Say("waiting for readers to be plugged in (" + std::to_string(present->readers.size()) +
                  " already attached are " + (m_options.attached ? "configured first" : "left alone") +
                  "); Ctrl+C ends");
    m_report->Say("sending " + Describe(settings, true, true, true));
    std::vector<Met> met;
    std::vector<std::string> arrived;
    for (const Reader& reader : present->readers) {
        if (!m_options.attached)
            met.push_back({reader, InterfacePaths(reader)});
        else
            for (const std::string& path : InterfacePaths(reader)) arrived.push_back(path);
    }
    if (m_host.ready) m_host.ready();

    std::vector<ReaderResult> results;
    InterfaceMemo memo;  // what the last listing learned: an arrival needs a look at the new interfaces alone
    int failure = 0;
    const auto enough = [&] {
        return failure != 0 || StopRequested() ||
               (m_options.count != 0 && static_cast<int>(results.size()) >= m_options.count);
    };
    // A reader's turn, and its line: the settings its kind has.
    const auto turn = [&](const Reader& reader) {
        std::vector<std::string> leftOut;
        const ReaderConfig config = ToConfig(ForKind(settings, reader.kind, leftOut));
        const std::string when = m_host.now ? m_host.now() : std::string();
        // A node may come before the rule that lets this user open it: a denied
        // reader is tried again for a short while before it counts as denied.
        ReaderResult result = Provision(reader, config, m_options.dryRun, m_host);
        for (std::uint32_t waited = 0;
             result.result == Result::Denied && waited < m_host.deniedRetryMs && !StopRequested();
             waited += m_host.deniedRetryStepMs) {
            m_host.sleep(m_host.deniedRetryStepMs);
            result = Provision(reader, config, m_options.dryRun, m_host);
        }
        result.when = when;
        result.leftOut = leftOut;
        // A keyboard that comes while it is waited for is heard as an arrival of
        // the reader, and handled as such after its turn.
        Verify(result, config, [&](std::uint32_t ms) {
            std::vector<std::string> heard;
            if (!arrivals->Wait(ms, heard)) return;
            arrived.insert(arrived.end(), heard.begin(), heard.end());
        });
        results.push_back(result);
        m_report->Reader(results.back());
        Record(results.back());
        if (!m_host.out) failure = kExitError;  // nobody reads the results any more
    };
    // A reader still without its configuration interface counts as failed once.
    const auto giveUp = [&](Met& waiting) {
        waiting.waiting = false;
        m_report->Say(waiting.reader.path + ": no interface that takes the configuration came within " +
                      Seconds(m_host.configurationWaitMs));
        turn(waiting.reader);
    };
    // Forgets the readers that are no longer attached (but for one being waited
    // for): another may come in their place.
    const auto forgetGone = [&](const ReaderListing& listing) {
        if (!listing.complete) return;
        std::erase_if(met, [&](const Met& m) {
            return !m.waiting && std::none_of(listing.readers.begin(), listing.readers.end(),
                                              [&](const Reader& r) { return SameDevice(r, m.reader); });
        });
    };

    while (!enough()) {
        const std::size_t queued = arrived.size();
        if (arrived.empty() && !arrivals->Wait(250, arrived)) {
            m_report->Error("the watch for readers failed");
            failure = kExitError;
            break;
        }
        for (std::size_t i = queued; i < arrived.size(); ++i) memo.Forget(arrived[i]);
        if (arrivals->TakeLost()) {
            // The interfaces listed that did not come before are the arrivals it missed.
            m_report->Say("events of readers being plugged in were lost; the readers attached are listed again");
            memo.Clear();
            const ReaderListing listing = ListReaders(ListAccess::Skip, memo);
            if (const char* fault = ListingFault(listing)) {
                m_report->Error(std::string(fault) + ", after events were lost; the watch cannot tell the readers "
                                "plugged in");
                failure = kExitError;
                break;
            }
            for (const Reader& reader : listing.readers) {
                const auto known = std::find_if(met.begin(), met.end(),
                                                [&](const Met& m) { return SameDevice(m.reader, reader); });
                for (const ReaderInterface& i : reader.interfaces)
                    if (!(known != met.end() && Holds(known->arrived, i.path)) && !Holds(arrived, i.path))
                        arrived.push_back(i.path);
            }
            forgetGone(listing);
        }
        for (Met& m : met)
            if (m.waiting && !enough() && m_host.clock() >= m.deadline) giveUp(m);
        if (arrived.empty() || enough()) continue;
        const std::string path = arrived.front();
        arrived.erase(arrived.begin());
        memo.Forget(path);  // a listing since it came may have met it before it was whole

        const ReaderListing listing = ListReaders(ListAccess::Skip, memo);
        forgetGone(listing);
        const auto reader = std::find_if(listing.readers.begin(), listing.readers.end(),
                                         [&](const Reader& r) { return ReaderNamedBy(r, path); });
        if (reader == listing.readers.end()) continue;  // another device, or gone again
        if (!m_options.match.empty() && Ids(*reader) != m_options.match) continue;  // left alone
        const auto seen =
            std::find_if(met.begin(), met.end(), [&](const Met& m) { return SameDevice(m.reader, *reader); });
        if (seen != met.end() && Completes(*seen, *reader, path)) {
            seen->arrived.push_back(path);
            seen->reader = *reader;
            // Done already, left alone, or still without its configuration interface.
            if (!seen->waiting || !reader->configurable) continue;
            seen->waiting = false;
        } else {
            if (seen != met.end() && seen->waiting) giveUp(*seen);  // unplugged, and another came in its place
            Met& now = seen != met.end() ? *seen : met.emplace_back();
            now = Met{*reader, {path}};
            if (!reader->configurable) {
                now.waiting = true;
                now.deadline = m_host.clock() + m_host.configurationWaitMs;
                m_report->Say(reader->path + ": waiting up to " + Seconds(m_host.configurationWaitMs) +
                              " for its interface that takes the configuration");
                continue;
            }
        }
        if (!enough()) turn(*reader);
    }
    for (const Met& m : met)
        if (m.waiting)
            m_report->Say("left alone: " + m.reader.path +
                          ", whose interface that takes the configuration had not come when the watch ended");
    return Conclude(results, failure);
}

}  // namespace readerctl

// The soak: many whole operations (find the reader, open it, send a configuration,
// read an answer on the report path, close it) through the simulated readers, each
// under the next fault in a cycle of every fault they can inject. It checks each
// outcome against the one the fault must lead to and that nothing stays open after
// any operation, and prints the outcomes by fault, the open handles, the resident
// memory at start and end and the time per operation.
//
//   soak [--operations N] [--kind feature|report|both]
//
// Exit status 0 when every operation ended as expected with nothing left open.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "reader/sim/sim_platform.h"
#include "tests/soak/operation.h"

namespace {

using hid::sim::Completion;
using hid::sim::Interface;
using hid::sim::Vanish;

using soak::kOutcomeNames;
using soak::Outcome;
using enum soak::Outcome;

// One bit per reader kind, so a fault can name both: kFeature | kReport is 3, and masking it with
// either bit gives a nonzero result.
constexpr unsigned kFeature = 1, kReport = 2;

// One way for an operation to go wrong, with the outcome RunOperation must then return. Several
// faults may lead to the same outcome.
struct Fault {
    const char* name;
    unsigned kinds;  // the reader kinds it applies to
    Outcome expected;
    // Sets the fault up before the operation starts: on the platform for faults of the listing, on
    // the interface for faults of the reader itself. It need not undo anything, since Soak
    // restores both before the next operation.
    std::function<void(hid::sim::Platform&, Interface&)> arm;
    // An unplugging between finding and opening cannot be armed beforehand, because the search
    // would then already miss the reader and end in kNoReader. Soak does it through the beforeOpen
    // hook instead.
    bool unplugBeforeOpen = false;
};

// The reader sits second in the listing, after a foreign device.
constexpr int kReaderIndex = 1;

// The table is built on the first call and lives until the program ends, so the pointers that Soak
// takes into it stay valid.
const std::vector<Fault>& Faults() {
    static const std::vector<Fault> faults = {
        {"none", kFeature | kReport, kSent, [](auto&, auto&) {}},
        {"listing unobtainable", kFeature | kReport, kNoReader, [](auto& sim, auto&) { sim.failListing = true; }},
        {"enumeration broken", kFeature | kReport, kNoReader, [](auto& sim, auto&) { sim.failEnumAt = kReaderIndex; }},
        {"detail unreadable", kFeature | kReport, kNoReader, [](auto& sim, auto&) { sim.failDetailAt = kReaderIndex; }},
        {"opens refused", kFeature | kReport, kNoReader,
         [](auto&, auto& reader) { reader.opensReadWrite = reader.opensQueryOnly = false; }},
        {"open in its mode refused", kFeature | kReport, kOpenFailed,
         [](auto&, auto& reader) {
             (reader.inputLength == 9 ? reader.opensQueryOnly : reader.opensReadWrite) = false;
         }},
        {"ids unreadable", kFeature | kReport, kNoReader, [](auto&, auto& reader) { reader.idsReadable = false; }},
        {"capabilities unreadable", kReport, kSendFailed, [](auto&, auto& reader) { reader.capsReadable = false; }},
        {"unplugged before open", kFeature | kReport, kOpenFailed, [](auto&, auto&) {}, true},
        {"feature calls fail", kFeature, kSendFailed, [](auto&, auto& reader) { reader.featureCallsFail = true; }},
        {"unplugged at set-feature", kFeature, kSendFailed,
         [](auto&, auto& reader) { reader.vanish = Vanish::OnSetFeature; }},
        {"unplugged at get-feature", kFeature, kSendFailed,
         [](auto&, auto& reader) { reader.vanish = Vanish::OnGetFeature; }},
        {"refusing answer", kFeature, kSendFailed, [](auto&, auto& reader) { reader.featureAnswer.fill(0xAA); }},
        {"acknowledging answer", kFeature, kAcknowledged, [](auto&, auto& reader) { reader.featureAnswer[4] = 0x02; }},
        {"write never completes", kReport, kSendFailed,
         [](auto&, auto& reader) { reader.writeCompletion = Completion::Never; }},
        {"write fails", kReport, kSendFailed, [](auto&, auto& reader) { reader.writeCompletion = Completion::Error; }},
        {"write partial", kReport, kSendFailed,
         [](auto&, auto& reader) { reader.writeCompletion = Completion::Partial; }},
        {"unplugged at write", kReport, kSendFailed, [](auto&, auto& reader) { reader.vanish = Vanish::OnWrite; }},
        {"read times out", kReport, kReadFailed,
         [](auto&, auto& reader) { reader.readCompletion = Completion::Never; }},
        {"read fails", kReport, kReadFailed, [](auto&, auto& reader) { reader.readCompletion = Completion::Error; }},
        // A short input report still counts as read: the link keeps what arrived.
        {"read partial", kReport, kSent, [](auto&, auto& reader) { reader.readCompletion = Completion::Partial; }},
        {"unplugged at read", kReport, kReadFailed, [](auto&, auto& reader) { reader.vanish = Vanish::OnRead; }},
    };
    return faults;
}

// Whether a sent configuration reached the reader whole.
bool ReachedWhole(const Interface& reader, ReaderKind kind) {
    // A feature reader gets two reports, the command and then the payload; a lone command means
    // that the configuration itself did not arrive.
    if (kind == READER_FEATURE)
        return reader.featureReportsReceived.size() == 2 && reader.featureReportsReceived[1].size() == 9;
    // A report reader gets the whole configuration in one 65-byte report.
    return reader.outputReportsReceived.size() == 1 && reader.outputReportsReceived[0].size() == 65;
}

// Runs `operations` operations on a reader of `kind`; false on any unexpected outcome
// or anything left open.
bool Soak(ReaderKind kind, int operations) {
    const unsigned kindBit = kind == READER_FEATURE ? kFeature : kReport;
    // The faults of this kind in table order, 13 for a feature reader and 17 for a report reader.
    // Operation i runs under entry i modulo that number.
    std::vector<const Fault*> cycle;
    for (const Fault& fault : Faults())
        if (fault.kinds & kindBit) cycle.push_back(&fault);

    hid::sim::Platform sim;
    hid::SetActivePlatform(&sim);
    // The foreign device must be added first: kReaderIndex counts on the reader being at index 1,
    // and the enumeration and detail faults strike at that index.
    sim.Add(hid::sim::OtherDevice("foreign"));
    // An untouched copy of the reader. Assigning it back before an operation clears the last fault
    // and the reports received so far in one step.
    const Interface pristine =
        kind == READER_FEATURE ? hid::sim::FeatureReader("reader") : hid::sim::ReportReader("reader");
    Interface& reader = sim.Add(pristine);

    // Indexed by place in the cycle, not in Faults(), and then by outcome.
    std::vector<soak::OutcomeCounts> counts(cycle.size(), soak::OutcomeCounts{});
    int unexpected = 0, mostOpen = 0, cancelsExpected = 0;
    const double residentStart = soak::ResidentMiB();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < operations; ++i) {
        const std::size_t which = static_cast<std::size_t>(i) % cycle.size();
        const Fault& fault = *cycle[which];
        // The resets must all come before arm, which would otherwise have its fault wiped out
        // again.
        reader = pristine;
        sim.failListing = false;
        // -1 matches no index in the listing, so neither fault strikes.
        sim.failEnumAt = sim.failDetailAt = -1;
        // Emptied for each operation, so that the traces of a long run do not pile up and blur the
        // resident memory figures.
        sim.traces.clear();
        // The link keeps these between operations; a value left over from the last one could hide
        // a search or an open that failed to set its own.
        g_nReaderKind = g_nSessionKind = READER_NONE;
        g_nInReportLen = g_nOutReportLen = 0;
        fault.arm(sim, reader);
        // An operation that never completes has to be cancelled by the link when its wait runs
        // out. Two of the 17 report faults do this, so 17 report operations should add two
        // cancels.
        if (reader.writeCompletion == Completion::Never || reader.readCompletion == Completion::Never)
            ++cancelsExpected;

        // The values vary with i but stay within what the form offers: 15 formats, 32 sectors and
        // 4 blocks.
        ReaderConfig config;
        config.nCardNoType = static_cast<std::uint8_t>(i % 15);
        config.nMode = static_cast<std::uint8_t>(i & 1);
        config.nSector = static_cast<std::uint8_t>(i % 32);
        config.nBlock = static_cast<std::uint8_t>(i % 4);
        soak::Interruptions at;
        // The capture by reference is sound because RunOperation calls the hook before it returns.
        if (fault.unplugBeforeOpen) at.beforeOpen = [&reader] { reader.present = false; };
        const Outcome outcome = soak::RunOperation(config, at);
        ++counts[which][outcome];

        const int open = sim.OpenHandles() + sim.OpenLists() + sim.PendingOperations();
        mostOpen = std::max(mostOpen, open);
        // Anything left open ends the soak at once, since it would also show up in the counts of
        // the operations that follow. An unexpected outcome is merely counted.
        if (open != 0 || sim.OperationsDroppedWhilePending() != 0) {
            std::printf("operation %d (%s): %d handles, %d listings, %d operations pending, %d dropped while "
                        "pending\n",
                        i, fault.name, sim.OpenHandles(), sim.OpenLists(), sim.PendingOperations(),
                        sim.OperationsDroppedWhilePending());
            // The platform is a local of this function, so the link must let go of it before the
            // return.
            hid::SetActivePlatform(nullptr);
            return false;
        }
        // A kSent outcome must also be backed by what the reader received, so a success claimed
        // for a truncated or missing report counts as unexpected.
        if (outcome != fault.expected || (outcome == kSent && !ReachedWhole(reader, kind))) {
            // The counter rises before the test, so the total stays exact while at most ten lines
            // are printed.
            if (++unexpected <= 10)
                std::printf("operation %d (%s): %s, expected %s%s\n", i, fault.name, kOutcomeNames[outcome],
                            kOutcomeNames[fault.expected], outcome == kSent ? " with the whole packet" : "");
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double residentEnd = soak::ResidentMiB();
    hid::SetActivePlatform(nullptr);

    std::printf("%s reader: %d operations, %zu faults in turn\n", kind == READER_FEATURE ? "feature" : "report",
                operations, cycle.size());
    std::printf("  %-26s %10s  outcomes\n", "fault", "operations");
    for (std::size_t f = 0; f < cycle.size(); ++f) {
        // Totals differ by at most one between faults: 10000 operations over 13 faults give the
        // first three 770 and the others 769.
        int total = 0;
        for (int n : counts[f]) total += n;
        std::printf("  %-26s %10d  %s\n", cycle[f]->name, total, soak::Summary(counts[f]).c_str());
    }
    std::printf("  unexpected outcomes: %d\n", unexpected);
    std::printf("  timed-out operations cancelled: %d of %d\n", sim.cancels, cancelsExpected);
    std::printf("  open handles, listings and pending operations after each operation: at most %d\n", mostOpen);
    std::printf("  resident memory: %.2f MiB at start, %.2f MiB at end\n", residentStart, residentEnd);
    std::printf("  time per operation: %.2f us (%.3f s in all)\n", seconds * 1e6 / operations, seconds);
    // The cancels must match exactly: fewer would mean a stalled operation that was not cancelled,
    // more would mean a cancel where nothing had stalled.
    return unexpected == 0 && sim.cancels == cancelsExpected;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Whole operations through the simulated readers under every fault they can inject"};
    int operations = 10000;
    std::string kind = "both";
    // The check also keeps zero out, by which Soak would divide when it works out the time per
    // operation.
    app.add_option("--operations", operations, "operations per reader kind")->check(CLI::PositiveNumber);
    app.add_option("--kind", kind, "the reader kinds to soak")->check(CLI::IsMember({"feature", "report", "both"}));
    // Returns from main by itself on a bad argument or on --help, so no soak starts then.
    CLI11_PARSE(app, argc, argv);

    bool ok = true;
    if (kind != "report") ok = Soak(READER_FEATURE, operations) && ok;
    // Soak stands to the left of &&, so the report reader is soaked even when the feature reader
    // has failed.
    if (kind != "feature") ok = Soak(READER_REPORT, operations) && ok;
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}

/*
 * Lets the program run against simulated readers in place of real ones. ParseSimulatedKinds turns
 * a comma-separated list into rows of a table, and a Simulation builds the readers' interfaces
 * from them, either attached at once or queued to arrive during a watch. While it lives, its
 * platform is the active one; its destructor puts the earlier one back. Tell reports what reached
 * the interfaces, so it has to run before that.
 */
#include "app/readerctl/simulate.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "app/readerctl/readerctl.h"
#include "app/readerctl/report.h"
#include "app/readerctl/settings.h"

namespace readerctl {
namespace {

using hid::sim::Shape;

// A reader with a single interface; a keyboard that carries the feature report; a
// keyboard beside the interface that takes the configuration, of either kind.
constexpr SimulatedKind kKinds[] = {
    {"feature", Shape::Single, 0},
    {"report", Shape::Single, 1},
    {"feature-on-keyboard", Shape::FeatureOnKeyboard, 0},
    {"feature-beside-keyboard", Shape::FeatureBesideKeyboard, 0},
    {"report-beside-keyboard", Shape::ReportBesideKeyboard, 1},
};

}  // namespace

std::string SimulatedKindNames() {
    std::string names;
    for (const SimulatedKind& kind : kKinds) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    return names;
}

// Returns an empty text on success and otherwise the message, with `kinds` emptied so that no
// partial list is left. Names may repeat: "feature,feature" gives two readers. Blanks are not
// trimmed.
std::string ParseSimulatedKinds(const std::string& text, std::vector<SimulatedKind>& kinds) {
    kinds.clear();
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // After a trailing comma `start` equals the length of the text, which substr accepts and
        // answers with an empty name; "feature," is therefore reported as a missing kind.
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const SimulatedKind& k) { return name == k.name; });
        if (kind == std::end(kKinds)) {
            kinds.clear();
            return (text.empty()   ? std::string("no kind given")
                    : name.empty() ? std::string("a kind is missing")
                                   : "unknown kind \"" + Echo(name) + "\"") +
                   "; give the simulated readers' kinds, comma-separated, of " + SimulatedKindNames();
        }
        kinds.push_back(*kind);
        if (comma == std::string::npos) return std::string();
        start = comma + 1;
    }
}

Simulation::Simulation(const std::vector<SimulatedKind>& kinds, bool arriving, std::ostream& messages)
    : m_before(hid::ActivePlatform()), m_messages(messages) {
    m_arrivals = std::make_unique<hid::sim::Arrivals>(m_platform);
    for (const SimulatedKind& kind : kinds) {
        Simulated& reader = m_readers.emplace_back();
        // The size is taken after the reader was added, so numbering starts at sim1.
        reader.base = "sim" + std::to_string(m_readers.size());
        reader.kind = kind.name;
        for (hid::sim::Interface& i : hid::sim::ReaderShape(kind.shape, reader.base, kind.row)) {
            // The path is copied before the interface is moved away below; Tell looks the
            // interface up by it later.
            reader.interfaces.push_back(i.path);
            if (arriving)
                m_arrivals->queued.push_back(std::move(i));
            else
                m_platform.Add(std::move(i));
        }
    }
    // The callback uses this object, and the arrival source keeps it after OpenArrivals has handed
    // the source over, so the Simulation must outlive that source.
    m_arrivals->whenIdle = [this] {
        m_messages << "readerctl: every simulated reader has been plugged in; the watch ends as at Ctrl+C\n";
        RequestStop();
    };
    // Comes last: if anything above throws, the destructor does not run, and the earlier platform
    // is still the active one.
    hid::SetActivePlatform(&m_platform);
}

Simulation::~Simulation() { hid::SetActivePlatform(&m_before); }

// Gives ownership away, so it works once; a second call returns null.
std::unique_ptr<hid::ArrivalSource> Simulation::OpenArrivals() { return std::move(m_arrivals); }

void Simulation::Tell() {
    for (const Simulated& reader : m_readers) {
        // The platform's own copy of each interface: those of a watch are there
        // once they have been plugged in.
        std::string received;
        bool plugged = false;
        // A path that Find does not know belongs to an interface that never arrived, and is
        // skipped. One interface found is enough for the reader to count as plugged in, even if it
        // received nothing.
        for (const std::string& path : reader.interfaces) {
            const hid::sim::Interface* device = nullptr;
            try {
                device = &m_platform.Find(path);
            } catch (const std::out_of_range&) {
                continue;
            }
            plugged = true;
            for (const hid::sim::Exchange& step : device->exchanges)
                received += "    " + path + "  " + ExchangeLine(step) + "\n";
        }
        m_messages << "readerctl: simulated reader " << reader.base << " (" << reader.kind << ") "
                   << (!plugged            ? "was not plugged in before the watch ended\n"
                       : received.empty() ? "received nothing\n"
                                          : "received:\n" + received);
    }
}

}  // namespace readerctl

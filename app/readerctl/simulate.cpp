/*
 * Turns the reader list of `--simulate` into simulated interfaces and makes their platform the
 * active one for a run. ParseSimulatedKinds looks each name up in kKinds, copies the entry and
 * lets ApplyOption change the copy's behaviour. Simulation then builds each reader's interfaces
 * from that copy and either attaches them at once or queues them as arrivals. Tell works from the
 * paths noted at construction, looking each up in the platform to print the exchanges recorded
 * there. A Simulation must outlive both the run and the arrivals it hands out, since their
 * callback points back to it.
 */
#include "app/readerctl/simulate.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "app/readerctl/readerctl.h"
#include "app/readerctl/report.h"
#include "app/readerctl/settings.h"
#include "reader/keyboard_text.h"

namespace readerctl {
namespace {

using hid::sim::Shape;

// A reader with a single interface; a keyboard that carries the feature report; a
// keyboard beside the interface that takes the configuration, of either kind.
const SimulatedKind kKinds[] = {
    {"feature", Shape::Single, 0, {}},
    {"report", Shape::Single, 1, {}},
    {"feature-on-keyboard", Shape::FeatureOnKeyboard, 0, {}},
    {"feature-beside-keyboard", Shape::FeatureBesideKeyboard, 0, {}},
    {"report-beside-keyboard", Shape::ReportBesideKeyboard, 1, {}},
};

}  // namespace

std::string SimulatedKindNames() {
    std::string names;
    for (const SimulatedKind& kind : kKinds) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    return names;
}

// Written by hand to match the branches of ApplyOption: an option added, renamed or restricted
// there needs the same change here, as this text also ends each option's error message.
std::string SimulatedOptionNames() {
    return "types=TEXT (its keyboard types TEXT when listened to; " + std::string(hid::sim::kTestCardText) +
           " by default), types-nothing, refuses and no-answer (feature kinds: the command is refused, or not "
           "answered), unplugged (during the exchange), keyboard-first and keyboard-last (the kinds beside a "
           "keyboard: which interface is listed first), short-output (report kinds: an output report too short "
           "for the configuration)";
}

namespace {

// Applies one option of a kind to `kind`; what is wrong with it, or nothing.
std::string ApplyOption(const std::string& option, SimulatedKind& kind) {
    using Answer = hid::sim::Behaviour::Answer;
    hid::sim::Behaviour& behaviour = kind.behaviour;
    const bool feature = kind.row == 0;
    const bool beside = kind.shape == Shape::FeatureBesideKeyboard || kind.shape == Shape::ReportBesideKeyboard;
    const std::string types = "types=";
    // Tested before the branches below, so that a lone reader without a keyboard is refused even
    // when the text after "types=" would be invalid too.
    if ((option.rfind(types, 0) == 0 || option == "types-nothing") && kind.shape == Shape::Single)
        return (option == "types-nothing" ? option : types) + " is for the kinds with a keyboard";
    if (option.rfind(types, 0) == 0) {
        const std::string text = option.substr(types.size());
        std::uint8_t usage = 0;
        bool shift = false;
        // The empty text needs its own test, because all_of is true of an empty range. KeyOf is
        // called just for whether it knows the character; `usage` and `shift` are discarded. A
        // comma or colon cannot occur in the text, as ParseSimulatedKinds has already split there.
        if (text.empty() || !std::all_of(text.begin(), text.end(), [&](char c) { return KeyOf(c, usage, shift); }))
            return "types= takes the text of a card, characters a keyboard types";
        behaviour.card = text;
    } else if (option == "types-nothing") {
        // No card at all, which is distinct from an empty text; that is refused above.
        behaviour.card.reset();
    } else if (option == "refuses" || option == "no-answer") {
        if (!feature) return option + " is for the feature kinds, whose command is answered";
        // Options apply in the order written, so of two that set the same field the later one
        // wins: "feature:refuses:no-answer" ends as Silent.
        behaviour.answer = option == "refuses" ? Answer::Refuses : Answer::Silent;
    } else if (option == "unplugged") {
        behaviour.unplugsDuringExchange = true;
    } else if (option == "keyboard-first" || option == "keyboard-last") {
        if (!beside) return option + " is for the kinds with a keyboard beside the configuration interface";
        behaviour.keyboardLast = option == "keyboard-last";
    } else if (option == "short-output") {
        if (feature) return "short-output is for the report kinds";
        behaviour.shortOutput = true;
    } else {
        return "unknown option \"" + Echo(option) + "\"";
    }
    return std::string();
}

}  // namespace

// Splits at commas into readers, then each reader at colons into a name and its options.
// "report-beside-keyboard:keyboard-last,feature" gives two entries, the first with keyboardLast
// set. On any error `kinds` is left empty, so a caller never sees the readers parsed before the
// faulty one.
std::string ParseSimulatedKinds(const std::string& text, std::vector<SimulatedKind>& kinds) {
    kinds.clear();
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string reader = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::string name = reader.substr(0, reader.find(':'));
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const SimulatedKind& k) { return name == k.name; });
        if (kind == std::end(kKinds)) {
            kinds.clear();
            return (text.empty()   ? std::string("no kind given")
                    : name.empty() ? std::string("a kind is missing")
                                   : "unknown kind \"" + Echo(name) + "\"") +
                   "; give the simulated readers' kinds, comma-separated, of " + SimulatedKindNames();
        }
        // A copy, so options change this one reader and neither the table nor another reader of
        // the same kind.
        kinds.push_back(*kind);
        for (std::size_t colon = reader.find(':'); colon != std::string::npos;) {
            const std::size_t next = reader.find(':', colon + 1);
            // With no further colon the option runs to the reader's end. A trailing colon gives an
            // empty option, which ApplyOption refuses as unknown.
            const std::string option =
                reader.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
            if (const std::string wrong = ApplyOption(option, kinds.back()); !wrong.empty()) {
                kinds.clear();
                return wrong + " (of the simulated reader \"" + Echo(reader) + "\"); a kind's options: " +
                       SimulatedOptionNames();
            }
            colon = next;
        }
        if (comma == std::string::npos) return std::string();
        // After a trailing comma `start` equals the text's length, where substr still yields an
        // empty string: "feature," goes round again with start 8 and is refused as a missing kind.
        start = comma + 1;
    }
}

// m_before is bound to the active platform before the body replaces it. The new platform becomes
// active as the last step, when the readers are already attached or queued.
Simulation::Simulation(const std::vector<SimulatedKind>& kinds, bool arriving, std::ostream& messages,
                       const std::function<void(std::uint32_t)>& sleep)
    : m_before(hid::ActivePlatform()), m_messages(messages) {
    m_platform.keyboardWaited = sleep;
    m_arrivals = std::make_unique<hid::sim::Arrivals>(m_platform);
    for (const SimulatedKind& kind : kinds) {
        Simulated& reader = m_readers.emplace_back();
        reader.base = "sim" + std::to_string(m_readers.size());
        reader.kind = kind.name;
        for (hid::sim::Interface& i : hid::sim::BehavingReader(kind.shape, reader.base, kind.row, kind.behaviour)) {
            // The path is noted before the interface is moved away below; Tell needs it later to
            // find the interface again.
            reader.interfaces.push_back(i.path);
            if (arriving)
                m_arrivals->queued.push_back(std::move(i));
            else
                m_platform.Add(std::move(i));
        }
    }
    // Runs through the captured `this`, even after OpenArrivals has given the arrivals away, so
    // this object must still exist whenever they are waited on.
    m_arrivals->whenIdle = [this] {
        m_messages << "readerctl: every simulated reader has been plugged in; the watch ends as at Ctrl+C\n";
        RequestStop();
    };
    hid::SetActivePlatform(&m_platform);
}

// Restored before the members are destroyed, so that the active platform never refers to a dead
// m_platform.
Simulation::~Simulation() { hid::SetActivePlatform(&m_before); }

// Moves the pointer out, so a second call returns null.
std::unique_ptr<hid::ArrivalSource> Simulation::OpenArrivals() { return std::move(m_arrivals); }

void Simulation::Tell() {
    for (const Simulated& reader : m_readers) {
        // The platform's own copy of each interface: those of a watch are there
        // once they have been plugged in.
        std::string received;
        bool plugged = false;
        for (const std::string& path : reader.interfaces) {
            const hid::sim::Interface* device = nullptr;
            try {
                // Find throws for a path that is not on the platform, which here means an
                // interface still queued when the watch ended. It is skipped; one interface found
                // is enough for the reader to count as plugged in.
                device = &m_platform.Find(path);
            } catch (const std::out_of_range&) {
                continue;
            }
            plugged = true;
            // Lines are grouped by interface, in the order of the noted paths, and not merged by
            // time across a reader's interfaces.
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

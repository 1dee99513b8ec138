// Simulated readers for `--simulate`: every command run against readers that
// exist only in this process, on the simulated HID platform, so that the program,
// scripts and profiles can be tried without hardware. Afterwards each reader tells
// what it received.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "reader/hid_arrivals.h"
#include "reader/sim/sim_platform.h"

namespace readerctl {

struct SimulatedKind {
    const char* name;
    hid::sim::Shape shape;
    int row;  // the supported reader's row (0 the feature reader, 1 a report reader)
    hid::sim::Behaviour behaviour;  // as its options say; a real reader's by default
};

// The kinds, as `--simulate` names them, comma-separated.
std::string SimulatedKindNames();
// The options a kind may take after it, each after a colon, comma-separated.
std::string SimulatedOptionNames();

// Reads `text` ("feature,report:types=42,report-beside-keyboard:keyboard-last")
// into `kinds`; returns what is wrong with it, or nothing.
std::string ParseSimulatedKinds(const std::string& text, std::vector<SimulatedKind>& kinds);

// The simulated readers of one run: the active HID platform while it lives, the
// platform before it again after. The readers are named sim1, sim2, ... in the
// order given. For a watch they are not attached at first but plugged in one after
// the other, an interface at each wait; once the last has come, the watch is asked
// to stop, as by Ctrl+C.
class Simulation {
public:
    // `sleep` passes the time that a wait for a keyboard that types nothing more
    // is bounded by, as a real keyboard's wait would.
    Simulation(const std::vector<SimulatedKind>& kinds, bool arriving, std::ostream& messages,
               const std::function<void(std::uint32_t)>& sleep);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // The arrivals of the readers still to be plugged in; once only.
    std::unique_ptr<hid::ArrivalSource> OpenArrivals();
    // Says, on the messages, what each reader received: each report, with the
    // interface it reached, or that it received nothing.
    void Tell();

private:
    struct Simulated {
        std::string base;
        const char* kind;
        std::vector<std::string> interfaces;
    };

    hid::Platform& m_before;
    std::ostream& m_messages;
    hid::sim::Platform m_platform;
    std::vector<Simulated> m_readers;
    std::unique_ptr<hid::sim::Arrivals> m_arrivals;  // until the watch takes it
};

}  // namespace readerctl

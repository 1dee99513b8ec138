// Arrivals of HID interfaces: the narrow interface through which a program waits
// for readers being plugged in, beside the HID platform interface. Each platform
// has its own source (libudev monitor on Linux, device-interface notifications on
// Windows, simulated arrivals for tests), side by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hid {

class ArrivalSource {
public:
    virtual ~ArrivalSource() = default;
    // Waits at most `milliseconds` for HID interfaces to arrive and appends the
    // device path of each to `arrived` (nothing when the time ran out). Returns
    // early, with nothing, when a signal interrupts the wait. False when the source
    // has failed and can deliver nothing more.
    virtual bool Wait(std::uint32_t milliseconds, std::vector<std::string>& arrived) = 0;
    // True once after the source lost events (its queue overflowed and was
    // emptied): arrivals may be missing, so the caller lists the interfaces again.
    // The source goes on.
    virtual bool TakeLost() { return false; }
};

}  // namespace hid

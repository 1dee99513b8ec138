// HID interface arrivals on Linux: a libudev monitor on the "hidraw" subsystem.
#pragma once

#include <memory>

#include "reader/hid_arrivals.h"

namespace hid {

enum class UeventSource {
    Udev,    // udev's events, sent once its rules have run (the node's permissions included)
    Kernel,  // the kernel's own events, for a system without a udev daemon
};

// A source of the hidraw nodes that appear from now on; null when the monitor
// cannot be set up. Its descriptor is close-on-exec and closed with the source.
std::unique_ptr<ArrivalSource> OpenHidrawArrivals(UeventSource source);

}  // namespace hid

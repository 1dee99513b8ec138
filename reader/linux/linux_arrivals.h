// HID interface arrivals on Linux: a libudev monitor on the "hidraw" subsystem.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "reader/hid_arrivals.h"

namespace hid {

enum class UeventSource {
    Udev,    // udev's events, sent once its rules have run (the node's permissions included)
    Kernel,  // the kernel's own events, for a system without a udev daemon
};

// A source of the hidraw nodes that appear from now on; null when the monitor
// cannot be set up. Its descriptor is close-on-exec and closed with the source.
std::unique_ptr<ArrivalSource> OpenHidrawArrivals(UeventSource source);

// Whether a udev daemon runs, by its control socket in `runDir`. Without one,
// udev's events never come, and only the kernel's are there to listen to.
bool UdevDaemonRuns(const std::string& runDir = "/run/udev");

// What one message taken off a uevent socket was.
enum class Uevent {
    Added,       // a node was added: its path is given
    Other,       // another event
    None,        // nothing more queued
    Overflowed,  // the socket's queue overflowed (ENOBUFS): events were lost
};
using ReceiveUevent = std::function<Uevent(std::string& node)>;

// The arrivals on the uevent socket `fd`, each message taken by `receive` (which
// owns the socket). After an overflow the socket is emptied and TakeLost says so.
std::unique_ptr<ArrivalSource> UeventArrivals(int fd, ReceiveUevent receive);

}  // namespace hid

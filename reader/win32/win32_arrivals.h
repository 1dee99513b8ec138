// HID interface arrivals on Windows: device-interface arrival notifications for
// the HID class, received by a message-only window of the calling thread.
#pragma once

#include <memory>

#include "reader/hid_arrivals.h"

namespace hid::win32 {

// A source of the HID interfaces that arrive from now on; null when the window or
// the notification cannot be set up. Waits must come from the creating thread.
std::unique_ptr<ArrivalSource> OpenHidArrivals();

}  // namespace hid::win32

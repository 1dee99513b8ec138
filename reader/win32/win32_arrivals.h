// HID interface arrivals on Windows: device-interface arrival notifications for
// the HID class, received by a message-only window on a thread of the source's own
// and queued until the caller waits for them.
#pragma once

#include <memory>

#include "reader/hid_arrivals.h"

namespace hid::win32 {

// A source of the HID interfaces that arrive from now on, also while its caller is
// busy elsewhere; null when the window or the notification cannot be set up. Waits
// come from one thread at a time.
std::unique_ptr<ArrivalSource> OpenHidArrivals();

}  // namespace hid::win32

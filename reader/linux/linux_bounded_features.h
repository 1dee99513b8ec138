// The Linux HID platform with each feature report exchange bounded, for the
// command-line tool. A feature request waits in the kernel until the device
// answers or the driver's own time-out ends it (about 5 s), and a reader that never
// answers would hold up the run, the readers after it and Ctrl+C that long. Here
// each exchange runs on a thread of its own, on a duplicate of the handle and a
// copy of the report, and one that has not ended within the bound fails with
// kErrorTimeout:
//   - its thread is sent kFeatureInterruptSignal, again and again for up to
//     kFeatureCancelMs, which ends a request that the driver waits for
//     interruptibly (uhid's); the request is not made again;
//   - a request that the driver does not let go (a USB control transfer) is left
//     to its thread, which ends with the driver's time-out, drops the answer and
//     closes its duplicate of the handle. The kernel holds the opening of another
//     hidraw node until then.
// The form keeps the plain platform, whose exchanges wait.
#pragma once

#include <cstdint>

#include "reader/hid_platform.h"

namespace hid {

// How long a feature request that ran out of time is interrupted before it is left
// to its thread.
inline constexpr std::uint32_t kFeatureCancelMs = 500;

class LinuxBoundedFeaturePlatform final : public ForwardingPlatform {
public:
    LinuxBoundedFeaturePlatform(Platform& platform, std::uint32_t boundMs);

    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;

private:
    bool Run(bool set, Handle handle, std::uint8_t* report, std::size_t length);

    std::uint32_t m_boundMs;
};

}  // namespace hid

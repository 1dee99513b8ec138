// The system's HID platform with each feature report exchange bounded, for the
// command-line tool. HidD_SetFeature and HidD_GetFeature wait as long as a reader
// takes to answer, and a reader that never answers would hold up `watch` and
// Ctrl+C for good. Here each exchange runs on a thread of its own, on a duplicate
// of the handle and a copy of the report; one that has not ended within the bound
// fails with kErrorTimeout. Its system call is cancelled, again and again for up to
// kFeatureCancelMs; a driver that does not cancel it leaves it to its thread, which
// ends with it and closes its handle. The form keeps the plain platform, whose
// exchanges wait.
#pragma once

#include <cstdint>

#include "reader/hid_platform.h"

namespace hid::win32 {

struct FeatureExchange;

// How long an exchange that ran out of time is cancelled before it is left to its
// thread, and how often.
inline constexpr std::uint32_t kFeatureCancelMs = 500;
inline constexpr std::uint32_t kCancelStepMs = 100;

class BoundedFeaturePlatform final : public ForwardingPlatform {
public:
    BoundedFeaturePlatform(Platform& platform, std::uint32_t boundMs)
        : ForwardingPlatform(platform), m_boundMs(boundMs) {}

    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;

private:
    bool Run(bool set, Handle handle, std::uint8_t* report, std::size_t length);

    std::uint32_t m_boundMs;
};

}  // namespace hid::win32

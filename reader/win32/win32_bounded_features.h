// The system's HID platform with each feature report exchange bounded, for the
// command-line tool. HidD_SetFeature and HidD_GetFeature wait as long as a reader
// takes to answer, and a reader that never answers would hold up `watch` and
// Ctrl+C for good. Here each exchange runs on a thread of its own; one that has not
// ended within the bound has its system call cancelled and fails with
// kErrorTimeout. The form keeps the plain platform, whose exchanges wait.
#pragma once

#include <cstdint>

#include "reader/hid_platform.h"

namespace hid::win32 {

struct FeatureExchange;

class BoundedFeaturePlatform final : public ForwardingPlatform {
public:
    BoundedFeaturePlatform(Platform& platform, std::uint32_t boundMs)
        : ForwardingPlatform(platform), m_boundMs(boundMs) {}

    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;

private:
    bool Run(FeatureExchange& exchange);

    std::uint32_t m_boundMs;
};

}  // namespace hid::win32

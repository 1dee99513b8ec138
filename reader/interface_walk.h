// Walking the present HID interfaces of a platform, and asking an interface for
// its ids: what the reader link and the tools that watch the HID stack share.
#pragma once

#include <cstdint>
#include <string>

#include "reader/hid_platform.h"

namespace hid {

enum class WalkEnd { Finished, NoList, DetailUnreadable };

// Walks the present HID interfaces in the platform's order, handing each device
// path to `visit` until it returns true. The listing is released on every path.
template <typename Visit>
WalkEnd WalkInterfaces(Platform& platform, Visit visit) {
    InterfaceList list = platform.OpenInterfaceList();
    if (list == nullptr) return WalkEnd::NoList;
    std::uint32_t index = 0;
    platform.SetLastError(0);
    while (platform.GetLastError() != kErrorNoMoreItems) {
        // Any failing enumeration ends the walk; no index is tried twice.
        if (!platform.EnumInterface(list, index)) break;
        std::string path;
        if (!platform.GetInterfacePath(list, index, path)) {
            platform.CloseInterfaceList(list);
            return WalkEnd::DetailUnreadable;
        }
        if (visit(path)) break;
        ++index;
    }
    platform.CloseInterfaceList(list);
    return WalkEnd::Finished;
}

// The ids that a query-only open of the interface at `path` tells; false when it
// does not open or does not tell. Nothing is left open.
bool QueriedIds(Platform& platform, const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId);

}  // namespace hid

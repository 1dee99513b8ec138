#include "reader/interface_walk.h"

namespace hid {

bool QueriedIds(Platform& platform, const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) {
    const Handle query = platform.Open(path, OpenMode::QueryOnly);
    if (query == kInvalidHandle) return false;
    const bool known = platform.GetIds(query, vendorId, productId);
    platform.Close(query);
    return known;
}

}  // namespace hid

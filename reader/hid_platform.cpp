/*
 * Keeps the one process-wide platform pointer, which is not owned here and must be set before
 * ActivePlatform, or the process aborts.
 */
#include "reader/hid_platform.h"

#include <cstdio>
#include <cstdlib>

namespace hid {
namespace {
Platform* g_activePlatform = nullptr;
}

Platform& ActivePlatform() {
    if (g_activePlatform == nullptr) {
        std::fputs("internal error: no HID platform installed\n", stderr);
        std::abort();
    }
    return *g_activePlatform;
}

void SetActivePlatform(Platform* platform) { g_activePlatform = platform; }

}  // namespace hid

// The demo build's readers: simulated, chosen when the demo program starts, so
// that the whole form can be seen and used without hardware.
#pragma once

#include "reader/sim/sim_platform.h"

namespace demo {

// Reads the reader choice from the demo program's arguments: none means a
// kind-2 reader; "feature" (kind 1), "report" (kind 2) or "none" (no reader)
// choose one. Adds the chosen reader to `platform`, which echoes every report it
// receives to stderr, and makes it the active HID platform. Returns false, after
// printing the usage to stderr, for any other argument.
bool InstallReaders(int argc, char** argv, hid::sim::Platform& platform);

}  // namespace demo

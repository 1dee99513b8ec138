// How the form program tells the access notice: a user who started it from the
// desktop sees no terminal, so the notice comes in a message box owned by the form,
// before the form says that no reader was found; it goes to stderr as well.
#pragma once

#include <vector>

#include "reader/linux/linux_platform.h"

namespace desktop {

// Tells the notice for those of `denied` that are supported readers, if any.
void TellOnTheForm(const std::vector<hid::DeniedInterface>& denied);

}  // namespace desktop

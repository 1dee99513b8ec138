// The keys of readers' keyboards on Windows, through Raw Input: every keyboard's
// key events, received (also while the program has no window in front) by a
// message-only window on a thread of its own, and handed to the listeners of the
// device whose keyboard typed them. The thread and its window are there while any
// listener is: started by the first, ended with the last.
//
// Raw Input only listens: the keys still reach the focused window as before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "reader/hid_platform.h"

namespace hid::win32 {

// Listens to the keyboards of `device` (as InterfaceDetails::device names it);
// null, and the thread's last-error code says why, when Raw Input cannot be had.
std::unique_ptr<KeyboardInput> OpenRawKeyboard(const std::string& device);
// Waits at most `milliseconds` until any of `inputs` (each from OpenRawKeyboard) has
// states to take or is gone: one wait for every listener.
void WaitForRawKeys(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds);

}  // namespace hid::win32

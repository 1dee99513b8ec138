// Keyboards as the Windows Raw Input reports them: one key pressed or released at
// a time, by its scan code, from a device that each event names. Read here into the
// keyboard's states (the same as a keyboard's key reports give), and handed to the
// listeners of the reader whose device typed them. No system call: the platform
// feeds in the events and says which device a source belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reader/hid_platform.h"

namespace hid {

// One key event: the key's scan code (set 1, as the system makes it from the key's
// usage), whether it is one of the keys with the 0xE0 prefix, and whether the key
// was released.
struct RawKeyEvent {
    std::uint16_t scanCode = 0;
    bool extended = false;
    bool released = false;
};

// The usage (usage page 7) of the key with this scan code; 0 for one unknown here.
std::uint8_t UsageOfScanCode(std::uint16_t scanCode, bool extended);

// A keyboard's state as its key events come in: modifier keys as the modifier bits,
// the other keys held in the order pressed.
class RawKeyboardState {
public:
    // Takes one event; true, and `state` the keyboard's new state, when it changed.
    bool Take(const RawKeyEvent& event, KeyState& state);

private:
    KeyState m_state;
};

// The key events of every keyboard, each handed to the listeners of the device
// that typed it. A source is the system's handle of one keyboard; a device is what
// InterfaceDetails::device names, which the platform finds for a source.
class RawKeyboardRouter {
public:
    // The device of a source; empty when it belongs to none that can be found.
    using DeviceLookup = std::function<std::string(std::uintptr_t source)>;
    explicit RawKeyboardRouter(DeviceLookup lookup) : m_lookup(std::move(lookup)) {}

    void Add(std::uint32_t listener, const std::string& device);
    void Remove(std::uint32_t listener);
    // A keyboard has arrived (or was there when listening began): its device is
    // looked up now, while it can still be.
    void Arrived(std::uintptr_t source);
    // A key event of `source`: the listeners of its device whose state it changed,
    // each with the new state.
    std::vector<std::pair<std::uint32_t, KeyState>> Route(std::uintptr_t source, const RawKeyEvent& event);
    // `source` is gone: the listeners of its device.
    std::vector<std::uint32_t> Removed(std::uintptr_t source);

private:
    const std::string& DeviceOf(std::uintptr_t source);

    struct Listener {
        std::uint32_t id;
        std::string device;
        RawKeyboardState keys;
    };
    DeviceLookup m_lookup;
    std::map<std::uintptr_t, std::string> m_devices;  // found, by source
    std::vector<Listener> m_listeners;
};

}  // namespace hid

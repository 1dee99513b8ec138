#include "reader/raw_keyboard.h"

#include <algorithm>

namespace hid {
namespace {

// The scan code the system makes from each key's usage, for the keys a reader may
// type: letters, digits, the punctuation of the main block, the keypad, Enter, and
// the keys that type nothing but are held by a card (Shift among the modifiers).
struct ScanCode {
    std::uint16_t code;
    bool extended;
    std::uint8_t usage;
};
constexpr ScanCode kScanCodes[] = {
    // a to z
    {0x1E, false, 0x04}, {0x30, false, 0x05}, {0x2E, false, 0x06}, {0x20, false, 0x07}, {0x12, false, 0x08},
    {0x21, false, 0x09}, {0x22, false, 0x0A}, {0x23, false, 0x0B}, {0x17, false, 0x0C}, {0x24, false, 0x0D},
    {0x25, false, 0x0E}, {0x26, false, 0x0F}, {0x32, false, 0x10}, {0x31, false, 0x11}, {0x18, false, 0x12},
    {0x19, false, 0x13}, {0x10, false, 0x14}, {0x13, false, 0x15}, {0x1F, false, 0x16}, {0x14, false, 0x17},
    {0x16, false, 0x18}, {0x2F, false, 0x19}, {0x11, false, 0x1A}, {0x2D, false, 0x1B}, {0x15, false, 0x1C},
    {0x2C, false, 0x1D},
    // 1 to 0
    {0x02, false, 0x1E}, {0x03, false, 0x1F}, {0x04, false, 0x20}, {0x05, false, 0x21}, {0x06, false, 0x22},
    {0x07, false, 0x23}, {0x08, false, 0x24}, {0x09, false, 0x25}, {0x0A, false, 0x26}, {0x0B, false, 0x27},
    // Enter, Escape, Backspace, Tab, Space, - = [ ] \ ; ' ` , . / and Caps Lock
    {0x1C, false, 0x28}, {0x01, false, 0x29}, {0x0E, false, 0x2A}, {0x0F, false, 0x2B}, {0x39, false, 0x2C},
    {0x0C, false, 0x2D}, {0x0D, false, 0x2E}, {0x1A, false, 0x2F}, {0x1B, false, 0x30}, {0x2B, false, 0x31},
    {0x27, false, 0x33}, {0x28, false, 0x34}, {0x29, false, 0x35}, {0x33, false, 0x36}, {0x34, false, 0x37},
    {0x35, false, 0x38}, {0x3A, false, 0x39},
    // the keypad: / * - + Enter, 1 to 9, 0 and .
    {0x35, true, 0x54}, {0x37, false, 0x55}, {0x4A, false, 0x56}, {0x4E, false, 0x57}, {0x1C, true, 0x58},
    {0x4F, false, 0x59}, {0x50, false, 0x5A}, {0x51, false, 0x5B}, {0x4B, false, 0x5C}, {0x4C, false, 0x5D},
    {0x4D, false, 0x5E}, {0x47, false, 0x5F}, {0x48, false, 0x60}, {0x49, false, 0x61}, {0x52, false, 0x62},
    {0x53, false, 0x63},
    // the modifiers, from 0xE0 (left Control) to 0xE7 (right GUI)
    {0x1D, false, 0xE0}, {0x2A, false, 0xE1}, {0x38, false, 0xE2}, {0x5B, true, 0xE3}, {0x1D, true, 0xE4},
    {0x36, false, 0xE5}, {0x38, true, 0xE6}, {0x5C, true, 0xE7},
};
constexpr std::uint8_t kFirstModifier = 0xE0;

// Held in place of a key with a scan code unknown here: it types no character, so
// the card's text shows that a key came.
constexpr std::uint8_t kUnknownUsage = 0xFF;

}  // namespace

std::uint8_t UsageOfScanCode(std::uint16_t scanCode, bool extended) {
    for (const ScanCode& key : kScanCodes)
        if (key.code == scanCode && key.extended == extended) return key.usage;
    return 0;
}

bool RawKeyboardState::Take(const RawKeyEvent& event, KeyState& state) {
    // The system's own Shift, pressed and released around a key of the navigation
    // block: no key of the keyboard's.
    if (event.extended && (event.scanCode == 0x2A || event.scanCode == 0x36)) return false;
    std::uint8_t usage = UsageOfScanCode(event.scanCode, event.extended);
    if (usage == 0) usage = kUnknownUsage;
    const KeyState before = m_state;
    if (usage >= kFirstModifier && usage != kUnknownUsage) {
        const auto bit = static_cast<std::uint8_t>(1u << (usage - kFirstModifier));
        m_state.modifiers = static_cast<std::uint8_t>(event.released ? m_state.modifiers & ~bit : m_state.modifiers | bit);
    } else if (event.released) {
        std::erase(m_state.keys, usage);
    } else if (std::find(m_state.keys.begin(), m_state.keys.end(), usage) == m_state.keys.end()) {
        m_state.keys.push_back(usage);  // a key held down repeats its press: still held once
    }
    if (m_state == before) return false;
    state = m_state;
    return true;
}

void RawKeyboardRouter::Add(std::uint32_t listener, const std::string& device) {
    m_listeners.push_back({listener, device, {}});
}

void RawKeyboardRouter::Remove(std::uint32_t listener) {
    std::erase_if(m_listeners, [&](const Listener& entry) { return entry.id == listener; });
}

void RawKeyboardRouter::Arrived(std::uintptr_t source) {
    m_devices.erase(source);
    DeviceOf(source);
}

std::vector<std::pair<std::uint32_t, KeyState>> RawKeyboardRouter::Route(std::uintptr_t source,
                                                                         const RawKeyEvent& event) {
    std::vector<std::pair<std::uint32_t, KeyState>> changed;
    const std::string& device = DeviceOf(source);
    if (device.empty()) return changed;
    for (Listener& listener : m_listeners) {
        KeyState state;
        if (listener.device == device && listener.keys.Take(event, state)) changed.emplace_back(listener.id, state);
    }
    return changed;
}

std::vector<std::uint32_t> RawKeyboardRouter::Removed(std::uintptr_t source) {
    std::vector<std::uint32_t> gone;
    const auto found = m_devices.find(source);
    if (found == m_devices.end()) return gone;
    for (const Listener& listener : m_listeners)
        if (!found->second.empty() && listener.device == found->second) gone.push_back(listener.id);
    m_devices.erase(found);
    return gone;
}

const std::string& RawKeyboardRouter::DeviceOf(std::uintptr_t source) {
    auto found = m_devices.find(source);
    if (found == m_devices.end()) found = m_devices.emplace(source, m_lookup(source)).first;
    return found->second;
}

}  // namespace hid

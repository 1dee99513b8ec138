// What a reader's keyboard types, as text: the keys it reports, read as a US
// keyboard types them. A reader sends key usages; the layout the system applies
// to them does not matter here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/hid_platform.h"

// The character a US keyboard types for the key `usage` (usage page 7), with
// Shift held or not; empty for a key that types none (Enter among them). Keypad
// digits type digits.
std::string KeyText(std::uint8_t usage, bool shift);

// The key that types `c` on a US keyboard, and whether it needs Shift; false when
// no key types it. Digits are those of the main block.
bool KeyOf(char c, std::uint8_t& usage, bool& shift);

inline constexpr std::uint8_t kEnterKey = 0x28;
inline constexpr std::uint8_t kLeftShift = 0x02;  // the modifier bit

// Whether `usage` is Enter (on the main block or the keypad).
bool IsEnterKey(std::uint8_t usage);

// Typed in place of a key that types no character: U+FFFD, so that an unknown key
// shows in the text instead of vanishing from it.
inline constexpr const char* kUnknownKeyText = "\xEF\xBF\xBD";

// One card as its keys come in: each key pressed (held now, not held in the state
// before) adds its character, Shift as the state has it, until Enter.
class CardTyping {
public:
    // Takes the keyboard's next state; true once Enter has ended the card.
    bool Take(const hid::KeyState& state);
    bool Started() const { return m_started; }  // a key has been pressed
    bool Ended() const { return m_ended; }      // Enter ended it
    const std::string& Text() const { return m_text; }

private:
    std::vector<std::uint8_t> m_held;
    std::string m_text;
    bool m_started = false;
    bool m_ended = false;
};

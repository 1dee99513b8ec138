/*
 * Turns key usages into US-keyboard text and back. KeyText is the one mapping: KeyOf inverts it by
 * search, and CardTyping builds a card's text with it. Take compares each keyboard state with the
 * one before, so states must be passed in the order they came. Once Enter is seen, further states
 * change nothing.
 */
#include "reader/keyboard_text.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kShiftBits = kLeftShift | 0x20;  // left and right Shift
constexpr std::uint8_t kKeypadEnter = 0x58;

// The keys from 0x1E (1) on: digits, then the punctuation of the main block.
constexpr const char* kDigitRow = "1234567890";
// Must keep the order of kDigitRow: KeyText indexes both with usage - 0x1E, so 0x1F gives '2' or
// '@'.
constexpr const char* kShiftedDigitRow = "!@#$%^&*()";
struct Punctuation {
    std::uint8_t usage;
    char plain, shifted;
};
constexpr Punctuation kPunctuation[] = {
    {0x2B, '\t', '\t'}, {0x2C, ' ', ' '}, {0x2D, '-', '_'}, {0x2E, '=', '+'}, {0x2F, '[', '{'},
    {0x30, ']', '}'},   {0x31, '\\', '|'}, {0x33, ';', ':'}, {0x34, '\'', '"'}, {0x35, '`', '~'},
    {0x36, ',', '<'},   {0x37, '.', '>'}, {0x38, '/', '?'}, {0x54, '/', '/'},  {0x55, '*', '*'},
    {0x56, '-', '-'},   {0x57, '+', '+'}, {0x63, '.', '.'},
};

}  // namespace

std::string KeyText(std::uint8_t usage, bool shift) {
    if (usage >= 0x04 && usage <= 0x1D) return std::string(1, static_cast<char>((shift ? 'A' : 'a') + usage - 0x04));
    if (usage >= 0x1E && usage <= 0x27) return std::string(1, (shift ? kShiftedDigitRow : kDigitRow)[usage - 0x1E]);
    if (usage >= 0x59 && usage <= 0x62) return std::string(1, kDigitRow[usage - 0x59]);  // keypad 1 to 0
    for (const Punctuation& key : kPunctuation)
        if (key.usage == usage) return std::string(1, shift ? key.shifted : key.plain);
    return {};
}

// Unshifted is tried first, so a space, the same either way, yields 0x2C without Shift. On false,
// `usage` and `shift` are left untouched.
bool KeyOf(char c, std::uint8_t& usage, bool& shift) {
    // The main block comes before the keypad, so that its keys are found first.
    for (unsigned key = 0x04; key <= 0x63; ++key)
        for (const bool shifted : {false, true})
            if (KeyText(static_cast<std::uint8_t>(key), shifted) == std::string(1, c)) {
                usage = static_cast<std::uint8_t>(key);
                shift = shifted;
                return true;
            }
    return false;
}

bool IsEnterKey(std::uint8_t usage) { return usage == kEnterKey || usage == kKeypadEnter; }

bool CardTyping::Take(const hid::KeyState& state) {
    if (m_ended) return true;
    const bool shift = (state.modifiers & kShiftBits) != 0;
    for (const std::uint8_t key : state.keys) {
        if (std::find(m_held.begin(), m_held.end(), key) != m_held.end()) continue;  // still held: typed once
        m_started = true;
        if (IsEnterKey(key)) {
            m_ended = true;
            // Keys listed after Enter in the same state are dropped.
            break;
        }
        const std::string text = KeyText(key, shift);
        m_text += text.empty() ? kUnknownKeyText : text;
    }
    // Replaced only after the loop, which needs the previous state; a released key drops out here,
    // so pressing it again types again.
    m_held = state.keys;
    return m_ended;
}

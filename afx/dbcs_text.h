// Narrow text of a double-byte code page (GBK, or the system's ANSI code page on
// Windows) as the ANSI edit controls handle it: counted in bytes, a lead byte and
// the byte after it making one character that is never split.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "afx/win_types.h"

namespace afx {

// Whether a byte is the lead byte of a double-byte character of some code page.
using LeadByteTest = bool (*)(unsigned char byte);

// GBK, the code page of the program's narrow texts on the back ends that choose it
// themselves (headless, Qt); ASCII is a subset of it.
inline constexpr UINT kGbkCodePage = 936;
bool IsGbkLeadByte(unsigned char byte);

// The length of the longest start of `text` that has at most `maxBytes` bytes and
// ends at a character boundary.
std::size_t FittingLength(std::string_view text, std::size_t maxBytes, LeadByteTest isLeadByte);

// Gathers the characters that WM_CHAR messages bring a byte at a time: a lead byte
// waits for the byte after it. The two come from one keystroke, so a key pressed or
// released between them (KeyMessage) drops the lead byte that waits.
class CharacterAssembler {
public:
    explicit CharacterAssembler(LeadByteTest isLeadByte) : m_isLeadByte(isLeadByte) {}
    // The character that `byte` completes (one byte, or a lead byte and this one),
    // or an empty text while `byte` is a lead byte that waits.
    std::string Take(unsigned char byte);
    void KeyMessage() { m_leadByte = -1; }

private:
    LeadByteTest m_isLeadByte;
    int m_leadByte = -1;  // the lead byte that waits, if any
};

}  // namespace afx

/*
 * Finds character boundaries in double-byte text, both in whole texts and in bytes that arrive one
 * at a time.
 */
#include "afx/dbcs_text.h"

namespace afx {

bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

std::size_t FittingLength(std::string_view text, std::size_t maxBytes, LeadByteTest isLeadByte) {
    std::size_t length = 0;
    while (length < text.size()) {
        // A lead byte at the very end has no second byte: it stands alone.
        const std::size_t character =
            isLeadByte(static_cast<unsigned char>(text[length])) && length + 1 < text.size() ? 2 : 1;
        // Example with maxBytes 4, for one ASCII byte and two double-byte characters: length goes
        // to 1, then 3, and stops there because 5 is too many.
        if (length + character > maxBytes) break;
        length += character;
    }
    return length;
}

std::string CharacterAssembler::Take(unsigned char byte) {
    // Tested first, since the second byte of a character may itself lie in the lead byte range.
    if (m_leadByte >= 0) {
        const char character[] = {static_cast<char>(m_leadByte), static_cast<char>(byte)};
        m_leadByte = -1;
        return std::string(character, 2);
    }
    if (m_isLeadByte(byte)) {
        m_leadByte = byte;
        return {};
    }
    return std::string(1, static_cast<char>(byte));
}

}  // namespace afx

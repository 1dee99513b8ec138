/*
 * Implements the CString operations that need range checks or formatting; positions and lengths
 * count bytes.
 */
#include "afx/cstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

char CString::GetAt(int index) const {
    return index >= 0 && index < GetLength() ? m_text[static_cast<std::size_t>(index)] : '\0';
}

CString CString::Mid(int first, int count) const {
    // The start is clamped first because the room for the length depends on it: on 5 bytes, Mid(3,
    // 10) gives the last 2 and Mid(9, 1) nothing.
    const int start = std::clamp(first, 0, GetLength());
    const int length = std::clamp(count, 0, GetLength() - start);
    return CString(m_text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures, and it uses up its argument list, hence the copy.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        m_text.clear();
    } else {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        m_text.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    va_end(args);
}

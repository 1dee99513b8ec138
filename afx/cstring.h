// CString: the framework's narrow string of the active code page.
#pragma once

#include <cstddef>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text != nullptr ? text : "") {}  // NOLINT: implicit by design
    CString(const char* text, int length) : m_text(text, static_cast<std::size_t>(length)) {}
    CString(const std::string& text) : m_text(text) {}  // NOLINT: implicit by design

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: the framework's conversion
    // Out-of-range arguments are clamped, never trusted: GetAt gives '\0' outside
    // the text (at GetLength() that is the terminator); Left and Mid treat a negative
    // count or start as 0 and never reach past the end.
    char GetAt(int index) const;
    CString Left(int count) const { return Mid(0, count); }
    CString Mid(int first, int count) const;

    // printf-style formatting into this string.
    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    CString& operator+=(const CString& other) { m_text += other.m_text; return *this; }
    CString& operator+=(char c) { m_text += c; return *this; }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }

    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

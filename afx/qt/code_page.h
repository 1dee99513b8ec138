// Narrow text of a Windows code page and Qt's Unicode text, converted both ways
// through the C library's iconv. Bytes that the code page cannot decode become
// U+FFFD; characters that it cannot encode become '?', as Windows' best fit does.
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "afx/dbcs_text.h"
#include "afx/win_types.h"

namespace afx::qt {

// The code page of the program's own narrow texts on this back end: GBK, of which
// ASCII (every en-US text) is a subset.
inline constexpr UINT kProgramCodePage = kGbkCodePage;

QString FromCodePage(UINT codePage, std::string_view text);
std::string ToCodePage(UINT codePage, const QString& text);

}  // namespace afx::qt

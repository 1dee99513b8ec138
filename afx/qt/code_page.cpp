#include "afx/qt/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <functional>

namespace afx::qt {
namespace {

constexpr UINT kUtf8CodePage = 65001;

std::string IconvName(UINT codePage) { return codePage == kUtf8CodePage ? "UTF-8" : "CP" + std::to_string(codePage); }

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Converts `in` between two iconv encodings. A sequence that cannot be converted
// becomes `replacement`, and `skip` says how many input bytes it spans. Without the
// converter (a C library missing the code page), ASCII passes and nothing else does.
std::string Convert(const std::string& to, const std::string& from, std::string_view in,
                    std::string_view replacement, const std::function<std::size_t(std::size_t)>& skip) {
    const iconv_t converter = iconv_open(to.c_str(), from.c_str());
    const bool available = converter != reinterpret_cast<iconv_t>(-1);
    std::string out;
    std::size_t position = 0;
    while (position < in.size()) {
        if (!available) {
            const auto byte = static_cast<unsigned char>(in[position]);
            if (byte < 0x80) {
                out += static_cast<char>(byte);
                position += 1;
            } else {
                out += replacement;
                position += skip(position);
            }
            continue;
        }
        char buffer[256];
        char* input = const_cast<char*>(in.data() + position);  // iconv's signature; it only reads
        std::size_t inputLeft = in.size() - position;
        char* output = buffer;
        std::size_t outputLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(output - buffer));
        position = in.size() - inputLeft;
        if (result == static_cast<std::size_t>(-1) && error != E2BIG) {
            out += replacement;
            position = std::min(in.size(), position + skip(position));
        }
    }
    if (available) iconv_close(converter);
    return out;
}

}  // namespace

QString FromCodePage(UINT codePage, std::string_view text) {
    const std::string utf8 = Convert("UTF-8", IconvName(codePage), text, "\xEF\xBF\xBD", [](std::size_t) { return 1; });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCodePage(UINT codePage, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view in(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return Convert(IconvName(codePage), "UTF-8", in, "?",
                   [&](std::size_t at) { return Utf8SequenceLength(static_cast<unsigned char>(in[at])); });
}

}  // namespace afx::qt

// Fuzzes the sector key's text to key bytes. The text is taken exactly when it is
// twelve hexadecimal digits, either case; the six bytes then print back as the same
// digits in lower case. Any other text leaves the key untouched.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/reader_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool wellFormed = size == 12;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        wellFormed = wellFormed && (digit || letter);
    }

    std::uint8_t key[6] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    const bool taken = ParseSectorKey(text, key);
    if (taken != wellFormed) {
        std::fprintf(stderr, "sector key: \"%.*s\" %s\n", static_cast<int>(size), text.data(),
                     taken ? "taken, but it is no twelve hexadecimal digits" : "refused, yet it is well formed");
        std::abort();
    }
    std::string printed;
    for (std::uint8_t byte : key) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        printed += pair;
    }
    std::string expected = taken ? std::string(text) : "a5a5a5a5a5a5";
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (printed != expected) {
        std::fprintf(stderr, "sector key: \"%.*s\" gave the key %s, expected %s\n", static_cast<int>(size),
                     text.data(), printed.c_str(), expected.c_str());
        std::abort();
    }
    return 0;
}

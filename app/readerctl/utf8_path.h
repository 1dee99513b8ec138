// A file name that readerctl holds as UTF-8 text (as its command line gives it), as
// a path to open a stream with. On Windows a stream opened by a std::string goes
// through the ANSI code page, which cannot hold every name; one opened by a path
// uses the wide name.
#pragma once

#include <filesystem>
#include <string>

namespace readerctl {

inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace readerctl

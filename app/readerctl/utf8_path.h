// A file name that readerctl holds as UTF-8 text (as its command line gives it), as
// a path to open a file with. On Windows a file opened by a char string goes
// through the ANSI code page, which cannot hold every name; one opened by a path
// uses the wide name.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace readerctl {

inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// fopen and open by a path, with its wide name on Windows.
inline std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

inline int OpenDescriptor(const std::filesystem::path& path, int flags, int mode) {
#ifdef _WIN32
    return _wopen(path.c_str(), flags, mode);
#else
    return open(path.c_str(), flags, mode);
#endif
}

}  // namespace readerctl

// The history: a JSON line for each reader that readerctl sent a configuration
// to, appended by every readerctl process to one file, which is kept bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/readerctl/history_file.h"

namespace readerctl {

// The file becomes the older one (its path with ".1") once a line would take it
// past this size; the one older before it goes. A line is some 400 bytes: a few
// thousand configurations each.
inline constexpr std::uint64_t kHistoryRotateBytes = 2 * 1024 * 1024;

// The older file of the history at `path`.
std::string OlderHistory(const std::string& path);

// Appends `lines` (whole lines, each ending in a newline) to the history at
// `path`, under its lock, creating its folder when missing; first, when they
// would take the file past `rotateAt` bytes, the file becomes the older one.
// False, with `problem`, when it cannot.
bool AppendHistory(const std::string& path, const std::string& lines, std::uint64_t rotateAt, std::string& problem);

// The lines of the history at `path`, oldest first: the older file's, then the
// file's (read under its lock); none when nothing has been written yet. A last
// line without its end, being written, is left out. False, with `problem`, when
// it cannot be read.
bool ReadHistory(const std::string& path, std::vector<std::string>& lines, std::string& problem);

// An ISO 8601 time, "2027-01-03", "2027-01-03T14:05", "2027-01-03T14:05:09" (a
// space may stand for the T), local or followed by its zone ("Z", "+01:00"), as
// seconds since 1970-01-01 UTC; nothing when it is none.
std::optional<std::int64_t> ParseTime(const std::string& text);

}  // namespace readerctl

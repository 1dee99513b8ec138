/*
 * Keeps a history of text lines in a current file and one older file, and parses typed dates into
 * seconds since 1970. Appending moves the current file over the older one when it would grow too
 * large; reading returns the older lines first. Both hold a HistoryLock while they work on the
 * files, so a rotation cannot split a reading. The file operations return false with `problem`
 * filled in, while a date that does not parse gives nothing.
 */
#include "app/readerctl/history.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/readerctl/utf8_path.h"

namespace readerctl {
namespace {

// The lines of the file at `path` that are whole; false when it exists but
// cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& problem) {
    std::error_code ec;
    // A missing file is no error, it just adds no lines: before the first rotation there is no
    // older one.
    if (!std::filesystem::exists(PathFromUtf8(path), ec)) return true;
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    if (!file) {
        problem = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    // A file edited on Windows may end its lines in CR LF.
    for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        // The test end > start keeps an empty line from looking at the character before it. In
        // "ab\r\ncd" the first line has end 3 and length 2, giving "ab"; "cd" has no LF yet and is
        // left out, as are blank lines.
        const std::size_t length = end - start - (end > start && all[end - 1] == '\r' ? 1 : 0);
        if (length > 0) lines.push_back(all.substr(start, length));
    }
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first: year -1 gives era -1,
    // not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year becomes 1969, era 4 and year 369 of it, day 306 of the year and
    // 135080 of the era; 584388 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

// There is a single older file, so each rotation replaces the lines of the one before.
std::string OlderHistory(const std::string& path) { return path + ".1"; }

bool AppendHistory(const std::string& path, const std::string& lines, std::uint64_t rotateAt, std::string& problem) {
    std::unique_ptr<HistoryLock> lock = HistoryLock::Take(path, true, problem);
    // The first line of all: its folder is made, by this writer or by another that
    // came at the same moment; then the lock is tried once more.
    std::error_code ec;
    const std::filesystem::path file = PathFromUtf8(path);
    // Any failed first try comes here, whatever its cause. create_directories reports no error for
    // a folder that already exists, so the second try then decides.
    if (!lock && file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            problem = path + ": its folder cannot be made: " + ec.default_error_condition().message();
            return false;
        }
        problem.clear();
        lock = HistoryLock::Take(path, true, problem);
    }
    if (!lock) return false;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // With rotateAt 1000, a file of 900 bytes takes 100 more but is rotated before 101. An empty
    // or missing file is not rotated, so lines longer than the limit are still written whole.
    if (!ec && size > 0 && size + lines.size() > rotateAt && !MoveFileOver(path, OlderHistory(path), problem)) {
        problem = path + ": cannot become " + OlderHistory(path) + ": " + problem;
        return false;
    }
    if (!AppendToFile(path, lines, problem)) {
        problem = path + ": " + problem;
        return false;
    }
    return true;
}

bool ReadHistory(const std::string& path, std::vector<std::string>& lines, std::string& problem) {
    std::error_code ec;
    // With neither file there is nothing to read, and the lock is not taken.
    if (!std::filesystem::exists(PathFromUtf8(path), ec) && !std::filesystem::exists(PathFromUtf8(OlderHistory(path)), ec))
        return true;
    // The lock keeps a rotation from coming between the two files.
    const std::unique_ptr<HistoryLock> lock = HistoryLock::Take(path, false, problem);
    if (!lock) return false;
    // Older file first, so that the lines come in the order they were written. On failure `lines`
    // may already hold some.
    return ReadLines(OlderHistory(path), lines, problem) && ReadLines(path, lines, problem);
}

std::optional<std::int64_t> ParseTime(const std::string& text) {
    // The digits of the fields at their places: YYYY-MM-DD[THH:MM[:SS]][zone].
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        // The bounds check lets the callers ask for fields past the end. It also guards the direct
        // look at text[4] and text[7]: they are reached only once the day at 8 and 9 was found.
        if (at + digits > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const std::optional<int> year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (!year || !month || !day || text[4] != '-' || text[7] != '-' || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31)
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    std::size_t at = 10;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        const std::optional<int> h = number(11, 2), m = number(14, 2);
        if (!h || !m || text.size() < 16 || text[13] != ':' || *h > 23 || *m > 59) return std::nullopt;
        hour = *h;
        minute = *m;
        at = 16;
        if (at < text.size() && text[at] == ':') {
            const std::optional<int> s = number(17, 2);
            // 60 is let through for a leap second.
            if (!s || *s > 60) return std::nullopt;
            second = *s;
            at = 19;
        }
    }
    // The fields read as if they were UTC; the zone, if one follows, is applied below.
    const std::int64_t clock = DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                               hour * 3600 + minute * 60 + second;
    if (at == text.size()) {
        // Local time, as the system's zone had it then.
        std::tm local{};
        local.tm_year = *year - 1900;
        local.tm_mon = *month - 1;
        local.tm_mday = *day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        // A negative value has mktime find out for itself whether daylight saving time applied at
        // that date.
        local.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&local);
        if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
        return static_cast<std::int64_t>(seconds);
    }
    if (text.substr(at) == "Z") return clock;
    const std::optional<int> offsetHours = number(at + 1, 2), offsetMinutes = number(at + 4, 2);
    if ((text[at] != '+' && text[at] != '-') || !offsetHours || !offsetMinutes || text.size() != at + 6 ||
        text[at + 3] != ':' || *offsetHours > 23 || *offsetMinutes > 59)
        return std::nullopt;
    const int offset = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[at] == '+' ? 1 : -1);
    // A zone ahead of UTC is subtracted: 1970-01-01T02:00+01:00 has clock 7200 and offset 3600,
    // giving 3600.
    return clock - offset;
}

}  // namespace readerctl

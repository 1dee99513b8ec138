/*
 * Reads settings from JSON profiles, checks them, and turns them into a ReaderConfig, a line of
 * text or a profile on disk. Each setting is optional and an absent one means "not said", which
 * lets one set be laid over another and leaves the factory value to ToConfig. CheckValues tests
 * ranges without knowing the reader, while CheckKind needs its kind. ToConfig and Describe do not
 * check anything, so CheckValues belongs before them. Problems are collected as texts, so that one
 * pass can report several.
 */
#include "app/readerctl/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app/readerctl/profile_owner.h"
#include "app/readerctl/utf8_path.h"
#include "text/lang_text.h"

namespace readerctl {
namespace {

using Json = nlohmann::json;

// The pointer to member lets CheckValues walk the whole-number settings in one loop. The range
// runs from 0 to `last`, both included; an integer setting without a row in kRanges would go
// unchecked.
struct Range {
    const char* name;
    std::optional<int> Settings::*value;
    int last;
};
constexpr Range kRanges[] = {{kFormat, &Settings::format, kCardNoFormatCount - 1},
                             {kSector, &Settings::sector, 31},
                             {kBlock, &Settings::block, 3},
                             {kAddress, &Settings::address, 11}};

// Works byte by byte. The lambda takes an unsigned char because std::tolower is undefined for the
// negative values that a plain char can hold.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const char* OnOff(bool value) { return value ? "on" : "off"; }

}  // namespace

// Tests whether a setting is present, not its value, so an explicit "off" in `over` replaces an
// "on" here. A new setting has to be added here as well as in ToConfig, AnyGiven, Describe,
// ReadProfile and WriteProfile.
void Settings::Override(const Settings& over) {
    if (over.format) format = over.format;
    if (over.padding) padding = over.padding;
    if (over.enter) enter = over.enter;
    if (over.powerSave) powerSave = over.powerSave;
    if (over.sector) sector = over.sector;
    if (over.block) block = over.block;
    if (over.key) key = over.key;
    if (over.address) address = over.address;
}

// The codes run through two tables: those below kFixedFormatCount have fixed names, and the rest
// are looked up as language texts, with code kFixedFormatCount at index 0. A code outside both
// gives an empty text.
std::string FormatName(int code) {
    if (code >= 0 && code < kFixedFormatCount) return kFixedFormats[code];
    if (code >= kFixedFormatCount && code < kCardNoFormatCount)
        return LangText(kFurtherFormatKeys[code - kFixedFormatCount]).str();
    return {};
}

// Names are tried before numbers, without regard to case, so a format whose name were a number
// would win over the code. Otherwise one or two digits are read as a code, "07" being the same as
// "7". The limit of two digits also keeps std::stoi from overflowing.
std::optional<int> ParseFormat(const std::string& text) {
    for (int code = 0; code < kCardNoFormatCount; ++code)
        if (Lower(text) == Lower(FormatName(code))) return code;
    if (!text.empty() && text.size() <= 2 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c);
        })) {
        const int code = std::stoi(text);
        if (code < kCardNoFormatCount) return code;
    }
    return std::nullopt;
}

// Unlike a format name, the word must match exactly: "On" gives nothing.
std::optional<bool> ParseSwitch(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// `source` puts the origin of a value into words, so the same check serves flags and profiles. A
// sector of 32 gives the source's text followed by " 32: out of range (0 to 31)". Absent settings
// pass.
std::vector<std::string> CheckValues(const Settings& settings, const std::function<std::string(const char*)>& source) {
    std::vector<std::string> problems;
    for (const Range& range : kRanges) {
        const std::optional<int>& value = settings.*range.value;
        if (value && (*value < 0 || *value > range.last))
            problems.push_back(source(range.name) + " " + std::to_string(*value) + ": out of range (0 to " +
                               std::to_string(range.last) + ")");
    }
    // The decoded bytes are thrown away; only whether the text parses matters here, and ToConfig
    // decodes it again.
    std::uint8_t key[6];
    if (settings.key && !ParseSectorKey(*settings.key, key))
        problems.push_back(source(kKey) + " " + Echo(*settings.key) + ": not 12 hexadecimal digits");
    return problems;
}

// A setting is a problem as soon as it is given, even when its value is "off" or 0, because the
// reader has no place for it. Every unsuitable setting gets its own message.
std::vector<std::string> CheckKind(const Settings& settings, ReaderKind kind, const std::string& path) {
    std::vector<std::string> problems;
    if (kind == READER_REPORT && settings.powerSave)
        problems.push_back("--power-save: " + path + " is configured by output reports and has no power saving");
    if (kind == READER_FEATURE) {
        for (const auto& [name, given] : {std::pair{kSector, settings.sector.has_value()},
                                          std::pair{kBlock, settings.block.has_value()},
                                          std::pair{kKey, settings.key.has_value()},
                                          std::pair{kAddress, settings.address.has_value()}})
            if (given)
                problems.push_back(std::string("--") + name + ": " + path +
                                   " is configured by feature reports and has no sector settings");
    }
    return problems;
}

// Starts from the factory configuration, so whatever is absent keeps its factory value. The casts
// to a byte do not check: a sector of 256 would become 0, which is why the values must have passed
// CheckValues first.
ReaderConfig ToConfig(const Settings& settings) {
    ReaderConfig config = FactoryConfig();
    if (settings.format) config.nCardNoType = static_cast<std::uint8_t>(*settings.format);
    if (settings.padding) config.nMode = *settings.padding ? 1 : 0;
    if (settings.enter) config.nEnter = *settings.enter ? 1 : 0;
    if (settings.powerSave) config.bPowerSave = *settings.powerSave ? 1 : 0;
    if (settings.sector) config.nSector = static_cast<std::uint8_t>(*settings.sector);
    if (settings.block) config.nBlock = static_cast<std::uint8_t>(*settings.block);
    if (settings.key) ParseSectorKey(*settings.key, config.bySectorKey);
    if (settings.address) config.nCardNoAddr = static_cast<std::uint8_t>(*settings.address);
    return config;
}

// Counts presence: a switch set to off is given too.
bool AnyGiven(const Settings& settings) {
    return settings.format || settings.padding || settings.enter || settings.powerSave || settings.sector ||
           settings.block || settings.key || settings.address;
}

// Goes through ToConfig, so the text shows the values of the resulting configuration, factory ones
// included. The two reader flags choose which settings are listed beside the common format,
// padding and enter; with both set, all eight appear.
std::string Describe(const Settings& settings, bool featureReaders, bool reportReaders, bool markFactory) {
    const ReaderConfig config = ToConfig(settings);
    std::string text;
    const auto item = [&](const std::string& words, bool given) {
        text += (text.empty() ? "" : ", ") + words + (markFactory && !given ? " (factory)" : "");
    };
    item(std::string(kFormat) + " " + FormatName(config.nCardNoType) + " (code " + std::to_string(config.nCardNoType) +
             ")",
         settings.format.has_value());
    item(std::string(kPadding) + " " + OnOff(config.nMode != 0), settings.padding.has_value());
    item(std::string(kEnter) + " " + OnOff(config.nEnter != 0), settings.enter.has_value());
    if (featureReaders) item(std::string(kPowerSave) + " " + OnOff(config.bPowerSave != 0), settings.powerSave.has_value());
    if (reportReaders) {
        item(std::string(kSector) + " " + std::to_string(config.nSector), settings.sector.has_value());
        item(std::string(kBlock) + " " + std::to_string(config.nBlock), settings.block.has_value());
        // The key itself stays off the screen.
        item(std::string(kKey) + (settings.key ? " as given" : " 000000000000"), settings.key.has_value());
        item(std::string(kAddress) + " " + std::to_string(config.nCardNoAddr), settings.address.has_value());
    }
    return text;
}

namespace {

// The system's words for an errno value.
std::string Reason(int error) { return std::strerror(error); }

// The text of a profile: a regular file of at most kMaxProfileBytes. Empty, with
// `problem` set, when it cannot be read.
std::optional<std::string> ReadProfileText(const std::string& path, std::string& problem) {
    std::error_code ec;
    // The status follows symbolic links, so a link to a regular file is accepted. Asking before
    // opening matters for a named pipe, where opening for reading could wait for a writer.
    const std::filesystem::path file_path = PathFromUtf8(path);
    const std::filesystem::file_status status = std::filesystem::status(file_path, ec);
    if (ec) {
        // In the C library's words, as for the errors below, on every system.
        problem = ec.default_error_condition().message();
        return std::nullopt;
    }
    if (std::filesystem::is_directory(status)) {
        problem = Reason(EISDIR);
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        problem = "not a regular file";
        return std::nullopt;
    }
    errno = 0;
    std::FILE* file = OpenFile(file_path, "rb");
    if (file == nullptr) {
        problem = Reason(errno);
        return std::nullopt;
    }
    std::string text;
    char chunk[16 * 1024];
    // Reads until the end or until the limit is passed, so a huge file costs at most one chunk
    // beyond kMaxProfileBytes. A text of exactly the limit makes one more read, which tells
    // whether more follows.
    for (std::size_t n; text.size() <= kMaxProfileBytes && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    // Taken before fclose, which may change errno.
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) {
        problem = Reason(error);
        return std::nullopt;
    }
    if (text.size() > kMaxProfileBytes) {
        problem = "larger than " + std::to_string(kMaxProfileBytes / 1024) + " KiB; a profile is a few lines";
        return std::nullopt;
    }
    return text;
}

// Where the parser stopped and why, in words: "line 2, column 5: unexpected '}'".
std::string ParseProblem(const std::string& text, const Json::parse_error& error) {
    const std::size_t end = std::min<std::size_t>(error.byte, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    // The library's message ends in its description after " - " (or after the
    // position when it has no such part).
    std::string what = error.what();
    if (const std::size_t dash = what.find(" - "); dash != std::string::npos)
        what = what.substr(dash + 3);
    else if (const std::size_t colon = what.find(": "); colon != std::string::npos)
        what = what.substr(colon + 2);
    // What it last read is bytes of the file, not words.
    what = what.substr(0, what.find("; last read"));
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
}

// The library's message without its "[json.exception.xxx.nnn] " prefix.
std::string Plain(const Json::exception& error) {
    const std::string what = error.what();
    const std::size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

}  // namespace

std::string FlagSource(const char* name) { return std::string("--") + name; }

std::string ProfileSource(const std::string& path, const char* name) {
    return "profile " + path + ": \"" + name + "\"";
}

// Unreadable text, bad JSON, a non-object and a repeated key each end the reading at once; after
// that, problems with single settings are gathered together. `settings` may be partly filled when
// this returns false. The final check covers all of `settings`, so a value it held before the call
// would be reported under this profile's name.
bool ReadProfile(const std::string& path, Settings& settings, std::vector<std::string>& problems) {
    // `problems` may already hold entries from elsewhere; success means that this call added none.
    const std::size_t before = problems.size();
    const std::string where = "profile " + path + ": ";
    std::string problem;
    const std::optional<std::string> text = ReadProfileText(path, problem);
    if (!text) {
        problems.push_back(where + "cannot be read: " + problem);
        return false;
    }
    // A key given twice would silently take its last value.
    std::string duplicate;
    std::set<std::string> keys;
    const Json::parser_callback_t noDuplicates = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 is the keys of the outermost object; keys nested deeper are not compared. Only
        // the first repeated key is kept for the message.
        if (event == Json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second &&
            duplicate.empty())
            duplicate = parsed.get<std::string>();
        // True keeps the element in the parsed result; the callback only watches.
        return true;
    };
    Json profile;
    try {
        profile = Json::parse(*text, noDuplicates);
    } catch (const Json::parse_error& error) {
        problems.push_back(where + "not valid JSON at " + ParseProblem(*text, error));
        return false;
    } catch (const Json::exception& error) {  // a number beyond any type
        problems.push_back(where + "not valid JSON: " + Plain(error));
        return false;
    }
    if (!profile.is_object()) {
        problems.push_back(where + "not a JSON object of settings");
        return false;
    }
    if (!duplicate.empty()) {
        problems.push_back(where + "\"" + duplicate + "\" is given more than once");
        return false;
    }
    const auto wrongType = [&](const std::string& key, const char* expected) {
        problems.push_back(where + "\"" + key + "\" must be " + expected);
    };
    // A whole number small enough for an int; larger ones would wrap into range.
    const auto smallWhole = [](const Json& value) {
        // The bounds are wider than the real ranges, so a near miss such as sector 40 passes here
        // and is reported by CheckValues with its range.
        return value.is_number_integer() && value.get<long long>() >= -1000 && value.get<long long>() <= 1000;
    };
    for (const auto& [key, value] : profile.items()) {
        if (key == kFormat) {
            if (smallWhole(value))
                settings.format = value.get<int>();
            else if (!value.is_string())
                wrongType(key, "a format name or code");
            else if (const std::optional<int> code = ParseFormat(value.get<std::string>()))
                settings.format = code;
            else
                problems.push_back(where + "unknown format \"" + value.get<std::string>() + "\"");
        } else if (key == kPadding || key == kEnter || key == kPowerSave) {
            // The three switches share one branch through a reference to the chosen member. A
            // value of the wrong type leaves that member untouched.
            std::optional<bool>& target =
                key == kPadding ? settings.padding : key == kEnter ? settings.enter : settings.powerSave;
            if (value.is_boolean())
                target = value.get<bool>();
            else
                wrongType(key, "true or false");
        } else if (key == kSector || key == kBlock || key == kAddress) {
            std::optional<int>& target =
                key == kSector ? settings.sector : key == kBlock ? settings.block : settings.address;
            if (smallWhole(value))
                target = value.get<int>();
            else
                wrongType(key, "a whole number");
        } else if (key == kKey) {
            if (value.is_string())
                settings.key = value.get<std::string>();
            else
                wrongType(key, "a text of 12 hexadecimal digits");
        } else {
            problems.push_back(where + "unknown setting \"" + key + "\"");
        }
    }
    const auto source = [&](const char* name) { return ProfileSource(path, name); };
    for (std::string& valueProblem : CheckValues(settings, source)) problems.push_back(std::move(valueProblem));
    return problems.size() == before;
}

// Writes only the settings that are given, so absent ones stay absent when the profile is read
// back. The format goes out by name, so its code must be in range: FormatName has only an empty
// text for others.
bool WriteProfile(const std::string& path, const Settings& settings, std::string& problem) {
    Json profile = Json::object();
    if (settings.format) profile[kFormat] = FormatName(*settings.format);
    if (settings.padding) profile[kPadding] = *settings.padding;
    if (settings.enter) profile[kEnter] = *settings.enter;
    if (settings.powerSave) profile[kPowerSave] = *settings.powerSave;
    if (settings.sector) profile[kSector] = *settings.sector;
    if (settings.block) profile[kBlock] = *settings.block;
    if (settings.key) profile[kKey] = *settings.key;
    if (settings.address) profile[kAddress] = *settings.address;
    const std::string text = profile.dump(2) + "\n";

    // Into a file of its own beside the profile, readable by this user alone, that
    // replaces the profile only once it is whole.
    const std::filesystem::path target = PathFromUtf8(path);
    // For a profile "desk.json" and process 1234 this becomes ".desk.json.tmp1234". Placing it in
    // the target's own directory lets the later rename work within one file system.
    std::filesystem::path name = ".";
    name += target.filename();
    name += ".tmp" + std::to_string(getpid());
    const std::filesystem::path temporary = target.parent_path() / name;
#ifdef _WIN32
    // O_BINARY keeps the Windows C runtime from turning each "\n" into "\r\n".
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
    const int mode = _S_IREAD | _S_IWRITE;
#else
    // O_EXCL makes opening fail if the temporary name already exists, instead of writing into that
    // file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    const mode_t mode = S_IRUSR | S_IWUSR;
#endif
    const auto fail = [&](const std::string& reason) {
        problem = "profile " + path + ": cannot be written: " + reason;
        return false;
    };
    errno = 0;
    const int fd = OpenDescriptor(temporary, flags, mode);
    // Returns without removing anything: no file was created here, and one that already has this
    // name belongs to someone else.
    if (fd < 0) return fail(Reason(errno));
    std::size_t written = 0;
    int error = 0;
    // A write may take only part of the text, so each round continues from `written`. An
    // interrupted call is repeated, and one that takes nothing without an error is treated as a
    // full disk, which also keeps the loop from running forever.
    while (written < text.size()) {
        const auto n = write(fd, text.data() + written, static_cast<unsigned>(text.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    std::string unprotected;
    // Runs while the descriptor is still open and before the rename, so the protection is settled
    // before the file takes the profile's name. After a failed write it is skipped and counted as
    // done, so that the write error is the one reported.
    const bool protectedFile = error != 0 || ProtectProfile(fd, temporary, target, unprotected);
    // Closing can bring up a late write error, so it counts as a failure too, but it does not
    // displace an earlier one.
    if (close(fd) != 0 && error == 0) error = errno;
    std::error_code ec;
    if (!protectedFile) {
        std::filesystem::remove(temporary, ec);
        return fail(unprotected);
    }
    if (error == 0) std::filesystem::rename(temporary, target, ec);
    if (error != 0 || ec) {
        std::filesystem::remove(temporary, ec);
        return fail(error != 0 ? Reason(error) : ec.default_error_condition().message());
    }
    return true;
}

// Keeps a long value from flooding a message: 61 bytes come out as the first 60 followed by "...
// (61 characters)", while 60 pass unchanged.
std::string Echo(const std::string& text) {
    constexpr std::size_t kShown = 60;
    if (text.size() <= kShown) return text;
    return text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace readerctl

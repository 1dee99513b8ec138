// The settings of one provisioning run: what the command line and a profile file
// give, checked, and turned into the configuration that goes to a reader.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/reader_config.h"

namespace readerctl {

// Each setting is either given (by a flag or a profile) or takes its factory value.
struct Settings {
    std::optional<int> format;  // card-number format code, 0 to 14
    std::optional<bool> padding;
    std::optional<bool> enter;
    std::optional<bool> powerSave;  // feature readers only
    std::optional<int> sector;      // report readers only, 0 to 31
    std::optional<int> block;       // report readers only, 0 to 3
    std::optional<std::string> key;  // report readers only, twelve hex digits
    std::optional<int> address;     // report readers only, 0 to 11

    // The settings of `over` replace those of this one.
    void Override(const Settings& over);
};

// Setting names, as flags (without "--") and profile keys.
inline constexpr const char* kFormat = "format";
inline constexpr const char* kPadding = "padding";
inline constexpr const char* kEnter = "enter";
inline constexpr const char* kPowerSave = "power-save";
inline constexpr const char* kSector = "sector";
inline constexpr const char* kBlock = "block";
inline constexpr const char* kKey = "key";
inline constexpr const char* kAddress = "address";

// The list text of a card-number format code.
std::string FormatName(int code);
// A format given by its list text (any letter case) or by its code; nullopt for
// anything else.
std::optional<int> ParseFormat(const std::string& text);
// "on" or "off"; nullopt for anything else.
std::optional<bool> ParseSwitch(const std::string& text);

// How a message names where a setting came from: "--sector", or a profile's key.
std::string FlagSource(const char* name);
std::string ProfileSource(const std::string& path, const char* name);
// The problems of values out of range or malformed, one message each, naming each
// value by `source`.
std::vector<std::string> CheckValues(const Settings& settings,
                                     const std::function<std::string(const char*)>& source = FlagSource);
// The problems of settings that a reader of `kind` does not have, naming `who`
// (a reader's path, or the readers of that kind in words).
std::vector<std::string> CheckKind(const Settings& settings, ReaderKind kind, const std::string& who);
// The settings given that a reader of `kind` has; the names of the others, which
// it is not sent, go into `leftOut`.
Settings ForKind(const Settings& settings, ReaderKind kind, std::vector<std::string>& leftOut);
// The configuration: the factory one with the given settings in place. The
// settings must have passed CheckValues.
ReaderConfig ToConfig(const Settings& settings);
// Whether any setting is given.
bool AnyGiven(const Settings& settings);
// The configuration that the settings make, in words, for readers of the kinds
// given: "format 8H10D (code 5), padding on (factory), enter off, ..."; with
// `markFactory`, each setting not given is marked as taking its factory value.
std::string Describe(const Settings& settings, bool featureReaders, bool reportReaders, bool markFactory);

// A profile is a regular file of at most this many bytes.
inline constexpr std::size_t kMaxProfileBytes = 1024 * 1024;
// A profile: a JSON object whose keys are setting names, each given once. False,
// with `problems` filled, for a file that cannot be read (with the system's
// reason), is not valid JSON (with where and why), has unknown or repeated keys,
// values of the wrong type or values that CheckValues refuses.
bool ReadProfile(const std::string& path, Settings& settings, std::vector<std::string>& problems);
// Writes the given settings as a profile, readable and writable by this user
// alone: into a new file beside it that then replaces it, so that a failure leaves
// any earlier profile as it was. False (with `problem`, giving the system's reason)
// when it cannot.
bool WriteProfile(const std::string& path, const Settings& settings, std::string& problem);

// A text from the command line or a file as a message shows it: cut short when long.
std::string Echo(const std::string& text);

}  // namespace readerctl

// The settings of one provisioning run: what the command line and a profile file
// give, checked, and turned into the configuration that goes to a reader.
#pragma once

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

// The problems of values out of range or malformed, one message each.
std::vector<std::string> CheckValues(const Settings& settings);
// The problems of settings that a reader of `kind` does not have, naming `path`.
std::vector<std::string> CheckKind(const Settings& settings, ReaderKind kind, const std::string& path);
// The configuration: the factory one with the given settings in place. The
// settings must have passed CheckValues.
ReaderConfig ToConfig(const Settings& settings);
// Names the factory values that the settings not given take, for readers of the
// kinds given ("format 6H10D, padding on, ..."); empty when every one is given.
std::string FactoryValuesTaken(const Settings& settings, bool featureReaders, bool reportReaders);

// A profile: a JSON object whose keys are setting names. False, with `problems`
// filled, for a file that cannot be read, is not valid JSON, has unknown keys or
// values of the wrong type; values are checked by CheckValues.
bool ReadProfile(const std::string& path, Settings& settings, std::vector<std::string>& problems);
// Writes the given settings as a profile; false (with `problem`) when it cannot.
bool WriteProfile(const std::string& path, const Settings& settings, std::string& problem);

}  // namespace readerctl

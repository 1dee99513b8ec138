#include "app/readerctl/settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <nlohmann/json.hpp>

#include "text/lang_text.h"

namespace readerctl {
namespace {

using Json = nlohmann::json;

struct Range {
    const char* name;
    std::optional<int> Settings::*value;
    int last;
};
constexpr Range kRanges[] = {{kFormat, &Settings::format, kCardNoFormatCount - 1},
                             {kSector, &Settings::sector, 31},
                             {kBlock, &Settings::block, 3},
                             {kAddress, &Settings::address, 11}};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const char* OnOff(bool value) { return value ? "on" : "off"; }

}  // namespace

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

std::string FormatName(int code) {
    if (code >= 0 && code < kFixedFormatCount) return kFixedFormats[code];
    if (code >= kFixedFormatCount && code < kCardNoFormatCount)
        return LangText(kFurtherFormatKeys[code - kFixedFormatCount]).str();
    return {};
}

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

std::optional<bool> ParseSwitch(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

std::vector<std::string> CheckValues(const Settings& settings) {
    std::vector<std::string> problems;
    for (const Range& range : kRanges) {
        const std::optional<int>& value = settings.*range.value;
        if (value && (*value < 0 || *value > range.last))
            problems.push_back(std::string("--") + range.name + " " + std::to_string(*value) + ": out of range (0 to " +
                               std::to_string(range.last) + ")");
    }
    std::uint8_t key[6];
    if (settings.key && !ParseSectorKey(*settings.key, key))
        problems.push_back("--key " + *settings.key + ": not 12 hexadecimal digits");
    return problems;
}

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

std::string FactoryValuesTaken(const Settings& settings, bool featureReaders, bool reportReaders) {
    const ReaderConfig factory = FactoryConfig();
    std::vector<std::string> taken;
    if (!settings.format) taken.push_back(std::string(kFormat) + " " + FormatName(factory.nCardNoType));
    if (!settings.padding) taken.push_back(std::string(kPadding) + " " + OnOff(factory.nMode != 0));
    if (!settings.enter) taken.push_back(std::string(kEnter) + " " + OnOff(factory.nEnter != 0));
    if (featureReaders && !settings.powerSave)
        taken.push_back(std::string(kPowerSave) + " " + OnOff(factory.bPowerSave != 0));
    if (reportReaders) {
        if (!settings.sector) taken.push_back(std::string(kSector) + " " + std::to_string(factory.nSector));
        if (!settings.block) taken.push_back(std::string(kBlock) + " " + std::to_string(factory.nBlock));
        if (!settings.key) taken.push_back(std::string(kKey) + " 000000000000");
        if (!settings.address) taken.push_back(std::string(kAddress) + " " + std::to_string(factory.nCardNoAddr));
    }
    std::string text;
    for (const std::string& item : taken) text += (text.empty() ? "" : ", ") + item;
    return text;
}

bool ReadProfile(const std::string& path, Settings& settings, std::vector<std::string>& problems) {
    const std::size_t before = problems.size();
    const std::string where = "profile " + path + ": ";
    std::ifstream file(path);
    if (!file) {
        problems.push_back(where + "cannot be read");
        return false;
    }
    Json profile;
    try {
        profile = Json::parse(file);
    } catch (const Json::exception& error) {  // malformed, or a number beyond any type
        problems.push_back(where + "not valid JSON (" + error.what() + ")");
        return false;
    }
    if (!profile.is_object()) {
        problems.push_back(where + "not a JSON object of settings");
        return false;
    }
    const auto wrongType = [&](const std::string& key, const char* expected) {
        problems.push_back(where + "\"" + key + "\" must be " + expected);
    };
    // A whole number small enough for an int; larger ones would wrap into range.
    const auto smallWhole = [](const Json& value) {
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
    return problems.size() == before;
}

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
    std::ofstream file(path, std::ios::trunc);
    file << profile.dump(2) << '\n';
    file.close();
    if (!file) {
        problem = "profile " + path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace readerctl

// Fuzzes readerctl's profile reader. Whatever the file holds, reading it must end
// in settings or in problems, never in an exception or a crash. A profile that is
// taken has values that pass the checks, and must say exactly what the settings say:
// each number as written, each switch, the key as written; and written back and
// read again it gives the same settings.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/readerctl/settings.h"

namespace {

using Json = nlohmann::json;
using readerctl::Settings;

[[noreturn]] void Fail(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "profile: %s, for the profile %s\n", what.c_str(), text.c_str());
    std::abort();
}

std::string Path(const char* name) { return "/tmp/usbrt-profile-fuzz-" + std::to_string(getpid()) + "-" + name; }

// The integer the profile states for `key`, when it states one.
std::optional<long long> Whole(const Json& profile, const char* key) {
    if (!profile.contains(key) || !profile[key].is_number_integer()) return std::nullopt;
    if (profile[key].is_number_unsigned() && profile[key].get<std::uint64_t>() > 0x7FFFFFFFFFFFFFFFull)
        return (std::numeric_limits<long long>::max)();
    return profile[key].get<long long>();
}

void CheckNumber(const Json& profile, const char* key, const std::optional<int>& taken, const std::string& text) {
    if (const std::optional<long long> stated = Whole(profile, key); stated && (!taken || *taken != *stated))
        Fail(std::string("\"") + key + "\" " + std::to_string(*stated) + " was taken as " +
                 (taken ? std::to_string(*taken) : std::string("nothing")),
             text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = Path("in.json"), again = Path("again.json");
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }
    Settings settings;
    std::vector<std::string> problems;
    const bool taken = readerctl::ReadProfile(path, settings, problems);
    std::remove(path.c_str());
    if (taken != problems.empty()) Fail(taken ? "taken with problems" : "refused without a problem", text);
    if (!taken) return 0;
    if (!readerctl::CheckValues(settings).empty()) Fail("taken with values out of range", text);

    // The reader took it, so it is a JSON object; see what it states.
    const Json profile = Json::parse(text);
    CheckNumber(profile, readerctl::kFormat, settings.format, text);
    CheckNumber(profile, readerctl::kSector, settings.sector, text);
    CheckNumber(profile, readerctl::kBlock, settings.block, text);
    CheckNumber(profile, readerctl::kAddress, settings.address, text);
    const auto checkSwitch = [&](const char* key, const std::optional<bool>& value) {
        if (profile.contains(key) && (!value || *value != profile[key].get<bool>()))
            Fail(std::string("\"") + key + "\" was not taken as written", text);
    };
    checkSwitch(readerctl::kPadding, settings.padding);
    checkSwitch(readerctl::kEnter, settings.enter);
    checkSwitch(readerctl::kPowerSave, settings.powerSave);
    if (profile.contains(readerctl::kKey) && settings.key != profile[readerctl::kKey].get<std::string>())
        Fail("\"key\" was not taken as written", text);

    std::string problem;
    if (!readerctl::WriteProfile(again, settings, problem)) Fail("cannot be written back: " + problem, text);
    Settings reread;
    const bool rereadTaken = readerctl::ReadProfile(again, reread, problems);
    std::remove(again.c_str());
    if (!rereadTaken || reread.format != settings.format || reread.padding != settings.padding ||
        reread.enter != settings.enter || reread.powerSave != settings.powerSave || reread.sector != settings.sector ||
        reread.block != settings.block || reread.key != settings.key || reread.address != settings.address)
        Fail("written back and read again, it says something else", text);
    return 0;
}

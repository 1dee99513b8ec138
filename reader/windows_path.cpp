/*
 * Works on the text of a Windows HID interface path alone. One function cuts it at '#' and '&',
 * drops what tells one collection from another and joins the rest; the other turns the part
 * between prefix and class back into an instance id. A text of the wrong shape gives a lower-case
 * copy from the first and an empty string from the second.
 */
#include "reader/windows_path.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace hid {
namespace {

// `text` cut at each `separator`.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    // What follows the last separator is a part even when empty, so Join restores the exact text:
    // "a##" is cut into "a", "" and "".
    parts.push_back(text.substr(start));
    return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

std::string WindowsPathDevice(std::string_view path) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // \\?\hid # hardware id # instance id # interface class
    std::vector<std::string> sections = Split(lower, '#');
    if (sections.size() < 3) return lower;
    std::vector<std::string> hardwareId = Split(sections[1], '&');
    std::erase_if(hardwareId, [](const std::string& part) { return part.starts_with("mi_") || part.starts_with("col"); });
    sections[1] = Join(hardwareId, '&');
    std::vector<std::string> instanceId = Split(sections[2], '&');
    // An instance id of a single part is kept, since dropping it would leave nothing to tell
    // devices apart.
    if (instanceId.size() > 1) instanceId.pop_back();
    sections[2] = Join(instanceId, '&');
    return Join(sections, '#');
}

std::string WindowsPathInstanceId(std::string_view path) {
    constexpr std::string_view kPrefix = "\\\\?\\";
    const std::size_t classStart = path.rfind("#{");
    if (!path.starts_with(kPrefix) || classStart == std::string_view::npos || classStart < kPrefix.size()) return {};
    // enumerator # device id # instance
    std::string id(path.substr(kPrefix.size(), classStart - kPrefix.size()));
    // Two '#' mean exactly three parts.
    if (std::count(id.begin(), id.end(), '#') != 2) return {};
    for (char& c : id) c = c == '#' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

}  // namespace hid

#include "reader/linux/linux_sysfs.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace hid {
namespace {

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `text` is DIGITS, or DIGITS followed by `separator` and more such parts.
bool DigitsSeparatedBy(std::string_view text, char separator) {
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
        if (!Digits(text.substr(0, at))) return false;
        text.remove_prefix(at + 1);
    }
    return Digits(text);
}

}  // namespace

std::optional<std::string> HidDeviceOfNode(const std::string& name) {
    // "../../devices/.../HID-DEVICE/hidraw/hidrawN": the HID device is two levels up.
    const std::string entry = "/sys/class/hidraw/" + name;
    char link[4096];
    const ssize_t size = readlink(entry.c_str(), link, sizeof link);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof link) return std::nullopt;
    const std::filesystem::path node =
        (std::filesystem::path("/sys/class/hidraw") / std::string(link, static_cast<std::size_t>(size))).lexically_normal();
    if (node.filename() != name || node.parent_path().filename() != "hidraw") return std::nullopt;
    return node.parent_path().parent_path().string();
}

bool IsUsbInterfaceName(std::string_view name) {
    const std::size_t colon = name.find(':');
    const std::size_t dash = name.find('-');
    if (colon == std::string_view::npos || dash == std::string_view::npos || dash > colon) return false;
    const std::string_view bus = name.substr(0, dash), ports = name.substr(dash + 1, colon - dash - 1),
                           configuration = name.substr(colon + 1);
    const std::size_t dot = configuration.find('.');
    return Digits(bus) && DigitsSeparatedBy(ports, '.') && dot != std::string_view::npos &&
           Digits(configuration.substr(0, dot)) && Digits(configuration.substr(dot + 1));
}

std::string UsbDeviceAbove(const std::string& hidDevice) {
    for (std::string directory = hidDevice; directory.size() > 1;) {
        const std::size_t slash = directory.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        const std::string_view name = std::string_view(directory).substr(slash + 1);
        if (IsUsbInterfaceName(name)) return directory.substr(0, slash);
        directory.erase(slash);
    }
    return {};
}

}  // namespace hid

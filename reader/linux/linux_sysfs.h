// Where sysfs keeps a hidraw interface's HID device and the USB device above it,
// told from the paths alone: the class entry's one link, read once, and the names
// of the directories on the way, without a look at any of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hid {

// The sysfs directory of the HID device above the hidraw node named `name`
// ("hidraw3"), from the link /sys/class/hidraw/NAME: nothing when there is no such
// entry.
std::optional<std::string> HidDeviceOfNode(const std::string& name);

// Whether `name` is a USB interface's as sysfs names it: BUS-PORT[.PORT...]:CONFIG.INTERFACE
// ("1-1.4:1.0").
bool IsUsbInterfaceName(std::string_view name);

// The USB device above the HID device directory `hidDevice`: the parent of the
// nearest USB interface on its path ("/sys/devices/.../1-1.4" for
// ".../1-1.4/1-1.4:1.1/0003:1189:8890.0007"); "" when the path has none (uhid,
// Bluetooth).
std::string UsbDeviceAbove(const std::string& hidDevice);

}  // namespace hid

// The least listing of rows 1c and 2c (see floors.h): what any listing must read to
// tell the supported readers, their devices and their configuration interfaces
// without opening a keyboard.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "bench/floors.h"
#include "reader/linux/report_descriptor.h"
#include "reader/reader_link.h"

namespace floors {
namespace {

// The file's contents, at most 4 KB ("" when it cannot be read).
std::string Read(const std::string& path) {
    char buffer[4096];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The text after "KEY=" up to the end of its line. The first place where "KEY=" is found must
// start the text or follow a newline, so a key that is only the tail of a longer name gives "". On
// a last line without a newline the count passed to substr is huge, and substr cuts it at the end
// of the text.
std::string Value(const std::string& uevent, const std::string& key) {
    const std::size_t at = uevent.find(key + "=");
    if (at == std::string::npos || (at != 0 && uevent[at - 1] != '\n')) return {};
    const std::size_t start = at + key.size() + 1;
    return uevent.substr(start, uevent.find('\n', start) - start);
}

}  // namespace

std::vector<ListedReader> LeastListing() {
    std::vector<ListedReader> readers;
    std::map<std::string, std::size_t> byDevice;
    for (const std::string& node : HidrawNodes()) {
        const std::string name = node.substr(5);  // after "/dev/"
        const std::string uevent = Read("/sys/class/hidraw/" + name + "/device/uevent");
        unsigned bus = 0, vendor = 0, product = 0;
        // HID_ID holds three hexadecimal numbers: "0003:00001234:00005678" gives bus 3, vendor
        // 0x1234 and product 0x5678. A missing uevent file or key leaves an empty string, for
        // which sscanf returns EOF, so the node is passed over.
        if (std::sscanf(Value(uevent, "HID_ID").c_str(), "%x:%x:%x", &bus, &vendor, &product) != 3) continue;
        const ReaderKind kind = SupportedReaderKind(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product));
        if (kind == READER_NONE) continue;

        // "../../devices/.../HID-DEVICE/hidraw/hidrawN": the HID device is two levels up.
        char link[4096];
        // readlink writes no terminating zero, so the string below is built from the returned
        // size.
        const ssize_t size = readlink(("/sys/class/hidraw/" + name).c_str(), link, sizeof link);
        if (size <= 0) continue;
        // Dropping the six characters "../../" turns "../../devices/x" into "/sys/devices/x".
        std::string hid = "/sys/" + std::string(link, static_cast<std::size_t>(size)).substr(6);
        hid.erase(hid.rfind("/hidraw/"));
        const std::string parent = hid.substr(0, hid.rfind('/'));
        const std::string parentName = parent.substr(parent.rfind('/') + 1);
        std::string device, serial, port;
        // A USB interface's directory is named like "1-2:1.0", with both a dash and a colon. Its
        // parent directory, "1-2", is then the device, and that name is the port.
        if (parentName.find(':') != std::string::npos && parentName.find('-') != std::string::npos) {
            device = parent.substr(0, parent.rfind('/'));  // the USB device above its interface
            port = device.substr(device.rfind('/') + 1);
            serial = Read(device + "/serial");
        } else {
            // For any other parent the device is told by its physical path without the "/inputN"
            // ending, plus its unique id. All interfaces that share both fall under one key, and
            // the port stays empty.
            serial = Value(uevent, "HID_UNIQ");
            const std::string phys = Value(uevent, "HID_PHYS");
            device = phys.substr(0, phys.rfind("/input")) + " " + serial;
        }
        // emplace leaves an existing key alone, so the entry holds either the index of the reader
        // already listed or that of the one pushed next. With an empty list, a device's first node
        // gets index 0 and adds the reader; its second node finds 0 and only joins it. An index
        // stays good when push_back moves the vector's elements.
        const auto [entry, added] = byDevice.emplace(device, readers.size());
        if (added) readers.push_back({device, "", kind, serial, port, {}});
        ListedReader& reader = readers[entry->second];
        reader.nodes.push_back(node);

        const std::string descriptor = Read(hid + "/report_descriptor");
        const auto lengths = hid::ParseReportLengths(
            {reinterpret_cast<const std::uint8_t*>(descriptor.data()), descriptor.size()});
        // The feature length must match exactly, while an output report may be longer than the
        // minimum. A descriptor that cannot be parsed carries nothing here, unlike in
        // LeastSettings, which accepts one.
        const bool carries = lengths && (kind == READER_FEATURE ? lengths->feature == kFeatureReportLength
                                                                : lengths->output >= kMinOutputReportLength);
        // The first fitting node in the listing's order wins; later ones are only kept in the
        // reader's nodes.
        if (reader.configuration.empty() && carries) reader.configuration = node;
    }
    return readers;
}

}  // namespace floors

// The least walks of rows 1a and 2a (see floors.h).
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "bench/floors.h"
#include "reader/linux/linux_platform.h"
#include "reader/linux/report_descriptor.h"
#include "reader/reader_link.h"

namespace floors {

bool SendReports(int fd, const std::vector<Report>& reports) {
    std::uint8_t buffer[HID_MAX_DESCRIPTOR_SIZE];
    for (const Report& report : reports) {
        const std::size_t n = report.bytes.size();
        // A GetFeature writes its answer into the buffer, so working on a copy keeps the recorded
        // bytes intact for the next reader.
        std::memcpy(buffer, report.bytes.data(), n);
        bool ok = false;
        switch (report.what) {
            case Report::SetFeature: ok = ioctl(fd, HIDIOCSFEATURE(n), buffer) >= 0; break;
            case Report::GetFeature: ok = ioctl(fd, HIDIOCGFEATURE(n), buffer) >= 0; break;
            // A write that takes fewer than all n bytes counts as failed.
            case Report::Write: ok = write(fd, buffer, n) == static_cast<ssize_t>(n); break;
        }
        if (!ok) return false;
    }
    return true;
}

std::optional<hid::ReportLengths> DescriptorLengths(int fd) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return std::nullopt;
    hidraw_report_descriptor descriptor;  // only its first `size` bytes are filled and read
    // The size must be set before the ioctl, as the kernel reads it to know how many bytes to copy
    // out.
    descriptor.size = static_cast<std::uint32_t>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
    return hid::ParseReportLengths({descriptor.value, descriptor.size});
}

bool RefusedKeyboard(int fd) {
    const std::optional<hid::ReportLengths> lengths = DescriptorLengths(fd);
    // Both conditions must hold: a keyboard interface whose output report reaches the minimum
    // length is not refused.
    return lengths && lengths->keyboard && lengths->output < kMinOutputReportLength;
}

std::vector<std::string> HidrawNodes() {
    std::vector<std::string> nodes;
    if (DIR* directory = opendir("/sys/class/hidraw")) {
        while (const dirent* entry = readdir(directory))
            if (entry->d_name[0] != '.') nodes.push_back(std::string("/dev/") + entry->d_name);
        closedir(directory);
    }
    // readdir promises no order. Sorting makes every walk and the listing meet the interfaces in
    // the same sequence, which decides the reader found first. Without the directory the list is
    // simply empty.
    std::sort(nodes.begin(), nodes.end(),
              [](const std::string& a, const std::string& b) { return hid::NodeOrderLess(a, b); });
    return nodes;
}

// The caller owns the returned descriptor and must close it; those of the interfaces passed over
// are closed here. A node that cannot be opened with these flags is skipped, not treated as the
// end of the walk.
int LeastFind(int flags) {
    for (const std::string& path : HidrawNodes()) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        hidraw_devinfo info{};
        if (ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
            SupportedReaderKind(static_cast<std::uint16_t>(info.vendor), static_cast<std::uint16_t>(info.product)) !=
                READER_NONE)
            return fd;
        close(fd);
    }
    return -1;
}

bool LeastSettings(int flags, int kind, const std::vector<Report>& reports) {
    for (const std::string& path : HidrawNodes()) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        hidraw_devinfo info{};
        bool taken = ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
                     SupportedReaderKind(static_cast<std::uint16_t>(info.vendor),
                                         static_cast<std::uint16_t>(info.product)) == kind;
        // The descriptor is asked only once the ids match, so other devices cost no more than
        // open, ids and close.
        if (taken) {
            // The interface must be able to take the configuration: a feature report
            // for a feature reader, an output report long enough (no keyboard's) for
            // a report reader; one whose descriptor cannot be read is taken.
            const std::optional<hid::ReportLengths> lengths = DescriptorLengths(fd);
            // Any feature report will do here, whereas LeastListing wants the exact length.
            taken = !lengths || (kind == READER_FEATURE ? lengths->feature != 0
                                                        : lengths->output >= kMinOutputReportLength);
        }
        if (taken) {
            // The first interface that fits settles the result: if a report fails on it, the walk
            // returns false and tries no other, so a second reader of the same kind never gets the
            // reports.
            const bool sent = SendReports(fd, reports);
            close(fd);
            return sent;
        }
        close(fd);
    }
    return false;
}

}  // namespace floors

// The least correct work of each measured operation, written with plain system
// calls beside the program so that the benchmark's rows compare the program with
// what no correct program can do without. Each floor makes the same checks as the
// program: it lists what the kernel presents, asks each interface its ids, groups
// the interfaces of one device, refuses a keyboard as the configuration
// interface, and only then sends. Nothing is cached between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/linux/report_descriptor.h"

namespace floors {

// One report of an exchange, as the program sent it (recorded on the way).
struct Report {
    enum What { SetFeature, GetFeature, Write } what;
    std::vector<std::uint8_t> bytes;
};

// The reports by plain ioctl and write on `fd`, open at `node`; false (errno set)
// at the first that fails.
bool SendReports(int fd, const std::vector<Report>& reports);

// The report lengths of the interface open at `fd`: its report descriptor asked by
// ioctl and parsed; nothing when it cannot be read.
std::optional<hid::ReportLengths> DescriptorLengths(int fd);

// Whether the interface open at `fd` is a keyboard that must not take the
// configuration. False when its descriptor cannot be read.
bool RefusedKeyboard(int fd);

// The nodes of /sys/class/hidraw as /dev paths, in the listing's order.
std::vector<std::string> HidrawNodes();

// Row 1a: the least walk to the first supported reader: the directory read, then
// open + ids + close of each interface in order; the reader's node stays open and
// is returned (-1 when none is found).
int LeastFind(int flags);

// Row 2a: one Settings of a reader of `kind` by the least walk: the directory read,
// open + ids + close of each interface in order until one of a reader of `kind`
// whose report descriptor says it can take the configuration (a feature report; an
// output report long enough, which no keyboard has), the reports, close. False when
// anything fails.
bool LeastSettings(int flags, int kind, const std::vector<Report>& reports);

// A supported reader as the least listing finds it.
struct ListedReader {
    std::string device;         // the USB device's sysfs directory, or phys + uniq
    std::string configuration;  // the node that takes the configuration ("" when none)
    int kind = 0;               // READER_FEATURE or READER_REPORT
    std::string serial, port;
    std::vector<std::string> nodes;
};

// Rows 1c and 2c: the least listing: the directory read, each interface's ids from
// its uevent file, and for each interface of a supported reader one readlink for
// its device and its report descriptor from sysfs for the configuration interface.
std::vector<ListedReader> LeastListing();

}  // namespace floors

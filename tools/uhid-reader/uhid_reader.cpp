// uhid-reader: creates a card reader of a chosen kind through /dev/uhid and plays
// its part until it is stopped (the device vanishes with the process).
//
//   uhid-reader [--row 0|1|2] [--ids VVVV:PPPP --kind 1|2] [--uniq TEXT]
//               [--answer HEX8] [--no-answer] [--input-reply HEX] [--count N]
//
// --count N makes N such devices at once, each on its own /dev/uhid descriptor,
// with the unique names TEXT-1 to TEXT-N.
//
// Kind 1 takes 8-byte feature reports (no report ids). It answers a feature request
// that follows the command report 55 11 06 05 xx xx xx xx with the --answer bytes
// (default 00 x8), any other with an error, and none at all under --no-answer.
// Kind 2 takes 32-byte output reports and sends 8-byte input reports (no report
// ids); under --input-reply it answers every output report with that input report.
//
// Every line on stdout is one event, the bytes in hex:
//   ready /dev/hidrawN        the device's hidraw node exists (once for each device)
//   set-feature 00 55 11 ...  a report the host set (report id first)
//   get-feature 00            a report the host asked for (its report id)
//   output 00 01 ...          an output report (report id first)
// Errors go to stderr; the exit status is non-zero on failure. It needs write access
// to /dev/uhid (root, as a rule) and the uhid module (modprobe uhid).
#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Row {
    std::uint16_t vendorId, productId;
    int kind;
};
constexpr Row kRows[] = {{0x1D57, 0xAC08, 1}, {0x1189, 0x8890, 2}, {0x134B, 0x0901, 2}};

// Vendor-defined page, one application collection, 8-bit fields, no report ids.
const Bytes kFeatureReaderDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0xB1, 0x02,  // feature report, 8 bytes
    0xC0};
const Bytes kReportReaderDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02,  // input report, 8 bytes
    0x95, 0x20, 0x09, 0x01, 0x91, 0x02,              // output report, 32 bytes
    0xC0};

const Bytes kCommandPrefix = {0x55, 0x11, 0x06, 0x05};

struct Options {
    std::uint16_t vendorId = kRows[0].vendorId;
    std::uint16_t productId = kRows[0].productId;
    int kind = kRows[0].kind;
    std::string uniq;
    Bytes answer = Bytes(8, 0x00);
    bool answers = true;
    Bytes inputReply;
    int count = 1;
};

const char* const kUsage =
    "usage: uhid-reader [--row 0|1|2] [--ids VVVV:PPPP --kind 1|2] [--uniq TEXT]"
    " [--answer HEX8] [--no-answer] [--input-reply HEX] [--count N]";

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "uhid-reader: %s\n", message.c_str());
    std::exit(1);
}

bool ParseHex(const std::string& text, Bytes& bytes) {
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool kindGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value after " + option);
            return argv[++i];
        };
        if (option == "--row") {
            const std::string row = value();
            if (row != "0" && row != "1" && row != "2") Fail("--row takes 0, 1 or 2");
            const Row& r = kRows[row[0] - '0'];
            options.vendorId = r.vendorId;
            options.productId = r.productId;
            if (!kindGiven) options.kind = r.kind;
        } else if (option == "--ids") {
            unsigned vendor = 0, product = 0;
            char end = 0;
            if (std::sscanf(value().c_str(), "%x:%x%c", &vendor, &product, &end) != 2 || vendor > 0xFFFF ||
                product > 0xFFFF)
                Fail("--ids takes VVVV:PPPP in hex");
            options.vendorId = static_cast<std::uint16_t>(vendor);
            options.productId = static_cast<std::uint16_t>(product);
        } else if (option == "--kind") {
            const std::string kind = value();
            if (kind != "1" && kind != "2") Fail("--kind takes 1 or 2");
            options.kind = kind[0] - '0';
            kindGiven = true;
        } else if (option == "--uniq") {
            options.uniq = value();
            if (options.uniq.empty() || options.uniq.size() >= sizeof(uhid_create2_req::uniq))
                Fail("--uniq takes 1 to 63 characters");
        } else if (option == "--answer") {
            if (!ParseHex(value(), options.answer) || options.answer.size() != 8)
                Fail("--answer takes 8 bytes in hex");
        } else if (option == "--no-answer") {
            options.answers = false;
        } else if (option == "--input-reply") {
            if (!ParseHex(value(), options.inputReply) || options.inputReply.size() > UHID_DATA_MAX)
                Fail("--input-reply takes up to 4096 bytes in hex");
        } else if (option == "--count") {
            const std::string count = value();
            char* end = nullptr;
            const long n = std::strtol(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || n < 1 || n > 1000) Fail("--count takes 1 to 1000");
            options.count = static_cast<int>(n);
        } else if (option == "--help") {
            std::printf("%s\n", kUsage);
            std::exit(0);
        } else {
            Fail("unknown option " + option + "\n" + kUsage);
        }
    }
    if (options.uniq.empty()) options.uniq = "uhid-reader-" + std::to_string(getpid());
    if (options.count > 1 && options.uniq.size() + 5 >= sizeof(uhid_create2_req::uniq))
        Fail("--uniq takes 1 to 58 characters with --count");
    return options;
}

void PrintReport(const char* what, const std::uint8_t* data, std::size_t size) {
    std::string line = what;
    char hex[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        line += hex;
    }
    std::printf("%s\n", line.c_str());
}

void Send(int fd, const uhid_event& event) {
    if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
        Fail(std::string("writing to /dev/uhid: ") + std::strerror(errno));
}

// The /dev/hidrawN node of the device whose HID_UNIQ is `uniq`, once it exists
// (on a busy machine the kernel can take many seconds to probe the device).
std::string FindNode(const std::string& uniq) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        if (DIR* dir = opendir("/sys/class/hidraw")) {
            std::string found;
            while (const dirent* entry = readdir(dir)) {
                std::ifstream uevent(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
                std::string line;
                while (std::getline(uevent, line))
                    if (line == "HID_UNIQ=" + uniq) found = std::string("/dev/") + entry->d_name;
            }
            closedir(dir);
            if (!found.empty() && access(found.c_str(), F_OK) == 0) return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    Fail("the hidraw node of the device did not appear");
}

const char* ReportTypeName(std::uint8_t type) {
    switch (type) {
        case UHID_FEATURE_REPORT: return "feature";
        case UHID_OUTPUT_REPORT: return "output";
        default: return "input";
    }
}

// One device: its /dev/uhid descriptor and its part of the exchange.
struct Device {
    int fd = -1;
    std::string uniq;
    bool commandSeen = false;  // the last report set was the command report
};

int OpenUhid() {
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const char* hint = error == ENOENT ? " (load the module: modprobe uhid)"
                           : error == EACCES || error == EPERM ? " (run as root)"
                                                                : "";
        Fail(std::string("opening /dev/uhid: ") + std::strerror(error) + hint);
    }
    return fd;
}

void Create(const Options& options, const Device& device) {
    const Bytes& descriptor = options.kind == 1 ? kFeatureReaderDescriptor : kReportReaderDescriptor;
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name,
                  "Virtual card reader %04X:%04X", options.vendorId, options.productId);
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof event.u.create2.uniq, "%s",
                  device.uniq.c_str());
    event.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
    event.u.create2.bus = 0x03;  // USB
    event.u.create2.vendor = options.vendorId;
    event.u.create2.product = options.productId;
    std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
    Send(device.fd, event);
}

// Reads one event of the device and plays its part.
void Serve(const Options& options, Device& device) {
    uhid_event event{};
    const int fd = device.fd;
    const ssize_t size = read(fd, &event, sizeof event);
    if (size < 0 && errno == EINTR) return;
    if (size <= 0) Fail(std::string("reading /dev/uhid: ") + (size < 0 ? std::strerror(errno) : "end"));

    switch (event.type) {
        case UHID_START:
            std::printf("ready %s\n", FindNode(device.uniq).c_str());
            break;
        case UHID_OUTPUT: {
            const uhid_output_req output = event.u.output;
            PrintReport("output", output.data, output.size);
            if (options.kind == 2 && !options.inputReply.empty()) {
                event = uhid_event{};
                event.type = UHID_INPUT2;
                event.u.input2.size = static_cast<std::uint16_t>(options.inputReply.size());
                std::memcpy(event.u.input2.data, options.inputReply.data(), options.inputReply.size());
                Send(fd, event);
            }
            break;
        }
        case UHID_SET_REPORT: {
            const uhid_set_report_req request = event.u.set_report;
            PrintReport((std::string("set-") + ReportTypeName(request.rtype)).c_str(), request.data, request.size);
            const bool accepted = options.kind == 1 && request.rtype == UHID_FEATURE_REPORT;
            device.commandSeen = accepted && request.size == 9 &&
                                 std::memcmp(request.data + 1, kCommandPrefix.data(), kCommandPrefix.size()) == 0;
            event = uhid_event{};
            event.type = UHID_SET_REPORT_REPLY;
            event.u.set_report_reply.id = request.id;
            event.u.set_report_reply.err = accepted ? 0 : EIO;
            Send(fd, event);
            break;
        }
        case UHID_GET_REPORT: {
            const uhid_get_report_req request = event.u.get_report;
            PrintReport((std::string("get-") + ReportTypeName(request.rtype)).c_str(), &request.rnum, 1);
            if (!options.answers) break;
            const bool answered = options.kind == 1 && request.rtype == UHID_FEATURE_REPORT && device.commandSeen;
            event = uhid_event{};
            event.type = UHID_GET_REPORT_REPLY;
            event.u.get_report_reply.id = request.id;
            event.u.get_report_reply.err = answered ? 0 : EIO;
            if (answered) {
                event.u.get_report_reply.size = static_cast<std::uint16_t>(1 + options.answer.size());
                event.u.get_report_reply.data[0] = request.rnum;
                std::memcpy(event.u.get_report_reply.data + 1, options.answer.data(), options.answer.size());
            }
            Send(fd, event);
            break;
        }
        default:
            break;  // open, close, stop
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<Device> devices(static_cast<std::size_t>(options.count));
    std::vector<pollfd> polled;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].fd = OpenUhid();
        devices[i].uniq = options.count == 1 ? options.uniq : options.uniq + "-" + std::to_string(i + 1);
        Create(options, devices[i]);
        polled.push_back(pollfd{devices[i].fd, POLLIN, 0});
    }
    for (;;) {
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("waiting on /dev/uhid: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (polled[i].revents != 0) Serve(options, devices[i]);
    }
}

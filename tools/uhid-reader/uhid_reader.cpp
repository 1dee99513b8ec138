// uhid-reader: creates card readers of a chosen kind and shape through /dev/uhid
// and plays their part until it is stopped (the devices vanish with the process).
//
//   uhid-reader [--row 0|1|2] [--ids VVVV:PPPP --kind 1|2] [--uniq TEXT]
//               [--shape single|feature-on-keyboard|feature-beside-keyboard|report-beside-keyboard]
//               [--order keyboard-first|keyboard-last]
//               [--answer HEX8] [--no-answer] [--input-reply HEX] [--count N]
//               [--later MS] [--short-output]
//
// Kind 1 takes 8-byte feature reports (no report ids). It answers a feature request
// that follows the command report 55 11 06 05 xx xx xx xx with the --answer bytes
// (default 00 x8), any other with an error, and none at all under --no-answer.
// Kind 2 takes 32-byte output reports and sends 8-byte input reports (no report
// ids); under --input-reply it answers every output report with that input report.
//
// A reader is one USB device; its shape says which HID interfaces it has, each a
// uhid device of its own:
//   single                   the configuration interface alone (the default)
//   feature-on-keyboard      one interface: a boot keyboard that also carries the
//                            8-byte feature report of kind 1
//   feature-beside-keyboard  a boot keyboard, and the configuration interface of kind 1
//   report-beside-keyboard   a boot keyboard, and the configuration interface of kind 2
// The boot keyboard sends 8-byte input reports (modifiers, a reserved byte, six key
// codes) and takes the 1-byte LED output report; beside a configuration interface
// it has no feature report. The interfaces of a reader share its ids, its unique
// name (the serial) and its physical path up to the interface's number:
// usb-uhid-reader-PID/input0 (the interface made first: the keyboard by default, or
// the configuration interface of a reader of one interface) and
// usb-uhid-reader-PID/input1. The shapes with a
// keyboard take the kind of their configuration interface; without --row, --ids and
// --kind the ids are those of the first row of that kind. --order decides which
// interface of a reader of two is made first, and numbered first (keyboard-first by
// default); the other is made once the first one's node exists, so that the kernel
// numbers their nodes in that order. --later MS makes the other one MS milliseconds
// after that (0 by default), as a system that is slow to set up a device does.
// --short-output gives kind 2 an output report of 16 bytes, too short for the
// configuration packet.
//
// --count N makes N such readers at once, each interface on its own /dev/uhid
// descriptor, with the unique names TEXT-1 to TEXT-N and the physical paths
// usb-uhid-reader-PID-1/inputK to usb-uhid-reader-PID-N/inputK.
//
// Every line on stdout is one event, the bytes in hex:
//   ready-keyboard /dev/hidrawK  the reader's keyboard interface (shapes with a
//                                keyboard: just before the reader's ready line; the
//                                same node as that line for feature-on-keyboard)
//   ready /dev/hidrawN           the reader's configuration interface, once every
//                                interface of the reader exists (once for each reader)
//   set-feature 00 55 11 ...     a report the host set (report id first)
//   get-feature 00               a report the host asked for (its report id)
//   output 00 01 ...             an output report (report id first)
// A report that reaches a keyboard beside the configuration interface is told with
// "keyboard " before its line ("keyboard output 00 02", "keyboard set-feature 00
// ..."); that keyboard refuses every feature report.
//
// Standard input, when it is not a terminal, takes commands, one a line:
//   type TEXT   each reader's keyboard types TEXT: for each character an input
//               report with the key down, then one with every key up. TEXT holds
//               digits and letters (capitals with Shift); \n in it is Enter.
// Errors go to stderr; the exit status is non-zero on failure (a command that
// cannot be carried out is told on stderr and changes nothing). It needs write
// access to /dev/uhid (root, as a rule) and the uhid module (modprobe uhid).
#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Row {
    std::uint16_t vendorId, productId;
    int kind;
};
constexpr Row kRows[] = {{0x1D57, 0xAC08, 1}, {0x1189, 0x8890, 2}, {0x134B, 0x0901, 2}};

enum class Shape { Single, FeatureOnKeyboard, FeatureBesideKeyboard, ReportBesideKeyboard };
struct ShapeName {
    const char* name;
    Shape shape;
    int kind;  // the kind its configuration interface takes; 0 for any
};
constexpr ShapeName kShapes[] = {{"single", Shape::Single, 0},
                                 {"feature-on-keyboard", Shape::FeatureOnKeyboard, 1},
                                 {"feature-beside-keyboard", Shape::FeatureBesideKeyboard, 1},
                                 {"report-beside-keyboard", Shape::ReportBesideKeyboard, 2}};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Vendor-defined page, one application collection, 8-bit fields, no report ids.
const Bytes kVendorPage = {0x06, 0x00, 0xFF};
const Bytes kVendorCollection = Join({kVendorPage, {0x09, 0x01, 0xA1, 0x01}});
const Bytes kReaderFeature = {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                              0x95, 0x08, 0x09, 0x01, 0xB1, 0x02};  // feature report, 8 bytes
const Bytes kEndCollection = {0xC0};
const Bytes kFeatureReaderDescriptor = Join({kVendorCollection, kReaderFeature, kEndCollection});
const Bytes kReportReaderDescriptor = Join({kVendorCollection,
                                            {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                             0x95, 0x08, 0x09, 0x01, 0x81, 0x02,   // input report, 8 bytes
                                             0x95, 0x20, 0x09, 0x01, 0x91, 0x02},  // output report, 32 bytes
                                            kEndCollection});
const Bytes kShortReportReaderDescriptor = Join({kVendorCollection,
                                                 {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                                  0x95, 0x08, 0x09, 0x01, 0x81, 0x02,   // input report, 8 bytes
                                                  0x95, 0x10, 0x09, 0x01, 0x91, 0x02},  // output report, 16 bytes
                                                 kEndCollection});
// A boot keyboard's application collection (generic desktop page, keyboard usage).
const Bytes kKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  // modifiers
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                                                              // reserved
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02,  // five LEDs out
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                                      // padding to a byte
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x15, 0x00, 0x25, 0x65, 0x95, 0x06, 0x75, 0x08, 0x81, 0x00};  // six keys
const Bytes kKeyboardDescriptor = Join({kKeyboard, kEndCollection});
// The keyboard that carries the reader's feature report: a vendor-defined usage in
// the keyboard's collection.
const Bytes kFeatureKeyboardDescriptor = Join({kKeyboard, kVendorPage, kReaderFeature, kEndCollection});

constexpr std::size_t kKeyReportLength = 8;
constexpr std::uint8_t kLeftShift = 0x02;

const Bytes kCommandPrefix = {0x55, 0x11, 0x06, 0x05};

struct Options {
    std::uint16_t vendorId = kRows[0].vendorId;
    std::uint16_t productId = kRows[0].productId;
    int kind = kRows[0].kind;
    Shape shape = Shape::Single;
    bool keyboardFirst = true;
    std::string uniq;
    Bytes answer = Bytes(8, 0x00);
    bool answers = true;
    Bytes inputReply;
    int count = 1;
    int laterMs = 0;
    bool shortOutput = false;
};

const char* const kUsage =
    "usage: uhid-reader [--row 0|1|2] [--ids VVVV:PPPP --kind 1|2] [--uniq TEXT]"
    " [--shape single|feature-on-keyboard|feature-beside-keyboard|report-beside-keyboard]"
    " [--order keyboard-first|keyboard-last]"
    " [--answer HEX8] [--no-answer] [--input-reply HEX] [--count N] [--later MS] [--short-output]";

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

void SetRow(Options& options, const Row& row) {
    options.vendorId = row.vendorId;
    options.productId = row.productId;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool rowGiven = false, idsGiven = false, kindGiven = false;
    const ShapeName* shape = &kShapes[0];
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
            SetRow(options, r);
            if (!kindGiven) options.kind = r.kind;
            rowGiven = true;
        } else if (option == "--ids") {
            unsigned vendor = 0, product = 0;
            char end = 0;
            if (std::sscanf(value().c_str(), "%x:%x%c", &vendor, &product, &end) != 2 || vendor > 0xFFFF ||
                product > 0xFFFF)
                Fail("--ids takes VVVV:PPPP in hex");
            options.vendorId = static_cast<std::uint16_t>(vendor);
            options.productId = static_cast<std::uint16_t>(product);
            idsGiven = true;
        } else if (option == "--kind") {
            const std::string kind = value();
            if (kind != "1" && kind != "2") Fail("--kind takes 1 or 2");
            options.kind = kind[0] - '0';
            kindGiven = true;
        } else if (option == "--shape") {
            const std::string name = value();
            shape = nullptr;
            for (const ShapeName& s : kShapes)
                if (name == s.name) shape = &s;
            if (shape == nullptr)
                Fail("--shape takes single, feature-on-keyboard, feature-beside-keyboard or report-beside-keyboard");
            options.shape = shape->shape;
        } else if (option == "--order") {
            const std::string order = value();
            if (order != "keyboard-first" && order != "keyboard-last")
                Fail("--order takes keyboard-first or keyboard-last");
            options.keyboardFirst = order == "keyboard-first";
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
        } else if (option == "--later") {
            const std::string later = value();
            char* end = nullptr;
            const long ms = std::strtol(later.c_str(), &end, 10);
            if (later.empty() || *end != '\0' || ms < 0 || ms > 60000) Fail("--later takes 0 to 60000 milliseconds");
            options.laterMs = static_cast<int>(ms);
        } else if (option == "--short-output") {
            options.shortOutput = true;
        } else if (option == "--help") {
            std::printf("%s\n", kUsage);
            std::exit(0);
        } else {
            Fail("unknown option " + option + "\n" + kUsage);
        }
    }
    if (shape->kind != 0 && !kindGiven && !rowGiven) {
        options.kind = shape->kind;
        if (!idsGiven)
            for (const Row& row : kRows)
                if (row.kind == shape->kind) {
                    SetRow(options, row);
                    break;
                }
    }
    if (shape->kind != 0 && options.kind != shape->kind)
        Fail(std::string("--shape ") + shape->name + " makes a reader of kind " + std::to_string(shape->kind) +
             ": its --row or --kind must be of that kind");
    if (options.uniq.empty()) options.uniq = "uhid-reader-" + std::to_string(getpid());
    if (options.count > 1 && options.uniq.size() + 5 >= sizeof(uhid_create2_req::uniq))
        Fail("--uniq takes 1 to 58 characters with --count");
    return options;
}

void PrintReport(const std::string& what, const std::uint8_t* data, std::size_t size) {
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

// The /dev/hidrawN node of the device whose HID_PHYS is `phys`, once it exists (on
// a busy machine the kernel can take many seconds to probe the device). The
// physical path names one interface; the interfaces of a reader share HID_UNIQ.
std::string FindNode(const std::string& phys) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        if (DIR* dir = opendir("/sys/class/hidraw")) {
            std::string found;
            while (const dirent* entry = readdir(dir)) {
                std::ifstream uevent(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
                std::string line;
                while (std::getline(uevent, line))
                    if (line == "HID_PHYS=" + phys) found = std::string("/dev/") + entry->d_name;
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

// One interface of a reader: a uhid device on its own /dev/uhid descriptor, and its
// part of the exchange.
struct Device {
    const Bytes* descriptor = nullptr;
    std::string phys;
    bool keyboard = false;        // its collection is a keyboard, which types
    bool configuration = false;   // it takes the reader's configuration
    int fd = -1;                  // once it is made
    std::string node;             // once it has started
    bool commandSeen = false;     // the last report set was the command report

    // What its event lines begin with: a keyboard beside the configuration
    // interface is told apart.
    std::string Prefix() const { return configuration ? "" : "keyboard "; }
};

// One reader: its interfaces in the order they are made.
struct Reader {
    std::string uniq;
    std::vector<Device> devices;
    // Under --later: when its next interface is to be made; none pending.
    std::optional<std::chrono::steady_clock::time_point> nextAt;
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

Device Interface(const Bytes& descriptor, const std::string& phys, bool keyboard, bool configuration) {
    Device device;
    device.descriptor = &descriptor;
    device.phys = phys;
    device.keyboard = keyboard;
    device.configuration = configuration;
    return device;
}

Reader MakeReader(const Options& options, int number) {
    Reader reader;
    const bool many = options.count > 1;
    reader.uniq = many ? options.uniq + "-" + std::to_string(number) : options.uniq;
    const std::string phys =
        "usb-uhid-reader-" + std::to_string(getpid()) + (many ? "-" + std::to_string(number) : "") + "/input";
    const Bytes& configuration = options.kind == 1      ? kFeatureReaderDescriptor
                                 : options.shortOutput ? kShortReportReaderDescriptor
                                                       : kReportReaderDescriptor;
    switch (options.shape) {
        case Shape::Single:
            reader.devices = {Interface(configuration, phys + "0", false, true)};
            break;
        case Shape::FeatureOnKeyboard:
            reader.devices = {Interface(kFeatureKeyboardDescriptor, phys + "0", true, true)};
            break;
        case Shape::FeatureBesideKeyboard:
        case Shape::ReportBesideKeyboard:
            // The interface made first has the lower interface number too: a stack
            // that orders a device's interfaces by number lists them in that order.
            reader.devices = {Interface(kKeyboardDescriptor, phys + (options.keyboardFirst ? "0" : "1"), true, false),
                              Interface(configuration, phys + (options.keyboardFirst ? "1" : "0"), false, true)};
            if (!options.keyboardFirst) std::swap(reader.devices[0], reader.devices[1]);
            break;
    }
    return reader;
}

void Create(const Options& options, const Reader& reader, Device& device) {
    device.fd = OpenUhid();
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name,
                  "Virtual card reader %04X:%04X", options.vendorId, options.productId);
    std::snprintf(reinterpret_cast<char*>(event.u.create2.phys), sizeof event.u.create2.phys, "%s",
                  device.phys.c_str());
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof event.u.create2.uniq, "%s",
                  reader.uniq.c_str());
    event.u.create2.rd_size = static_cast<std::uint16_t>(device.descriptor->size());
    event.u.create2.bus = 0x03;  // USB
    event.u.create2.vendor = options.vendorId;
    event.u.create2.product = options.productId;
    std::memcpy(event.u.create2.rd_data, device.descriptor->data(), device.descriptor->size());
    Send(device.fd, event);
}

void SendInput(int fd, const std::uint8_t* data, std::size_t size) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(size);
    std::memcpy(event.u.input2.data, data, size);
    Send(fd, event);
}

// The device of `reader` has started: the next interface is made, or, with every
// interface present, the reader is told of.
void Started(const Options& options, Reader& reader, Device& device) {
    device.node = FindNode(device.phys);
    for (Device& next : reader.devices)
        if (next.fd < 0) {
            if (options.laterMs > 0)
                reader.nextAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.laterMs);
            else
                Create(options, reader, next);
            return;
        }
    for (const Device& d : reader.devices)
        if (d.keyboard) std::printf("ready-keyboard %s\n", d.node.c_str());
    for (const Device& d : reader.devices)
        if (d.configuration) std::printf("ready %s\n", d.node.c_str());
}

// Reads one event of the device and plays its part.
void Serve(const Options& options, Reader& reader, Device& device) {
    uhid_event event{};
    const int fd = device.fd;
    const ssize_t size = read(fd, &event, sizeof event);
    if (size < 0 && errno == EINTR) return;
    if (size <= 0) Fail(std::string("reading /dev/uhid: ") + (size < 0 ? std::strerror(errno) : "end"));

    switch (event.type) {
        case UHID_START:
            Started(options, reader, device);
            break;
        case UHID_OUTPUT: {
            const uhid_output_req output = event.u.output;
            PrintReport(device.Prefix() + "output", output.data, output.size);
            if (device.configuration && options.kind == 2 && !options.inputReply.empty())
                SendInput(fd, options.inputReply.data(), options.inputReply.size());
            break;
        }
        case UHID_SET_REPORT: {
            const uhid_set_report_req request = event.u.set_report;
            PrintReport(device.Prefix() + "set-" + ReportTypeName(request.rtype), request.data, request.size);
            const bool accepted = device.configuration && options.kind == 1 && request.rtype == UHID_FEATURE_REPORT;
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
            PrintReport(device.Prefix() + "get-" + ReportTypeName(request.rtype), &request.rnum, 1);
            if (!options.answers) break;
            const bool answered = device.configuration && options.kind == 1 &&
                                  request.rtype == UHID_FEATURE_REPORT && device.commandSeen;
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

// The key report of one character to type (key down), or nothing for a character
// that has no key here.
std::optional<std::array<std::uint8_t, kKeyReportLength>> KeyDown(char c) {
    std::array<std::uint8_t, kKeyReportLength> report{};
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::islower(u)) {
        report[2] = static_cast<std::uint8_t>(0x04 + (c - 'a'));
    } else if (std::isupper(u)) {
        report[0] = kLeftShift;
        report[2] = static_cast<std::uint8_t>(0x04 + (c - 'A'));
    } else if (c >= '1' && c <= '9') {
        report[2] = static_cast<std::uint8_t>(0x1E + (c - '1'));
    } else if (c == '0') {
        report[2] = 0x27;
    } else if (c == '\n') {
        report[2] = 0x28;  // Enter
    } else {
        return std::nullopt;
    }
    return report;
}

// Carries out one command line of standard input.
void RunCommand(const std::string& line, std::vector<Reader>& readers) {
    const std::string verb = "type ";
    if (line.rfind(verb, 0) != 0) {
        std::fprintf(stderr, "uhid-reader: unknown command \"%s\" (the command is: type TEXT)\n", line.c_str());
        return;
    }
    std::string text;
    for (std::size_t i = verb.size(); i < line.size(); ++i) {
        const bool enter = line.compare(i, 2, "\\n") == 0;
        text += enter ? '\n' : line[i];
        if (enter) ++i;
    }
    std::vector<std::array<std::uint8_t, kKeyReportLength>> keys;
    for (const char c : text) {
        const auto key = KeyDown(c);
        if (!key) {
            std::fprintf(stderr, "uhid-reader: cannot type '%c': TEXT holds digits, letters and \\n\n", c);
            return;
        }
        keys.push_back(*key);
    }
    std::vector<const Device*> keyboards;
    for (const Reader& reader : readers)
        for (const Device& device : reader.devices)
            if (device.keyboard) keyboards.push_back(&device);
    if (keyboards.empty()) {
        std::fprintf(stderr, "uhid-reader: a reader of this shape has no keyboard to type with\n");
        return;
    }
    for (const Device* keyboard : keyboards) {
        if (keyboard->node.empty()) {
            std::fprintf(stderr, "uhid-reader: a keyboard has not started yet; nothing typed\n");
            return;
        }
    }
    const std::array<std::uint8_t, kKeyReportLength> released{};
    for (const Device* keyboard : keyboards)
        for (const auto& key : keys) {
            SendInput(keyboard->fd, key.data(), key.size());
            SendInput(keyboard->fd, released.data(), released.size());
        }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<Reader> readers;
    for (int i = 0; i < options.count; ++i) {
        readers.push_back(MakeReader(options, i + 1));
        Create(options, readers.back(), readers.back().devices.front());
    }
    // Commands come from standard input unless it is a terminal: a reader started in
    // the background of a shell must not stop on reading the shell's terminal.
    int commands = isatty(STDIN_FILENO) ? -1 : STDIN_FILENO;
    std::string pending;
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<std::pair<Reader*, Device*>> owners;
        for (Reader& reader : readers)
            for (Device& device : reader.devices)
                if (device.fd >= 0) {
                    polled.push_back(pollfd{device.fd, POLLIN, 0});
                    owners.emplace_back(&reader, &device);
                }
        if (commands >= 0) polled.push_back(pollfd{commands, POLLIN, 0});
        // The next interface due under --later bounds the wait.
        int timeoutMs = -1;
        const auto now = std::chrono::steady_clock::now();
        for (Reader& reader : readers) {
            if (!reader.nextAt) continue;
            if (*reader.nextAt <= now) {
                reader.nextAt.reset();
                for (Device& next : reader.devices)
                    if (next.fd < 0) {
                        Create(options, reader, next);
                        break;
                    }
                timeoutMs = 0;  // its descriptor is polled from the next round on
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*reader.nextAt - now).count();
            if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
        }
        if (timeoutMs == 0) continue;
        if (poll(polled.data(), polled.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("waiting on /dev/uhid: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < owners.size(); ++i)
            if (polled[i].revents != 0) Serve(options, *owners[i].first, *owners[i].second);
        if (commands >= 0 && polled.back().revents != 0) {
            char chunk[512];
            const ssize_t got = read(commands, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                commands = -1;  // no more commands; the readers stay
                continue;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                RunCommand(pending.substr(0, end), readers);
                pending.erase(0, end + 1);
            }
        }
    }
}

// Parts of the Linux HID platform that need no HID device.
#include "reader/linux/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "reader/linux/linux_arrivals.h"
#include "reader/linux/linux_bounded_features.h"
#include "reader/linux/linux_sysfs.h"

namespace {

// The output of `child` on stderr, run in a forked process whose tracer is this
// one; the child's exit status goes to `status`.
template <typename Child>
std::string StderrOfTracedChild(Child child, int& status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        _exit(child());
    }
    close(pipeFds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    waitpid(pid, &status, 0);
    return output;
}

// Whether a process writes its traces is decided at its first trace, so that no
// trace costs a system call: a tracer attached by then sees them all, one attached
// later none; USBRT_TRACE switches them on or off whatever is attached. Each case
// runs in a child of its own, which decides afresh.
TEST(LinuxPlatformDebugOutput, DecidedAtTheFirstTraceOrByTheSwitch) {
    struct Case {
        const char* name;
        const char* variable;  // USBRT_TRACE, or nullptr for none
        bool tracedFirst;      // the tracer attaches before the first trace, else after it
        const char* output;
    };
    const Case cases[] = {
        {"tracer before the first trace", nullptr, true, "write fail\nhandle:3,err:0,outlen:33,inlen:9\n"},
        {"tracer after the first trace", nullptr, false, ""},
        {"switched on, tracer after", "1", false, "write fail\nhandle:3,err:0,outlen:33,inlen:9\n"},
        {"switched off, tracer before", "0", true, ""},
        {"empty switch, tracer before", "", true, "write fail\nhandle:3,err:0,outlen:33,inlen:9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string output = StderrOfTracedChild(
            [&] {
                if (c.variable != nullptr)
                    setenv("USBRT_TRACE", c.variable, 1);
                else
                    unsetenv("USBRT_TRACE");
                hid::LinuxPlatform platform;
                if (c.tracedFirst && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 2;
                const bool wanted = platform.DebugOutputWanted();
                platform.DebugOutput("write fail");
                if (!c.tracedFirst && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 2;
                if (platform.DebugOutputWanted() != wanted) return 3;
                platform.DebugOutput("handle:3,err:0,outlen:33,inlen:9");
                return 0;
            },
            status);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "this system does not allow tracing";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "DebugOutputWanted changed its answer";
        EXPECT_EQ(output, c.output);
    }
}

// A uevent socket whose queue overflows: what survived is thrown away, the loss
// is told once, and the arrivals go on. The socket is a datagram pair here, its
// messages "add NODE", "change" and "overflow" (the ENOBUFS of a full queue).
TEST(UeventArrivals, AnOverflowEmptiesTheSocketIsToldOnceAndTheWatchGoesOn) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto send = [&](const std::string& message) {
        ASSERT_EQ(::send(fds[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    };
    const std::unique_ptr<hid::ArrivalSource> source = hid::UeventArrivals(fds[0], [&](std::string& node) {
        char message[64];
        const ssize_t got = recv(fds[0], message, sizeof message, MSG_DONTWAIT);
        if (got < 0) return hid::Uevent::None;
        const std::string text(message, static_cast<std::size_t>(got));
        if (text == "overflow") return hid::Uevent::Overflowed;
        if (!text.starts_with("add ")) return hid::Uevent::Other;
        node = text.substr(4);
        return hid::Uevent::Added;
    });

    for (const char* message : {"add /dev/hidraw1", "change", "overflow", "add /dev/hidraw2", "change"}) send(message);
    std::vector<std::string> arrived;
    ASSERT_TRUE(source->Wait(10000, arrived));
    EXPECT_EQ(arrived, std::vector<std::string>{"/dev/hidraw1"});
    EXPECT_TRUE(source->TakeLost());
    EXPECT_FALSE(source->TakeLost());
    pollfd queued{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&queued, 1, 0), 0) << "the socket still holds messages";

    send("add /dev/hidraw3");
    arrived.clear();
    ASSERT_TRUE(source->Wait(10000, arrived));
    EXPECT_EQ(arrived, std::vector<std::string>{"/dev/hidraw3"});
    EXPECT_FALSE(source->TakeLost());
    close(fds[0]);
    close(fds[1]);
}

TEST(PhysWithoutInput, CutsTheInterfaceNumberOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"usb-virtual-3/input1", "usb-virtual-3"},
        {"usb-uhid-reader-12/input0", "usb-uhid-reader-12"},
        {"usb-0000:00:14.0-1.4/input10", "usb-0000:00:14.0-1.4"},
        {"usb-a/input1/input2", "usb-a/input1"},
        {"00:1a:7d:da:71:13", "00:1a:7d:da:71:13"},  // a Bluetooth adapter's address
        {"usb-a/input", "usb-a/input"},
        {"usb-a/input1x", "usb-a/input1x"},
        {"usb-a/keyboard1", "usb-a/keyboard1"},
        {"", ""},
    };
    for (const auto& [phys, device] : cases) EXPECT_EQ(hid::PhysWithoutInput(phys), device) << phys;
}

// A sysfs tree of its own in a temporary folder, with the files the details come from.
class SysfsTree : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(root); }
    // Writes `text` to the file at `path` below the root, making its folders.
    void Write(const std::string& path, const std::string& text) {
        const std::filesystem::path file = root / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string Path(const std::string& path) const { return (root / path).string(); }

    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("sysfs-tree-" + std::to_string(getpid()));
};

// A keyboard with its LED output report, no report ids.
const std::string kKeyboardDescriptor = "\x05\x01\x09\x06\xA1\x01\x75\x08\x95\x08\x81\x02\x95\x01\x91\x02\xC0";

TEST_F(SysfsTree, AUsbInterfaceIsKnownByItsUsbDevice) {
    // A hub (1-1) with the reader (1-1.4) on it; the reader's second USB interface.
    for (const char* usbDevice : {"devices/usb1/1-1", "devices/usb1/1-1/1-1.4"}) {
        Write(std::string(usbDevice) + "/busnum", "1\n");
        Write(std::string(usbDevice) + "/devnum", "5\n");
    }
    Write("devices/usb1/1-1/serial", "HUB\n");
    Write("devices/usb1/1-1/1-1.4/serial", "SN-0042\n");
    const std::string hid = "devices/usb1/1-1/1-1.4/1-1.4:1.1/0003:1189:8890.0007";
    Write(hid + "/report_descriptor", kKeyboardDescriptor);
    Write(hid + "/uevent", "HID_ID=0003:00001189:00008890\nHID_PHYS=usb-0000:00:14.0-1.4/input1\nHID_UNIQ=SN-0042\n");

    hid::InterfaceDetails details;
    ASSERT_TRUE(hid::SysfsInterfaceDetails(Path(hid), details));
    EXPECT_EQ(details.device, Path("devices/usb1/1-1/1-1.4"));
    EXPECT_EQ(details.port, "1-1.4");
    EXPECT_EQ(details.serial, "SN-0042");
    EXPECT_TRUE(details.keyboard);
    EXPECT_TRUE(details.reportsKnown);
    EXPECT_EQ(details.inputLength, 9);
    EXPECT_EQ(details.outputLength, 2);
    EXPECT_EQ(details.featureLength, 0);
}

// Without a USB parent, the interfaces of one device share their phys up to
// "/inputN" and their unique name; a descriptor that cannot be read leaves the
// reports unknown.
TEST_F(SysfsTree, AHidDeviceWithoutUsbParentIsKnownByItsPhysAndUniq) {
    const std::string keyboard = "devices/virtual/misc/uhid/0003:1189:8890.0008";
    const std::string configuration = "devices/virtual/misc/uhid/0003:1189:8890.0009";
    Write(keyboard + "/report_descriptor", kKeyboardDescriptor);
    Write(keyboard + "/uevent", "HID_PHYS=usb-uhid-reader-3/input0\nHID_UNIQ=uhid-3\n");
    Write(configuration + "/uevent", "HID_NAME=reader\nHID_PHYS=usb-uhid-reader-3/input1\nHID_UNIQ=uhid-3\n");

    hid::InterfaceDetails first, second;
    ASSERT_TRUE(hid::SysfsInterfaceDetails(Path(keyboard), first));
    ASSERT_TRUE(hid::SysfsInterfaceDetails(Path(configuration), second));
    EXPECT_EQ(first.device, "usb-uhid-reader-3 uhid-3");
    EXPECT_EQ(second.device, first.device);
    EXPECT_EQ(second.serial, "uhid-3");
    EXPECT_EQ(second.port, "");
    EXPECT_TRUE(first.keyboard);
    EXPECT_FALSE(second.reportsKnown);
    EXPECT_FALSE(second.keyboard);

    // No phys: the system does not say which device it is.
    Write(configuration + "/uevent", "HID_UNIQ=uhid-3\n");
    ASSERT_TRUE(hid::SysfsInterfaceDetails(Path(configuration), second));
    EXPECT_EQ(second.device, "");
    EXPECT_FALSE(hid::SysfsInterfaceDetails(Path("devices/virtual/misc/uhid/gone"), second));
}

// The USB device above a HID device is told by the names on its path alone: the
// parent of the nearest USB interface, also below a HID device of its own (a
// receiver's paired devices); no USB interface on the path, no USB device.
TEST(UsbDeviceAbove, TheParentOfTheNearestUsbInterfaceOnThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.1/0003:1189:8890.0007",
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/0003:1D57:AC08.0001", "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2"},
        {"/sys/devices/usb1/1-1/1-1:1.2/0003:046D:C52B.0003/0003:046D:4082.0004", "/sys/devices/usb1/1-1"},
        {"/sys/devices/virtual/misc/uhid/0003:1189:8890.0008", ""},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/0003:1189:8890.0009", ""},  // no interface between
        {"/sys/devices/platform/serial8250/serial0/serial0-0/bluetooth/hci0/hci0:256/0005:1189:8890.000A", ""},
    };
    for (const auto& [hid, usb] : cases) EXPECT_EQ(hid::UsbDeviceAbove(hid), usb) << hid;

    for (const char* name : {"1-1:1.0", "1-1.4:1.1", "12-3.2.1:2.10"}) EXPECT_TRUE(hid::IsUsbInterfaceName(name)) << name;
    for (const char* name : {"1-1", "usb1", "0000:00:14.0", "0003:046D:C52B.0003", "hci0:256", "1-:1.0", "1-1:1", "-1:1.0",
                             "1-1.x:1.0", ""})
        EXPECT_FALSE(hid::IsUsbInterfaceName(name)) << name;
}

// The uevent text given is taken in place of the file's.
TEST_F(SysfsTree, TheUeventTextGivenIsTakenForTheFile) {
    const std::string hid = "devices/virtual/misc/uhid/0003:1189:8890.0010";
    Write(hid + "/uevent", "HID_PHYS=usb-on-file/input0\nHID_UNIQ=file\n");
    const std::string given = "HID_PHYS=usb-given/input1\nHID_UNIQ=given\n";
    hid::InterfaceDetails details;
    ASSERT_TRUE(hid::SysfsInterfaceDetails(Path(hid), details, &given));
    EXPECT_EQ(details.device, "usb-given given");
}

// A udev daemon is known by its control socket in its run folder.
TEST(UdevDaemonRuns, ByTheControlSocketInItsRunFolder) {
    const std::filesystem::path run =
        std::filesystem::temp_directory_path() / ("linux-platform-test-" + std::to_string(getpid()));
    EXPECT_FALSE(hid::UdevDaemonRuns(run.string()));  // no folder
    std::filesystem::create_directories(run);
    EXPECT_FALSE(hid::UdevDaemonRuns(run.string()));  // a folder left behind, with no daemon
    std::ofstream(run / "control").put('\n');
    EXPECT_TRUE(hid::UdevDaemonRuns(run.string()));
    std::filesystem::remove_all(run);
}

}  // namespace

namespace {

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

// A read/write open beside a query handle of the same node is an open of its own,
// and both are non-blocking and closed on exec. A plain file stands for the node:
// it has no report descriptor to refuse it by.
TEST(LinuxPlatformOpen, AReadWriteOpenBesideAQueryHandleIsAnOpenOfItsOwn) {
    hid::LinuxPlatform platform;
    const std::string file = "/tmp/linux-platform-open-" + std::to_string(getpid());
    std::ofstream(file) << "0123456789";
    const std::size_t before = OpenDescriptors();
    const hid::Handle query = platform.Open(file, hid::OpenMode::QueryOnly);
    ASSERT_NE(query, hid::kInvalidHandle);
    const hid::Handle handle = platform.Open(file, hid::OpenMode::ReadWriteBounded);
    ASSERT_NE(handle, hid::kInvalidHandle);
    EXPECT_NE(handle, query);
    ASSERT_EQ(lseek(static_cast<int>(query), 3, SEEK_SET), 3);
    EXPECT_EQ(lseek(static_cast<int>(handle), 0, SEEK_CUR), 0) << "one open description for both";
    for (const hid::Handle h : {query, handle}) {
        EXPECT_NE(fcntl(static_cast<int>(h), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC, 0);
    }
    platform.Close(query);
    platform.Close(handle);
    EXPECT_EQ(OpenDescriptors(), before);
    std::filesystem::remove(file);
}

// A keyboard is listened to only where a hidraw node with a key report is; anything
// else fails with why, and leaves nothing open.
TEST(LinuxKeyboardInput, OnlyAHidrawNodeIsListenedTo) {
    hid::LinuxPlatform platform;
    const std::string file = "/tmp/linux-platform-test-" + std::to_string(getpid());
    std::ofstream(file) << "no device";
    const std::size_t before = OpenDescriptors();
    EXPECT_EQ(platform.OpenKeyboardInput("/nonexistent/hidraw9"), nullptr);
    EXPECT_EQ(platform.GetLastError(), hid::kErrorFileNotFound);
    EXPECT_EQ(platform.OpenKeyboardInput(file), nullptr);  // no report descriptor to ask for
    EXPECT_NE(platform.GetLastError(), 0u);
    EXPECT_EQ(OpenDescriptors(), before);
    std::filesystem::remove(file);
}

}  // namespace

namespace {

// A name is a node's when it leads to the same character device: a link (or a
// link to a link, as udev's by-path names and a rule's SYMLINK+= names are) does;
// another device, a FIFO, a file or nothing does not, and none of them is opened
// (an open of the FIFO would not return).
TEST(LinuxInterfaceNames, ALinkNamesItsNodeByTheDeviceNumbersAndNothingIsOpened) {
    const std::filesystem::path folder = "/tmp/linux-platform-names-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink("/dev/null", folder / "by-path");
    std::filesystem::create_symlink(folder / "by-path", folder / "reader-3");
    std::filesystem::create_symlink("/dev/zero", folder / "other");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::ofstream(folder / "file") << "no device";
    hid::LinuxPlatform platform;
    const std::size_t before = OpenDescriptors();
    const std::pair<std::string, bool> names[] = {
        {(folder / "by-path").string(), true},
        {(folder / "reader-3").string(), true},
        {"/dev/../dev/null", true},
        {(folder / "other").string(), false},
        {"/dev/zero", false},
        {(folder / "fifo").string(), false},
        {(folder / "file").string(), false},
        {(folder / "absent").string(), false},
        {"", false},
    };
    for (const auto& [name, named] : names) EXPECT_EQ(platform.NamesInterfaceNode("/dev/null", name), named) << name;
    // A listed path that is no device node is named by no other text.
    EXPECT_FALSE(platform.NamesInterfaceNode((folder / "file").string(), (folder / "file").string()));
    EXPECT_EQ(OpenDescriptors(), before);
    std::filesystem::remove_all(folder);
}

TEST(LinuxListingOrder, NodesAreInTheirNumbersOrder) {
    std::vector<std::string> nodes = {"/dev/hidraw11", "/dev/hidraw3", "/dev/hidraw1", "/dev/hidraw10",
                                      "/dev/hidraw2", "/dev/hidraw0", "/dev/hidraw100", "/dev/hidraw02"};
    std::sort(nodes.begin(), nodes.end(), hid::NodeOrderLess);
    const std::vector<std::string> expected = {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw02", "/dev/hidraw2",
                                               "/dev/hidraw3", "/dev/hidraw10", "/dev/hidraw11", "/dev/hidraw100"};
    EXPECT_EQ(nodes, expected);
    for (const auto& [a, b] : {std::pair{"/dev/hidraw", "/dev/hidraw0"}, std::pair{"1-1.2", "1-1.10"},
                               std::pair{"hidraw9", "hidrawa"}}) {
        EXPECT_TRUE(hid::NodeOrderLess(a, b)) << a << " " << b;
        EXPECT_FALSE(hid::NodeOrderLess(b, a)) << a << " " << b;
    }
    EXPECT_FALSE(hid::NodeOrderLess("/dev/hidraw7", "/dev/hidraw7"));
}

}  // namespace

namespace {

// A platform whose feature requests are those of a reader that answers at once (a
// set that succeeds, a get that fails with its own error), or never: a read of a
// pipe that nobody writes to, which a signal ends (as uhid's wait), or which goes
// on after one (as a USB control transfer) until the test lets it end.
class FeatureReaderStandIn final : public hid::ForwardingPlatform {
public:
    enum class Answer { AtOnce, Interruptible, Uninterruptible };
    explicit FeatureReaderStandIn(hid::Platform& platform) : ForwardingPlatform(platform) {
        if (pipe(m_pipe) != 0) m_pipe[0] = m_pipe[1] = -1;
    }
    ~FeatureReaderStandIn() override {
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
    void Release() { (void)!write(m_pipe[1], "x", 1); }
    std::atomic<Answer> answer{Answer::AtOnce};
    std::atomic<int> ended{0};

    bool SetFeature(hid::Handle, const std::uint8_t*, std::size_t) override { return Request(true); }
    bool GetFeature(hid::Handle, std::uint8_t* report, std::size_t) override {
        report[0] = 0x5A;
        return Request(false);
    }

private:
    bool Request(bool ok) {
        const Answer how = answer;
        if (how != Answer::AtOnce) {
            char byte;
            while (read(m_pipe[0], &byte, 1) < 0 && errno == EINTR && how == Answer::Uninterruptible) {
            }
            ok = false;
        }
        SetLastError(ok ? 0 : hid::kErrorIoDevice);
        ++ended;
        return ok;
    }
    int m_pipe[2];
};

TEST(LinuxBoundedFeatures, AnExchangeEndsWithinItsBoundAndASilentReadersRequestIsInterruptedOrLeftToItsThread) {
    hid::LinuxPlatform system;
    FeatureReaderStandIn reader(system);
    hid::LinuxBoundedFeaturePlatform bounded(reader, 200);
    const int device = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GT(device, STDERR_FILENO);
    const std::size_t before = OpenDescriptors();
    std::uint8_t report[9] = {};

    // An answer comes back as it is, with its last-error code and the report read.
    EXPECT_TRUE(bounded.SetFeature(device, report, sizeof report));
    EXPECT_FALSE(bounded.GetFeature(device, report, sizeof report));
    EXPECT_EQ(bounded.GetLastError(), hid::kErrorIoDevice);
    EXPECT_EQ(report[0], 0x5A);
    EXPECT_EQ(reader.ended, 2);

    // A request that the signal ends has ended when the call returns.
    reader.answer = FeatureReaderStandIn::Answer::Interruptible;
    for (const bool set : {true, false}) {
        report[0] = 0;
        EXPECT_FALSE(set ? bounded.SetFeature(device, report, sizeof report)
                         : bounded.GetFeature(device, report, sizeof report));
        EXPECT_EQ(bounded.GetLastError(), hid::kErrorTimeout);
        EXPECT_EQ(report[0], 0) << "the report of a request that failed was changed";
    }
    EXPECT_EQ(reader.ended, 4);
    EXPECT_EQ(OpenDescriptors(), before);

    // One that goes on is left to its thread, which ends with it and closes its handle.
    reader.answer = FeatureReaderStandIn::Answer::Uninterruptible;
    EXPECT_FALSE(bounded.GetFeature(device, report, sizeof report));
    EXPECT_EQ(bounded.GetLastError(), hid::kErrorTimeout);
    EXPECT_EQ(reader.ended, 4);
    EXPECT_EQ(report[0], 0);
    reader.Release();
    for (int i = 0; i < 3000 && (reader.ended != 5 || OpenDescriptors() != before); ++i) usleep(10000);
    EXPECT_EQ(reader.ended, 5);
    EXPECT_EQ(OpenDescriptors(), before);
    close(device);
}

}  // namespace

// The HID platform on Linux: interfaces listed from the kernel's hidraw class in
// sysfs and reached through their /dev/hidrawN nodes; sysfs tells the ids of an
// interface without opening it (the HID device's uevent file) and its details
// (GetInterfaceDetails, see SysfsInterfaceDetails). A listing's ids and details of
// one interface read its uevent file once.
//
// Handles are file descriptors, never 0, 1 or 2, opened close-on-exec:
//   ReadWriteBounded  O_RDWR | O_NONBLOCK; report I/O is bounded with poll().
//   QueryOnly         O_RDWR, else O_RDONLY, else O_WRONLY, each with O_NONBLOCK,
//                     which a query's ioctls do not heed (reads wait in poll()). hidraw serves
//                     its ioctls (ids, descriptor, feature reports) on a descriptor
//                     of any access mode, and Linux has no open without access, so
//                     the first mode the node's permissions admit is taken.
// Every open is an open of its own, also beside another handle of the same node.
//
// A keyboard is refused the read/write open as Windows refuses it (a keyboard
// collection is the system's alone): an interface whose report descriptor has a
// top-level keyboard application collection (usage page 1, usage 6) and no output
// report of kMinOutputReportLength bytes or more fails it with 5 (access denied),
// with nothing left open. So the search for a reader passes over a reader's
// keyboard interface to the interface beside it that takes the configuration. The
// refusal is no matter of permissions: DeniedInterfaces() does not name the node.
// Query-only opens of keyboards are admitted.
//
// Output reports are written with byte 0 as the report id, as hidraw expects. An
// input report of a device that numbers no reports comes from hidraw without an id
// byte; reads put 0x00 in byte 0 before it, so callers see what Windows delivers.
// A read that finds no report waits in poll(), within the caller's bound. A write
// is synchronous in the kernel: write() returns once the report has gone to the
// device, which for a USB device the USB stack bounds with its own time-out (about
// 5 s), not with the caller's.
//
// The thread's last-error code uses the Windows numbers the reader link knows:
//   0      success                      259   no more items (past the last interface)
//   997    I/O pending                  995   operation cancelled
//   6      EBADF, or an invalid handle   2     ENOENT (no such node)
//   5      EACCES, EPERM                 8     ENOMEM
//   87     EINVAL, or a bad length      38    end of file (a read of 0 bytes)
//   13     a malformed report descriptor
//   1167   ENODEV, ENXIO, or POLLHUP/POLLERR (the device is gone)
//   1117   EIO, or a write that moved only part of the report
//   1460   ETIMEDOUT                    170   EBUSY
//   any other errno e: 0x20000000 | e (the bit Windows leaves to applications).
//
// A keyboard is listened to through its node opened read-only and non-blocking;
// its report descriptor tells where its key report carries the keys (a node
// without such a report fails the opening with 13).
//
// Debug output goes to stderr, one line per text, when the process traces: with
// USBRT_TRACE set in its environment to anything but 0 (and never with 0), or,
// without it, when a debugger or tracer is attached at its first trace (TracerPid in
// /proc/self/status, looked at once per process, so that no trace costs a system
// call): run the program under gdb, or under `strace -e trace=none`, to see the
// traces. A tracer attached later sees them only with USBRT_TRACE=1. It is silent
// otherwise, and no trace is formatted then (DebugOutputWanted).
//
// The report descriptor of an interface opened for read and write is read once, at
// the open (the keyboard check needs it); its parsed lengths stay with the handle
// until it is closed, for GetReportLengths and for reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/hid_platform.h"
#include "reader/linux/report_descriptor.h"

namespace hid {

// Error codes of this platform beyond those of hid_platform.h (see the table above).
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr std::uint32_t kErrorIoDevice = 1117;
inline constexpr std::uint32_t kErrorFromErrnoFlag = 0x20000000;

// The last-error code for an errno value, as tabled above.
std::uint32_t ErrorFromErrno(int error);

// A feature request that a signal interrupts is made again; on the calling thread,
// from this call on, one made or interrupted once `*abandoned` is set fails with
// kErrorOperationAborted instead (null: always made again).
void AbandonFeatureRequestsWhen(const std::atomic<bool>* abandoned);

// Whether node path `a` comes before `b` in the listing's order: the natural one,
// in which a run of digits counts as its number (hidraw2 before hidraw10).
bool NodeOrderLess(std::string_view a, std::string_view b);

// The physical device that a HID device's phys text names: the text without its
// "/inputN" suffix, which numbers the device's interfaces ("usb-virtual-3/input1"
// gives "usb-virtual-3"); a text without one as it is.
std::string PhysWithoutInput(std::string_view phys);

// The details of the HID device whose sysfs directory is `hidDevice` (where a hidraw
// node's `device` link leads), read from sysfs alone:
//   reports   its report_descriptor file, parsed (keyboard and lengths);
//   device    the USB device above it, the parent of the nearest USB interface on
//             its path (a directory named as "1-1.4:1.0", told by the name alone):
//             its directory, with `port` its name ("1-1.4") and `serial` its serial
//             file. A HID device without a USB parent (uhid,
//             Bluetooth) is known by HID_PHYS of its uevent file without the
//             "/inputN" suffix, with HID_UNIQ after it (Bluetooth devices share
//             their adapter's phys), and HID_UNIQ is its serial; without HID_PHYS
//             the system does not say.
// False (last-error code 2) when neither the descriptor nor the uevent file can be read.
// `uevent`, when given, is the uevent file's text, already read.
bool SysfsInterfaceDetails(const std::string& hidDevice, InterfaceDetails& details,
                           const std::string* uevent = nullptr);

// A hidraw node that exists but refused every open for lack of permission, with
// the ids its sysfs entry names (0 when they cannot be read).
struct DeniedInterface {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

class LinuxPlatform final : public Platform {
public:
    LinuxPlatform();
    ~LinuxPlatform() override;
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    InterfaceList OpenInterfaceList() override;
    bool EnumInterface(InterfaceList list, std::uint32_t index) override;
    bool GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) override;
    void CloseInterfaceList(InterfaceList list) override;
    bool GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool GetInterfaceDetails(const std::string& path, InterfaceDetails& details) override;
    // The same character device, by its device numbers: a udev link (by-path, a
    // rule's SYMLINK+=) names its hidraw node. Only stat() looks at either path.
    bool NamesInterfaceNode(const std::string& path, const std::string& name) override;

    Handle Open(const std::string& path, OpenMode mode) override;
    void Close(Handle handle) override;
    bool GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;
    bool GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) override;

    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;

    std::unique_ptr<PendingIo> StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) override;
    std::unique_ptr<PendingIo> StartRead(Handle handle, std::uint8_t* report, std::size_t length) override;

    std::unique_ptr<KeyboardInput> OpenKeyboardInput(const std::string& path) override;
    void WaitForKeys(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds) override;

    std::uint32_t GetLastError() override;
    void SetLastError(std::uint32_t code) override;
    void DebugOutput(const char* text) override;
    bool DebugOutputWanted() override;

    // The present nodes whose latest open through this platform was refused for lack
    // of permission, in path order, with their ids: a caller can tell a supported
    // reader that the user may not open from one that is absent.
    std::vector<DeniedInterface> DeniedInterfaces() const;

private:
    // The parsed report descriptor of an open handle, when its open read it.
    std::optional<ReportLengths> KeptLengths(int fd) const;
    // The report lengths of an open handle: those kept, else its descriptor read now.
    std::optional<ReportLengths> HandleLengths(Handle handle);

    std::set<std::string> denied_;
    std::map<int, ReportLengths> lengths_;  // by descriptor, for the read/write opens
    std::string ueventPath_, uevent_;       // the uevent text GetPathIds read last, and its interface
};

}  // namespace hid

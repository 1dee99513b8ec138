#include "reader/linux/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "reader/linux/linux_sysfs.h"
#include "reader/linux/report_descriptor.h"
#include "reader/reader_link.h"

namespace hid {
namespace {

thread_local std::uint32_t t_lastError = 0;

void SetError(std::uint32_t code) { t_lastError = code; }
void SetErrnoError() { t_lastError = ErrorFromErrno(errno); }

// Repeats a system call that a signal interrupted.
template <typename Call>
auto RetryOnEintr(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The descriptor of a handle; -1 for a value no handle has, the standard streams
// included, so that a stray Close never closes one of them.
int FdOf(Handle handle) {
    return handle > STDERR_FILENO && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

// One listing: the device nodes of the hidraw interfaces present when it was taken.
struct Listing {
    std::vector<std::string> paths;
};

Listing* ListingOf(InterfaceList list) { return static_cast<Listing*>(list); }

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

// One output-report write or input-report read on a descriptor. It is attempted
// without blocking when issued; while it cannot proceed it stays pending, and each
// Wait polls the descriptor for at most the given time and attempts it again.
// Nothing is ever in flight in the kernel between calls, so cancelling only marks
// it ended.
//
// hidraw hands over an input report of a device that numbers no reports without a
// report id byte; Windows puts 0x00 first. A read with `idPrefix` set receives the
// report after a 0x00 placed in byte 0, so that callers see the same bytes.
class FdIo final : public PendingIo {
public:
    FdIo(int fd, const std::uint8_t* source, std::uint8_t* destination, std::size_t length, bool idPrefix)
        : fd_(fd), source_(source), destination_(destination), length_(length),
          prefix_(idPrefix && length > 0 ? 1 : 0) {
        if (prefix_ != 0) destination_[0] = 0x00;
    }

    // Polls for at most `timeoutMs` and attempts the operation when the descriptor
    // is ready; with `pollFirst` false, attempts it at once. Returns whether the
    // operation has ended.
    bool Step(int timeoutMs, bool pollFirst = true) {
        if (ended_) return true;
        if (fd_ < 0) return End(false, kErrorInvalidHandle);
        if (pollFirst) {
            pollfd p{fd_, static_cast<short>(source_ != nullptr ? POLLOUT : POLLIN), 0};
            const int ready = poll(&p, 1, timeoutMs);
            if (ready < 0) return errno == EINTR ? false : End(false, ErrorFromErrno(errno));
            if (ready == 0) return false;
            if (p.revents & POLLNVAL) return End(false, kErrorInvalidHandle);
            if (p.revents & (POLLERR | POLLHUP)) return End(false, kErrorDeviceNotConnected);
        }

        const ssize_t moved = RetryOnEintr([&] {
            return source_ != nullptr ? write(fd_, source_, length_)
                                      : read(fd_, destination_ + prefix_, length_ - prefix_);
        });
        if (moved < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? false : End(false, ErrorFromErrno(errno));
        transferred_ = static_cast<std::size_t>(moved);
        if (source_ != nullptr)
            return transferred_ == length_ ? End(true, 0) : End(false, kErrorIoDevice);
        if (transferred_ == 0) return End(false, kErrorHandleEof);
        transferred_ += prefix_;
        return End(true, 0);
    }

    // The last-error code right after issuing.
    std::uint32_t IssueCode() const { return ended_ ? error_ : kErrorIoPending; }

    WaitResult Wait(std::uint32_t milliseconds) override {
        if (ended_) return WaitResult::Completed;  // a write ends when issued: no clock to read
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (Step(static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)))) return WaitResult::Completed;
            if (left <= 0) return WaitResult::TimedOut;
        }
    }

    void Cancel() override {
        if (!ended_) End(false, kErrorOperationAborted);
    }

    bool Succeeded(std::size_t& transferred) override {
        transferred = transferred_;
        if (!ended_) {
            SetError(kErrorIoPending);
            return false;
        }
        SetError(error_);
        return succeeded_;
    }

private:
    bool End(bool succeeded, std::uint32_t error) {
        ended_ = true;
        succeeded_ = succeeded;
        error_ = error;
        return true;
    }

    int fd_;
    const std::uint8_t* source_;  // set for a write
    std::uint8_t* destination_;   // set for a read
    std::size_t length_;
    std::size_t prefix_;  // 1 when byte 0 of a read is the report id 0x00 we supply
    std::size_t transferred_ = 0;
    bool ended_ = false;
    bool succeeded_ = false;
    std::uint32_t error_ = 0;
};

std::unique_ptr<PendingIo> Issue(Handle handle, const std::uint8_t* source, std::uint8_t* destination,
                                 std::size_t length, bool idPrefix) {
    std::unique_ptr<FdIo> io(new (std::nothrow) FdIo(FdOf(handle), source, destination, length, idPrefix));
    if (!io) {
        SetError(kErrorNotEnoughMemory);
        return nullptr;
    }
    // A write is attempted at once: the handle is non-blocking, and hidraw reports
    // itself writable at all times, so a poll first would only cost a system call.
    // A gone device fails the write with ENODEV, as the poll would have told.
    io->Step(0, source == nullptr);
    SetError(io->IssueCode());
    return io;
}

// The report lengths of the device behind `fd`, from its report descriptor; sets
// the last-error code.
std::optional<ReportLengths> ReadReportLengths(int fd) {
    if (fd < 0) {
        SetError(kErrorInvalidHandle);
        return std::nullopt;
    }
    int size = 0;
    if (RetryOnEintr([&] { return ioctl(fd, HIDIOCGRDESCSIZE, &size); }) < 0) {
        SetErrnoError();
        return std::nullopt;
    }
    if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
        SetError(kErrorInvalidData);
        return std::nullopt;
    }
    // 4 KB on the stack, left unset: the kernel fills the first `size` bytes, and only those are read.
    hidraw_report_descriptor descriptor;
    descriptor.size = static_cast<std::uint32_t>(size);
    if (RetryOnEintr([&] { return ioctl(fd, HIDIOCGRDESC, &descriptor); }) < 0) {
        SetErrnoError();
        return std::nullopt;
    }
    std::optional<ReportLengths> lengths =
        ParseReportLengths(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
    SetError(lengths ? 0 : kErrorInvalidData);
    return lengths;
}

// Listens to a keyboard's hidraw node: hidraw hands each input report to every
// reader of the node, beside the system's own keyboard input, which it leaves as
// it is. Reports that are not the keyboard's key report, or that say nothing about
// its keys, are passed over.
// hidraw hands over no report longer than this.
constexpr std::size_t kMaxInputReport = 4096;
// The most reports one Take reads: a keyboard interface that streams reports
// without end still lets its caller look at the clock and at stop requests.
constexpr int kReportsPerTake = 256;

class HidrawKeyboardInput final : public KeyboardInput {
public:
    HidrawKeyboardInput(int fd, const ReportLengths& lengths)
        : fd_(fd), layout_(lengths.keyboardLayout), numbered_(lengths.numbered) {}
    ~HidrawKeyboardInput() override { close(fd_); }

    int fd() const { return fd_; }

    bool Take(std::vector<KeyState>& states) override {
        // Byte 0 is the report id: 0x00, ours, for a device that numbers no reports.
        std::uint8_t report[kMaxInputReport + 1] = {};
        const std::size_t prefix = numbered_ ? 0 : 1;
        for (int taken = 0; taken < kReportsPerTake; ++taken) {
            const ssize_t got =
                RetryOnEintr([&] { return read(fd_, report + prefix, sizeof report - prefix); });
            if (got > 0) {
                if (const std::optional<KeyState> keys = DecodeKeyboardReport(
                        layout_, std::span<const std::uint8_t>(report, static_cast<std::size_t>(got) + prefix)))
                    states.push_back(*keys);
                continue;
            }
            if (got == 0) return Fail(kErrorDeviceNotConnected);
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Once its device is gone, hidraw hands over the reports still queued
            // and then fails every read with EIO (ENODEV on some kernels): the
            // keyboard was unplugged, not broken.
            return Fail(errno == EIO || errno == ENODEV ? kErrorDeviceNotConnected : ErrorFromErrno(errno));
        }
        SetError(0);
        return true;
    }

private:
    static bool Fail(std::uint32_t code) {
        SetError(code);
        return false;
    }

    int fd_;
    KeyboardLayout layout_;
    bool numbered_;
};

// The ioctl size field holds 14 bits; hidraw takes at most this many bytes anyway.
constexpr std::size_t kMaxFeatureLength = (1u << 14) - 1;

thread_local const std::atomic<bool>* t_abandoned = nullptr;

// Sends (`set`) or requests a feature report through hidraw; byte 0 is the report id.
bool FeatureRequest(Handle handle, bool set, std::uint8_t* report, std::size_t length) {
    const int fd = FdOf(handle);
    if (fd < 0) {
        SetError(kErrorInvalidHandle);
        return false;
    }
    if (report == nullptr || length == 0 || length > kMaxFeatureLength) {
        SetError(kErrorInvalidParameter);
        return false;
    }
    const unsigned long request = set ? HIDIOCSFEATURE(length) : HIDIOCGFEATURE(length);
    for (;;) {
        if (t_abandoned != nullptr && *t_abandoned) {
            SetError(kErrorOperationAborted);
            return false;
        }
        if (ioctl(fd, request, report) >= 0) break;
        if (errno != EINTR) {
            SetErrnoError();
            return false;
        }
    }
    SetError(0);
    return true;
}

// The contents of the file at `path` (of sysfs or procfs), at most `limit` bytes;
// nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
    const int fd = RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return std::nullopt;
    std::string contents(limit, '\0');
    std::size_t size = 0;
    ssize_t got = 0;
    // These files hand an attribute over whole: a read shorter than asked was its end.
    bool whole = false;
    while (!whole && size < limit &&
           (got = RetryOnEintr([&] { return read(fd, contents.data() + size, limit - size); })) > 0) {
        whole = static_cast<std::size_t>(got) < limit - size;
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    if (got < 0) return std::nullopt;
    contents.resize(size);
    return contents;
}

// A sysfs attribute's text without its line end; empty when it cannot be read.
std::string SysfsText(const std::string& path) {
    std::string text = ReadWholeFile(path, 4096).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// The value of `key` in the text of a uevent file (KEY=value lines); empty when absent.
std::string UeventValue(std::string_view uevent, std::string_view key) {
    while (!uevent.empty()) {
        const std::size_t end = std::min(uevent.find('\n'), uevent.size());
        const std::string_view line = uevent.substr(0, end);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        uevent.remove_prefix(std::min(end + 1, uevent.size()));
    }
    return {};
}

// The ids that the HID device above the hidraw node `name` records, from its uevent
// file in sysfs (HID_ID reads bus:vendor:product in hex, e.g.
// "0003:00001D57:0000AC08"), read without opening the node; the file's text goes to
// `uevent`. False when it cannot be read or names no ids.
bool SysfsIds(const std::string& name, std::uint16_t& vendorId, std::uint16_t& productId, std::string& uevent) {
    uevent = ReadWholeFile("/sys/class/hidraw/" + name + "/device/uevent", 4096).value_or("");
    unsigned bus = 0, vendor = 0, product = 0;
    if (std::sscanf(UeventValue(uevent, "HID_ID").c_str(), "%x:%x:%x", &bus, &vendor, &product) != 3) return false;
    vendorId = static_cast<std::uint16_t>(vendor);
    productId = static_cast<std::uint16_t>(product);
    return true;
}

// The node's name in /dev ("hidraw3"); "" for a path of no hidraw node.
std::string NodeName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.starts_with("hidraw") && name.find("..") == std::string::npos ? name : std::string();
}

// Whether an interface with these reports is a keyboard that the read/write open
// refuses (see the platform's header).
bool RefusedKeyboard(const std::optional<ReportLengths>& lengths) {
    return lengths && lengths->keyboard && lengths->output < kMinOutputReportLength;
}

// Whether a debugger or tracer is attached to the process: TracerPid in its status text.
bool TracerAttached() {
    const std::optional<std::string> status = ReadWholeFile("/proc/self/status", 4096);
    const std::size_t tracer = status ? status->find("\nTracerPid:") : std::string::npos;
    return tracer != std::string::npos && std::atoi(status->c_str() + tracer + std::strlen("\nTracerPid:")) != 0;
}

// Whether this process writes its traces: decided at its first trace and kept, so
// that a trace costs no system call. A child forked since decides afresh.
std::atomic<int> g_tracing{-1};  // -1: not decided yet

void ForgetTracing() { g_tracing.store(-1, std::memory_order_relaxed); }

bool Tracing() {
    int tracing = g_tracing.load(std::memory_order_relaxed);
    if (tracing < 0) {
        static const bool forgetInChild = pthread_atfork(nullptr, nullptr, ForgetTracing) == 0;
        (void)forgetInChild;
        const char* wanted = std::getenv("USBRT_TRACE");
        tracing = wanted != nullptr && *wanted != '\0' ? std::strcmp(wanted, "0") != 0 : TracerAttached();
        g_tracing.store(tracing, std::memory_order_relaxed);
    }
    return tracing == 1;
}

}  // namespace

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
        case 0: return 0;
        case ENOENT: return kErrorFileNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EINVAL: return kErrorInvalidParameter;
        case ENODEV:
        case ENXIO: return kErrorDeviceNotConnected;
        case EIO: return kErrorIoDevice;
        case ETIMEDOUT: return kErrorTimeout;
        case EBUSY: return kErrorBusy;
        default: return kErrorFromErrnoFlag | static_cast<std::uint32_t>(error);
    }
}

bool NodeOrderLess(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Two numbers: the shorter, once without leading zeros, is the smaller.
            std::size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA])) ++endA;
            while (endB < b.size() && digit(b[endB])) ++endB;
            while (i + 1 < endA && a[i] == '0') ++i;
            while (j + 1 < endB && b[j] == '0') ++j;
            const std::string_view x = a.substr(i, endA - i), y = b.substr(j, endB - j);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;  // equal but for leading zeros: any fixed order
}

void AbandonFeatureRequestsWhen(const std::atomic<bool>* abandoned) { t_abandoned = abandoned; }

std::string PhysWithoutInput(std::string_view phys) {
    const std::size_t slash = phys.rfind('/');
    if (slash != std::string_view::npos) {
        const std::string_view last = phys.substr(slash + 1);
        if (last.size() > 5 && last.starts_with("input") &&
            std::all_of(last.begin() + 5, last.end(), [](char c) { return c >= '0' && c <= '9'; }))
            phys = phys.substr(0, slash);
    }
    return std::string(phys);
}

bool SysfsInterfaceDetails(const std::string& hidDevice, InterfaceDetails& details, const std::string* ueventText) {
    details = InterfaceDetails{};
    const std::optional<std::string> descriptor = ReadWholeFile(hidDevice + "/report_descriptor", HID_MAX_DESCRIPTOR_SIZE);
    const std::optional<std::string> uevent =
        ueventText != nullptr ? std::optional<std::string>(*ueventText) : ReadWholeFile(hidDevice + "/uevent", 4096);
    if (!descriptor && !uevent) {
        SetError(kErrorFileNotFound);
        return false;
    }
    if (descriptor) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor->data());
        if (const std::optional<ReportLengths> lengths = ParseReportLengths({bytes, descriptor->size()})) {
            details.keyboard = lengths->keyboard;
            details.reportsKnown = true;
            details.inputLength = lengths->input;
            details.outputLength = lengths->output;
            details.featureLength = lengths->feature;
        }
    }
    SetError(0);

    // The USB device above the HID device (above its USB interface), told by the
    // names on the path.
    if (const std::string usbDevice = UsbDeviceAbove(hidDevice); !usbDevice.empty()) {
        details.device = usbDevice;
        details.port = usbDevice.substr(usbDevice.rfind('/') + 1);
        details.serial = SysfsText(usbDevice + "/serial");
        return true;
    }
    const std::string_view text = uevent ? std::string_view(*uevent) : std::string_view();
    const std::string phys = PhysWithoutInput(UeventValue(text, "HID_PHYS"));
    details.serial = UeventValue(text, "HID_UNIQ");
    if (!phys.empty()) details.device = details.serial.empty() ? phys : phys + " " + details.serial;
    return true;
}

LinuxPlatform::LinuxPlatform() = default;

LinuxPlatform::~LinuxPlatform() = default;

std::optional<ReportLengths> LinuxPlatform::KeptLengths(int fd) const {
    const auto kept = lengths_.find(fd);
    if (kept == lengths_.end()) return std::nullopt;
    return kept->second;
}

InterfaceList LinuxPlatform::OpenInterfaceList() {
    // The kernel lists its hidraw devices in /sys/class/hidraw, each entry named as
    // its node in /dev. One directory read: libudev would validate every entry's
    // path and read its uevent file, some thirty system calls per interface.
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing);
    if (!listing) {
        SetError(kErrorNotEnoughMemory);
        return nullptr;
    }
    DIR* directory = opendir("/sys/class/hidraw");
    if (directory == nullptr) {
        // Without hidraw devices there may be no class directory: an empty listing.
        if (errno != ENOENT) {
            SetErrnoError();
            return nullptr;
        }
    } else {
        while (const dirent* entry = readdir(directory))
            if (entry->d_name[0] != '.') listing->paths.push_back(std::string("/dev/") + entry->d_name);
        closedir(directory);
    }
    std::sort(listing->paths.begin(), listing->paths.end(),
              [](const std::string& a, const std::string& b) { return NodeOrderLess(a, b); });
    SetError(0);
    return listing.release();
}

bool LinuxPlatform::EnumInterface(InterfaceList list, std::uint32_t index) {
    if (list == nullptr) {
        SetError(kErrorInvalidHandle);
        return false;
    }
    if (index >= ListingOf(list)->paths.size()) {
        SetError(kErrorNoMoreItems);
        return false;
    }
    SetError(0);
    return true;
}

bool LinuxPlatform::GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) {
    if (!EnumInterface(list, index)) return false;
    path = ListingOf(list)->paths[index];
    return true;
}

void LinuxPlatform::CloseInterfaceList(InterfaceList list) { delete ListingOf(list); }

bool LinuxPlatform::GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) {
    // The uevent text is kept for the details of the same interface, which a listing
    // asks for next.
    const std::string name = NodeName(path);
    const bool known = !name.empty() && SysfsIds(name, vendorId, productId, uevent_);
    ueventPath_ = known ? path : std::string();
    return known;
}

bool LinuxPlatform::GetInterfaceDetails(const std::string& path, InterfaceDetails& details) {
    // /sys/class/hidraw/hidrawN links to the node's directory below the HID device.
    const std::string name = NodeName(path);
    const std::optional<std::string> hidDevice = name.empty() ? std::nullopt : HidDeviceOfNode(name);
    const bool kept = hidDevice && ueventPath_ == path;
    ueventPath_.clear();
    if (!hidDevice) {
        SetError(kErrorFileNotFound);
        return false;
    }
    return SysfsInterfaceDetails(*hidDevice, details, kept ? &uevent_ : nullptr);
}

bool LinuxPlatform::NamesInterfaceNode(const std::string& path, const std::string& name) {
    struct stat listed {}, named {};
    return !name.empty() && stat(path.c_str(), &listed) == 0 && S_ISCHR(listed.st_mode) &&
           stat(name.c_str(), &named) == 0 && S_ISCHR(named.st_mode) && named.st_rdev == listed.st_rdev;
}

Handle LinuxPlatform::Open(const std::string& path, OpenMode mode) {
    static constexpr int kBounded[] = {O_RDWR | O_NONBLOCK};
    static constexpr int kQuery[] = {O_RDWR | O_NONBLOCK, O_RDONLY | O_NONBLOCK, O_WRONLY | O_NONBLOCK};
    const std::span<const int> tries = mode == OpenMode::ReadWriteBounded ? std::span<const int>(kBounded)
                                                                           : std::span<const int>(kQuery);
    int fd = -1;
    for (std::size_t i = 0; fd < 0 && i < tries.size(); ++i) {
        fd = RetryOnEintr([&] { return open(path.c_str(), tries[i] | O_CLOEXEC | O_NOCTTY); });
        if (fd < 0 && !IsPermissionError(errno)) break;
    }
    if (fd < 0) {
        const int error = errno;
        if (IsPermissionError(error))
            denied_.insert(path);
        else
            denied_.erase(path);
        SetError(ErrorFromErrno(error));
        return kInvalidHandle;
    }
    denied_.erase(path);
    if (fd <= STDERR_FILENO) {
        // Keep the standard streams' numbers free: a handle is never 0, 1 or 2.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        close(fd);
        if (moved < 0) {
            SetError(ErrorFromErrno(error));
            return kInvalidHandle;
        }
        fd = moved;
    }
    if (mode == OpenMode::ReadWriteBounded) {
        const std::optional<ReportLengths> lengths = ReadReportLengths(fd);
        if (RefusedKeyboard(lengths)) {
            close(fd);
            SetError(kErrorAccessDenied);
            return kInvalidHandle;
        }
        if (lengths) lengths_[fd] = *lengths;
    }
    SetError(0);
    return fd;
}

void LinuxPlatform::Close(Handle handle) {
    const int fd = FdOf(handle);
    if (fd < 0) {
        SetError(kErrorInvalidHandle);
        return;
    }
    lengths_.erase(fd);
    // The descriptor is released even when close reports an error; never retry it.
    SetError(close(fd) == 0 ? 0 : ErrorFromErrno(errno));
}

bool LinuxPlatform::GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    const int fd = FdOf(handle);
    hidraw_devinfo info{};
    if (fd < 0 || RetryOnEintr([&] { return ioctl(fd, HIDIOCGRAWINFO, &info); }) < 0) {
        fd < 0 ? SetError(kErrorInvalidHandle) : SetErrnoError();
        return false;
    }
    // The kernel declares the ids as signed 16-bit fields.
    vendorId = static_cast<std::uint16_t>(info.vendor);
    productId = static_cast<std::uint16_t>(info.product);
    SetError(0);
    return true;
}

std::optional<ReportLengths> LinuxPlatform::HandleLengths(Handle handle) {
    std::optional<ReportLengths> lengths = KeptLengths(FdOf(handle));
    if (lengths)
        SetError(0);
    else
        lengths = ReadReportLengths(FdOf(handle));
    return lengths;
}

bool LinuxPlatform::GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) {
    const std::optional<ReportLengths> lengths = HandleLengths(handle);
    if (!lengths) return false;
    inputLength = lengths->input;
    outputLength = lengths->output;
    return true;
}

bool LinuxPlatform::GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) {
    const std::optional<ReportLengths> lengths = HandleLengths(handle);
    if (!lengths) return false;
    featureLength = lengths->feature;
    return true;
}

bool LinuxPlatform::SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) {
    // The kernel only reads the buffer of a set request.
    return FeatureRequest(handle, true, const_cast<std::uint8_t*>(report), length);
}

bool LinuxPlatform::GetFeature(Handle handle, std::uint8_t* report, std::size_t length) {
    return FeatureRequest(handle, false, report, length);
}

std::unique_ptr<PendingIo> LinuxPlatform::StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) {
    return Issue(handle, report, nullptr, length, false);
}

std::unique_ptr<PendingIo> LinuxPlatform::StartRead(Handle handle, std::uint8_t* report, std::size_t length) {
    // Whether the device numbers its reports decides whether we supply the id byte;
    // a device whose descriptor cannot be read is read as it comes.
    std::optional<ReportLengths> lengths = KeptLengths(FdOf(handle));
    if (!lengths) lengths = ReadReportLengths(FdOf(handle));
    return Issue(handle, nullptr, report, length, lengths && !lengths->numbered);
}

std::unique_ptr<KeyboardInput> LinuxPlatform::OpenKeyboardInput(const std::string& path) {
    // Reading is all it takes: a node the udev rule opens to the seat's user.
    const int fd = RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) {
        SetErrnoError();
        return nullptr;
    }
    const std::optional<ReportLengths> lengths = ReadReportLengths(fd);
    if (!lengths || lengths->keyboardLayout.keyCount == 0) {
        close(fd);
        if (lengths) SetError(kErrorInvalidData);  // no keyboard's key report
        return nullptr;
    }
    std::unique_ptr<KeyboardInput> input(new (std::nothrow) HidrawKeyboardInput(fd, *lengths));
    if (!input) {
        close(fd);
        SetError(kErrorNotEnoughMemory);
        return nullptr;
    }
    SetError(0);
    return input;
}

void LinuxPlatform::WaitForKeys(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds) {
    // One poll over every keyboard's node: a key is taken as it comes, whichever
    // keyboard typed it. A node that is gone reports POLLERR | POLLHUP, and its
    // next Take says so.
    std::vector<pollfd> polled;
    polled.reserve(inputs.size());
    for (KeyboardInput* input : inputs)
        polled.push_back({static_cast<const HidrawKeyboardInput*>(input)->fd(), POLLIN, 0});
    poll(polled.data(), polled.size(), static_cast<int>(std::min<std::uint32_t>(milliseconds, INT_MAX)));
}

std::uint32_t LinuxPlatform::GetLastError() { return t_lastError; }

void LinuxPlatform::SetLastError(std::uint32_t code) { t_lastError = code; }

bool LinuxPlatform::DebugOutputWanted() { return Tracing(); }

void LinuxPlatform::DebugOutput(const char* text) {
    if (Tracing()) std::fprintf(stderr, "%s\n", text);
}

std::vector<DeniedInterface> LinuxPlatform::DeniedInterfaces() const {
    std::vector<DeniedInterface> result;
    for (const std::string& path : denied_) {
        if (access(path.c_str(), F_OK) != 0) continue;  // unplugged since
        DeniedInterface entry{path};
        std::string uevent;
        if (!NodeName(path).empty()) SysfsIds(NodeName(path), entry.vendorId, entry.productId, uevent);
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace hid

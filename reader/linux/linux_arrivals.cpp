#include "reader/linux/linux_arrivals.h"

#include <libudev.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace hid {
namespace {

class SocketArrivals final : public ArrivalSource {
public:
    SocketArrivals(int fd, ReceiveUevent receive) : fd_(fd), receive_(std::move(receive)) {}

    bool Wait(std::uint32_t milliseconds, std::vector<std::string>& arrived) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(milliseconds));
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        if (p.revents & (POLLHUP | POLLNVAL)) return false;
        if (p.revents & POLLERR) return Drain();  // the error of a uevent socket is its overflow
        // Everything queued now, without blocking.
        for (std::string node;;) {
            switch (receive_(node)) {
                case Uevent::Added: arrived.push_back(node); break;
                case Uevent::Other: break;
                case Uevent::None: return true;
                case Uevent::Overflowed: return Drain();
            }
        }
    }

    bool TakeLost() override { return std::exchange(lost_, false); }

private:
    // Throws away what is queued: the events that survived an overflow tell
    // nothing sure, and the caller lists the interfaces again instead.
    bool Drain() {
        lost_ = true;
        for (;;) {
            if (recv(fd_, nullptr, 0, MSG_DONTWAIT | MSG_TRUNC) >= 0) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            if (errno != EINTR && errno != ENOBUFS) return false;
        }
    }

    int fd_;
    ReceiveUevent receive_;
    bool lost_ = false;
};

// The libudev context and monitor, released together.
struct Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor() {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        if (context != nullptr) udev_unref(context);
    }
};

// A burst of unrelated events (thousands at a dock or a suspend) must fit while
// a reader is being configured: as root the limit is lifted, otherwise the
// system's own limit is taken.
void EnlargeReceiveBuffer(int fd) {
    const int bytes = 128 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace

std::unique_ptr<ArrivalSource> UeventArrivals(int fd, ReceiveUevent receive) {
    return std::make_unique<SocketArrivals>(fd, std::move(receive));
}

bool UdevDaemonRuns(const std::string& runDir) {
    struct stat info {};
    return stat((runDir + "/control").c_str(), &info) == 0;
}

std::unique_ptr<ArrivalSource> OpenHidrawArrivals(UeventSource source) {
    auto udev = std::make_shared<Monitor>();
    udev->context = udev_new();
    if (udev->context == nullptr) return nullptr;
    udev->monitor = udev_monitor_new_from_netlink(udev->context, source == UeventSource::Kernel ? "kernel" : "udev");
    if (udev->monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(udev->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(udev->monitor) < 0)
        return nullptr;
    const int fd = udev_monitor_get_fd(udev->monitor);
    EnlargeReceiveBuffer(fd);
    return UeventArrivals(fd, [udev](std::string& node) {
        errno = 0;
        udev_device* device = udev_monitor_receive_device(udev->monitor);
        if (device == nullptr) return errno == ENOBUFS ? Uevent::Overflowed : Uevent::None;
        const char* action = udev_device_get_action(device);
        const char* path = udev_device_get_devnode(device);
        const bool added = action != nullptr && path != nullptr && std::strcmp(action, "add") == 0;
        if (added) node = path;
        udev_device_unref(device);
        return added ? Uevent::Added : Uevent::Other;
    });
}

}  // namespace hid

#include "reader/linux/linux_arrivals.h"

#include <libudev.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace hid {
namespace {

class HidrawArrivals final : public ArrivalSource {
public:
    HidrawArrivals(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor) {}
    ~HidrawArrivals() override {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    HidrawArrivals(const HidrawArrivals&) = delete;
    HidrawArrivals& operator=(const HidrawArrivals&) = delete;

    bool Wait(std::uint32_t milliseconds, std::vector<std::string>& arrived) override {
        pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(milliseconds));
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        // Everything queued now, without blocking.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(device);
            const char* node = udev_device_get_devnode(device);
            if (action != nullptr && node != nullptr && std::strcmp(action, "add") == 0) arrived.emplace_back(node);
            udev_device_unref(device);
        }
        return true;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<ArrivalSource> OpenHidrawArrivals(UeventSource source) {
    udev* context = udev_new();
    if (context == nullptr) return nullptr;
    udev_monitor* monitor =
        udev_monitor_new_from_netlink(context, source == UeventSource::Kernel ? "kernel" : "udev");
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<HidrawArrivals>(context, monitor);
}

}  // namespace hid

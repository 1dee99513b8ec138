#include "reader/linux/linux_bounded_features.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "reader/linux/linux_platform.h"

namespace hid {
namespace {

// The signal that interrupts a feature request's thread; its handler does nothing:
// the system call it interrupts fails with EINTR.
int InterruptSignal() { return SIGRTMIN + 2; }

void Interrupted(int) {}

void InstallInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = Interrupted;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the request ends
        sigaction(InterruptSignal(), &action, nullptr);
    });
}

// One exchange, shared by its thread and the caller until both are done with it.
struct Exchange {
    ForwardingPlatform* platform = nullptr;
    Handle handle = kInvalidHandle;  // the thread's duplicate of the caller's, closed by it
    bool set = false;
    std::vector<std::uint8_t> report;
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool ok = false;
    std::uint32_t error = 0;
};

// The exchange's thread: the request, through the platform forwarded to. Once
// abandoned, the platform makes it no more after an interruption. The thread
// keeps the exchange alive, its report and its handle, until the request ends.
void RunExchange(const std::shared_ptr<Exchange>& exchange) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, InterruptSignal());
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    AbandonFeatureRequestsWhen(&exchange->abandoned);
    ForwardingPlatform& platform = *exchange->platform;
    std::uint8_t* report = exchange->report.data();
    const std::size_t length = exchange->report.size();
    const bool ok = exchange->set ? platform.ForwardingPlatform::SetFeature(exchange->handle, report, length)
                                  : platform.ForwardingPlatform::GetFeature(exchange->handle, report, length);
    const std::uint32_t error = platform.GetLastError();
    close(static_cast<int>(exchange->handle));
    const std::lock_guard<std::mutex> lock(exchange->mutex);
    exchange->ok = ok;
    exchange->error = error;
    exchange->done = true;
    exchange->ended.notify_all();
}

}  // namespace

LinuxBoundedFeaturePlatform::LinuxBoundedFeaturePlatform(Platform& platform, std::uint32_t boundMs)
    : ForwardingPlatform(platform), m_boundMs(boundMs) {
    InstallInterruptHandler();
}

bool LinuxBoundedFeaturePlatform::SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) {
    return Run(true, handle, const_cast<std::uint8_t*>(report), length);  // a set only reads it
}

bool LinuxBoundedFeaturePlatform::GetFeature(Handle handle, std::uint8_t* report, std::size_t length) {
    return Run(false, handle, report, length);
}

bool LinuxBoundedFeaturePlatform::Run(bool set, Handle handle, std::uint8_t* report, std::size_t length) {
    if (report == nullptr || length == 0) return set ? ForwardingPlatform::SetFeature(handle, report, length)
                                                     : ForwardingPlatform::GetFeature(handle, report, length);
    // The thread's own handle: the caller closes its own once the exchange has
    // failed, and the number may serve another interface by then.
    const int fd = handle > STDERR_FILENO && handle <= INT32_MAX
                       ? fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                       : -1;
    if (fd < 0) {
        SetLastError(handle > STDERR_FILENO && handle <= INT32_MAX ? ErrorFromErrno(errno) : kErrorInvalidHandle);
        return false;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->platform = this;
    exchange->handle = fd;
    exchange->set = set;
    exchange->report.assign(report, report + length);
    std::thread thread;
    try {
        thread = std::thread(RunExchange, exchange);
    } catch (const std::system_error&) {
        close(fd);
        SetLastError(kErrorNotEnoughMemory);
        return false;
    }
    std::unique_lock<std::mutex> lock(exchange->mutex);
    const auto hasEnded = [&] { return exchange->done; };
    if (exchange->ended.wait_for(lock, std::chrono::milliseconds(m_boundMs), hasEnded)) {
        lock.unlock();
        thread.join();
        if (!set) std::copy(exchange->report.begin(), exchange->report.end(), report);
        SetLastError(exchange->error);
        return exchange->ok;
    }
    // Out of time: the request is interrupted until it ends, for a while; one that
    // outlasts that is its thread's alone.
    exchange->abandoned = true;
    constexpr std::uint32_t kStepMs = 20;
    for (std::uint32_t waited = 0; !exchange->done && waited < kFeatureCancelMs; waited += kStepMs) {
        pthread_kill(thread.native_handle(), InterruptSignal());
        exchange->ended.wait_for(lock, std::chrono::milliseconds(kStepMs), hasEnded);
    }
    const bool ended = exchange->done;
    lock.unlock();
    if (ended)
        thread.join();
    else
        thread.detach();
    DebugOutput(set ? "set feature timed out" : "get feature timed out");
    SetLastError(kErrorTimeout);
    return false;
}

}  // namespace hid

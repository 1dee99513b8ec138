#include "reader/win32/win32_bounded_features.h"

#include <windows.h>

namespace hid::win32 {

// One exchange, handed to its thread; the result and the thread's last-error code
// come back in it.
struct FeatureExchange {
    ForwardingPlatform* platform;
    bool set;
    Handle handle;
    std::uint8_t* report;
    std::size_t length;
    bool ok = false;
    std::uint32_t error = 0;
};

namespace {

// The exchange's thread: the system's call, through the platform forwarded to.
DWORD WINAPI RunExchange(void* parameter) {
    FeatureExchange& exchange = *static_cast<FeatureExchange*>(parameter);
    ForwardingPlatform& platform = *exchange.platform;
    exchange.ok = exchange.set
                      ? platform.ForwardingPlatform::SetFeature(exchange.handle, exchange.report, exchange.length)
                      : platform.ForwardingPlatform::GetFeature(exchange.handle, exchange.report, exchange.length);
    exchange.error = platform.GetLastError();
    return 0;
}

}  // namespace

bool BoundedFeaturePlatform::SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) {
    FeatureExchange exchange{this, true, handle, const_cast<std::uint8_t*>(report), length};
    return Run(exchange);
}

bool BoundedFeaturePlatform::GetFeature(Handle handle, std::uint8_t* report, std::size_t length) {
    FeatureExchange exchange{this, false, handle, report, length};
    return Run(exchange);
}

bool BoundedFeaturePlatform::Run(FeatureExchange& exchange) {
    HANDLE thread = CreateThread(nullptr, 0, RunExchange, &exchange, 0, nullptr);
    if (thread == nullptr) return false;
    if (WaitForSingleObject(thread, m_boundMs) == WAIT_OBJECT_0) {
        CloseHandle(thread);
        SetLastError(exchange.error);
        return exchange.ok;
    }
    // The exchange uses the caller's report until its thread has ended: cancel its
    // system call until it does (a cancel that comes before the call is made, or
    // after it has ended, does nothing).
    DebugOutput(exchange.set ? "set feature timed out" : "get feature timed out");
    do CancelSynchronousIo(thread);
    while (WaitForSingleObject(thread, 100) == WAIT_TIMEOUT);
    CloseHandle(thread);
    SetLastError(kErrorTimeout);
    return false;
}

}  // namespace hid::win32

#include "reader/win32/win32_bounded_features.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <vector>

namespace hid::win32 {

// One exchange, shared by its thread and the caller until both are done with it:
// the report is a copy, and the handle the thread's own duplicate, so that an
// exchange left to its thread touches nothing of the caller's. The last of the two
// to let go of it deletes it.
struct FeatureExchange {
    ForwardingPlatform* platform;
    bool set;
    Handle handle;
    std::vector<std::uint8_t> report;
    bool ok = false;
    std::uint32_t error = 0;
    LONG holders = 2;
};

namespace {

void LetGo(FeatureExchange* exchange) {
    if (InterlockedDecrement(&exchange->holders) == 0) delete exchange;
}

// The exchange's thread: the system's call, through the platform forwarded to.
DWORD WINAPI RunExchange(void* parameter) {
    FeatureExchange* exchange = static_cast<FeatureExchange*>(parameter);
    ForwardingPlatform& platform = *exchange->platform;
    std::uint8_t* report = exchange->report.data();
    const std::size_t length = exchange->report.size();
    exchange->ok = exchange->set ? platform.ForwardingPlatform::SetFeature(exchange->handle, report, length)
                                 : platform.ForwardingPlatform::GetFeature(exchange->handle, report, length);
    exchange->error = platform.GetLastError();
    CloseHandle(reinterpret_cast<HANDLE>(exchange->handle));
    LetGo(exchange);
    return 0;
}

}  // namespace

bool BoundedFeaturePlatform::SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) {
    return Run(true, handle, const_cast<std::uint8_t*>(report), length);  // a set only reads it
}

bool BoundedFeaturePlatform::GetFeature(Handle handle, std::uint8_t* report, std::size_t length) {
    return Run(false, handle, report, length);
}

bool BoundedFeaturePlatform::Run(bool set, Handle handle, std::uint8_t* report, std::size_t length) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        SetLastError(::GetLastError());
        return false;
    }
    FeatureExchange* exchange = new (std::nothrow) FeatureExchange{this, set, reinterpret_cast<Handle>(own), {}};
    if (exchange == nullptr) {
        CloseHandle(own);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (report != nullptr) exchange->report.assign(report, report + length);
    HANDLE thread = CreateThread(nullptr, 0, RunExchange, exchange, 0, nullptr);
    if (thread == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(own);
        delete exchange;
        SetLastError(error);
        return false;
    }
    if (WaitForSingleObject(thread, m_boundMs) == WAIT_OBJECT_0) {
        CloseHandle(thread);
        if (!set && report != nullptr) std::copy(exchange->report.begin(), exchange->report.end(), report);
        const bool ok = exchange->ok;
        SetLastError(exchange->error);
        LetGo(exchange);
        return ok;
    }
    // Out of time: its system call is cancelled until it ends (a cancel that comes
    // before the call is made, or after it has ended, does nothing), for a while; a
    // driver that does not let it go leaves it to its thread, which ends with it.
    DebugOutput(set ? "set feature timed out" : "get feature timed out");
    for (std::uint32_t waited = 0; waited < kFeatureCancelMs; waited += kCancelStepMs) {
        CancelSynchronousIo(thread);
        if (WaitForSingleObject(thread, kCancelStepMs) != WAIT_TIMEOUT) break;
    }
    CloseHandle(thread);
    LetGo(exchange);
    SetLastError(kErrorTimeout);
    return false;
}

}  // namespace hid::win32

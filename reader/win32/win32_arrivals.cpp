#include "reader/win32/win32_arrivals.h"

#include <windows.h>
#include <dbt.h>
extern "C" {
#include <hidsdi.h>
}

namespace hid::win32 {
namespace {

constexpr const char* kWindowClass = "UsbReaderToolHidArrivals";

class HidArrivals final : public ArrivalSource {
public:
    ~HidArrivals() override {
        if (m_notification != nullptr) UnregisterDeviceNotification(m_notification);
        if (m_window != nullptr) DestroyWindow(m_window);
    }

    bool Open() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        m_window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        if (m_window == nullptr) return false;
        SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        m_notification = RegisterDeviceNotificationA(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return m_notification != nullptr;
    }

    bool Wait(std::uint32_t milliseconds, std::vector<std::string>& arrived) override {
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        for (;;) {
            MSG message;
            while (PeekMessageA(&message, m_window, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            if (!m_arrived.empty()) {
                arrived.insert(arrived.end(), m_arrived.begin(), m_arrived.end());
                m_arrived.clear();
                return true;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return true;
            const DWORD wait = MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                                         QS_ALLINPUT);
            if (wait == WAIT_FAILED) return false;
        }
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<HidArrivals*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr && message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL && lParam != 0) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                self->m_arrived.emplace_back(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name);
            return TRUE;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
    std::vector<std::string> m_arrived;
};

}  // namespace

std::unique_ptr<ArrivalSource> OpenHidArrivals() {
    auto source = std::make_unique<HidArrivals>();
    if (!source->Open()) return nullptr;
    return source;
}

}  // namespace hid::win32

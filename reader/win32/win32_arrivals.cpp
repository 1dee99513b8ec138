#include "reader/win32/win32_arrivals.h"

#include <windows.h>
#include <dbt.h>
extern "C" {
#include <hidsdi.h>
}

#include <string>
#include <utility>
#include <vector>

namespace hid::win32 {
namespace {

constexpr const wchar_t* kWindowClass = L"UsbReaderToolHidArrivals";

// The system sends device-interface notifications to a window and gives up on one
// whose thread does not take them in time. The window is therefore on a thread of
// its own that does nothing else: it queues each arrival and sets an event, and Wait
// takes the queue whenever the caller comes to it, however long it was busy.
class HidArrivals final : public ArrivalSource {
public:
    ~HidArrivals() override {
        if (m_thread != nullptr) {
            if (m_window != nullptr) PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
            WaitForSingleObject(m_thread, INFINITE);
            CloseHandle(m_thread);
        }
        if (m_arrivedEvent != nullptr) CloseHandle(m_arrivedEvent);
    }

    bool Open() {
        m_arrivedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_arrivedEvent == nullptr || ready == nullptr) {
            if (ready != nullptr) CloseHandle(ready);
            return false;
        }
        m_ready = ready;
        m_thread = CreateThread(nullptr, 0, &HidArrivals::Thread, this, 0, &m_threadId);
        if (m_thread != nullptr) WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
        m_ready = nullptr;
        return m_thread != nullptr && m_window != nullptr;
    }

    bool Wait(std::uint32_t milliseconds, std::vector<std::string>& arrived) override {
        if (WaitForSingleObject(m_arrivedEvent, milliseconds) == WAIT_FAILED) return false;
        AcquireSRWLockExclusive(&m_lock);
        arrived.insert(arrived.end(), m_arrived.begin(), m_arrived.end());
        m_arrived.clear();
        ResetEvent(m_arrivedEvent);
        ReleaseSRWLockExclusive(&m_lock);
        return true;
    }

private:
    // The window's thread: it sets the window up, says whether that worked, and
    // takes the window's messages until it is told to quit.
    static DWORD WINAPI Thread(void* parameter) {
        auto* self = static_cast<HidArrivals*>(parameter);
        HDEVNOTIFY notification = nullptr;
        HWND window = self->CreateNotifiedWindow(notification);
        self->m_window = window;
        SetEvent(self->m_ready);
        if (window == nullptr) return 0;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        UnregisterDeviceNotification(notification);
        DestroyWindow(window);
        return 0;
    }

    // A message-only window that hears of the HID class's interface arrivals; null
    // (and nothing left) when either cannot be had. The window and its registration
    // are Unicode ones, told each arrival's path in UTF-16: an ANSI window is to be
    // told it in the ANSI code page, and wine tells it the UTF-16 form all the same.
    HWND CreateNotifiedWindow(HDEVNOTIFY& notification) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
        HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
        if (window == nullptr) return nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (notification == nullptr) {
            DestroyWindow(window);
            return nullptr;
        }
        return window;
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<HidArrivals*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL && lParam != 0) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                self->Queue(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name);
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // Device paths are ASCII: the ANSI code page holds them as they are.
    void Queue(const wchar_t* widePath) {
        const int size = WideCharToMultiByte(CP_ACP, 0, widePath, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 1) return;
        std::string path(static_cast<std::size_t>(size - 1), '\0');
        WideCharToMultiByte(CP_ACP, 0, widePath, -1, path.data(), size, nullptr, nullptr);
        AcquireSRWLockExclusive(&m_lock);
        m_arrived.push_back(std::move(path));
        SetEvent(m_arrivedEvent);
        ReleaseSRWLockExclusive(&m_lock);
    }

    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HANDLE m_ready = nullptr;         // set by the thread once the window is there, or is not to be had
    HWND m_window = nullptr;          // the thread's; written by it before m_ready is set
    HANDLE m_arrivedEvent = nullptr;  // set while m_arrived holds arrivals
    SRWLOCK m_lock = SRWLOCK_INIT;    // guards m_arrived
    std::vector<std::string> m_arrived;
};

}  // namespace

std::unique_ptr<ArrivalSource> OpenHidArrivals() {
    auto source = std::make_unique<HidArrivals>();
    if (!source->Open()) return nullptr;
    return source;
}

}  // namespace hid::win32

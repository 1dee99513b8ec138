#include "reader/win32/win32_raw_keyboard.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

#include "reader/raw_keyboard.h"
#include "reader/win32/win32_platform.h"

namespace hid::win32 {
namespace {

constexpr const char* kWindowClass = "UsbReaderToolRawKeyboard";
constexpr USHORT kGenericDesktop = 0x01, kKeyboardUsage = 0x06;

// The device of a Raw Input keyboard: its name is the path of its keyboard
// interface, which has the instance id of its HID interface. None for a source
// that no device stands behind (keys that a program synthesized).
std::string DeviceOfSource(std::uintptr_t source) {
    if (source == 0) return {};
    HANDLE handle = reinterpret_cast<HANDLE>(source);
    UINT size = 0;
    if (GetRawInputDeviceInfoA(handle, RIDI_DEVICENAME, nullptr, &size) != 0 || size == 0) return {};
    std::string name(size, '\0');
    if (GetRawInputDeviceInfoA(handle, RIDI_DEVICENAME, name.data(), &size) == static_cast<UINT>(-1)) return {};
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    if (name.starts_with("\\??\\")) name[1] = '\\';  // older systems' spelling of "\\?\"
    std::string device;
    RecordedDevice(HidInterfacePath(name), device, nullptr);
    return device;
}

class RawKeyboardInput;

// The thread, its window and the listeners: one for the process.
class Hub {
public:
    static Hub& Instance() {
        static Hub hub;
        return hub;
    }

    std::unique_ptr<KeyboardInput> Open(const std::string& device);
    void Close(std::uint32_t id);

    // Guards the listeners' states and the router, which the hub's thread and the
    // listeners' callers share.
    SRWLOCK lock = SRWLOCK_INIT;
    // Woken whenever a listener's state changes: one wait serves every listener.
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;

    // Waits at most `milliseconds` until any of `inputs` has states or is gone.
    void Wait(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds);

private:
    bool Start();
    void Stop();
    static DWORD WINAPI Thread(void* parameter);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Input(HRAWINPUT input);
    void DeviceChange(WPARAM change, HANDLE source);

    SRWLOCK m_lifetime = SRWLOCK_INIT;  // serializes opening and closing
    std::uint32_t m_users = 0;
    std::uint32_t m_nextId = 1;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HANDLE m_ready = nullptr;  // set by the thread once its window listens, or cannot
    HWND m_window = nullptr;   // the thread's; written by it before m_ready is set
    DWORD m_startError = 0;    // why the window cannot listen
    std::optional<RawKeyboardRouter> m_router;  // while the thread runs
    std::map<std::uint32_t, RawKeyboardInput*> m_inputs;
};

// One listener: the states of its reader's keyboard, queued until Next takes them.
class RawKeyboardInput final : public KeyboardInput {
public:
    RawKeyboardInput(Hub& hub, std::uint32_t id) : m_hub(hub), m_id(id) {}
    ~RawKeyboardInput() override { m_hub.Close(m_id); }
    RawKeyboardInput(const RawKeyboardInput&) = delete;
    RawKeyboardInput& operator=(const RawKeyboardInput&) = delete;

    bool Take(std::vector<KeyState>& states) override {
        AcquireSRWLockExclusive(&m_hub.lock);
        for (KeyState& state : m_states) states.push_back(std::move(state));
        m_states.clear();
        const bool gone = m_gone;
        ReleaseSRWLockExclusive(&m_hub.lock);
        ::SetLastError(gone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS);
        return !gone;
    }

    // Called with the hub's lock held: whether a Take would hand over states or fail.
    bool Ready() const { return !m_states.empty() || m_gone; }

    // Called with the hub's lock held.
    void Push(KeyState state) {
        m_states.push_back(std::move(state));
        WakeAllConditionVariable(&m_hub.changed);
    }
    void Gone() {
        m_gone = true;
        WakeAllConditionVariable(&m_hub.changed);
    }

private:
    Hub& m_hub;
    std::uint32_t m_id;
    std::deque<KeyState> m_states;
    bool m_gone = false;
};

void Hub::Wait(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    AcquireSRWLockExclusive(&lock);
    for (;;) {
        if (std::any_of(inputs.begin(), inputs.end(),
                        [](KeyboardInput* input) { return static_cast<const RawKeyboardInput*>(input)->Ready(); }))
            break;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&changed, &lock, static_cast<DWORD>(deadline - now), 0);
    }
    ReleaseSRWLockExclusive(&lock);
}

std::unique_ptr<KeyboardInput> Hub::Open(const std::string& device) {
    AcquireSRWLockExclusive(&m_lifetime);
    if (m_users == 0 && !Start()) {
        ReleaseSRWLockExclusive(&m_lifetime);
        ::SetLastError(m_startError);
        return nullptr;
    }
    ++m_users;
    const std::uint32_t id = m_nextId++;
    auto input = std::make_unique<RawKeyboardInput>(*this, id);
    AcquireSRWLockExclusive(&lock);
    m_router->Add(id, device);
    m_inputs[id] = input.get();
    ReleaseSRWLockExclusive(&lock);
    ReleaseSRWLockExclusive(&m_lifetime);
    ::SetLastError(ERROR_SUCCESS);
    return input;
}

void Hub::Close(std::uint32_t id) {
    AcquireSRWLockExclusive(&m_lifetime);
    AcquireSRWLockExclusive(&lock);
    m_router->Remove(id);
    m_inputs.erase(id);
    ReleaseSRWLockExclusive(&lock);
    if (--m_users == 0) Stop();
    ReleaseSRWLockExclusive(&m_lifetime);
}

bool Hub::Start() {
    m_startError = ERROR_SUCCESS;
    m_router.emplace(&DeviceOfSource);
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_ready != nullptr) {
        m_thread = CreateThread(nullptr, 0, &Hub::Thread, this, 0, &m_threadId);
        if (m_thread == nullptr) m_startError = ::GetLastError();
        else WaitForSingleObject(m_ready, INFINITE);
        CloseHandle(m_ready);
        m_ready = nullptr;
    } else {
        m_startError = ::GetLastError();
    }
    if (m_window != nullptr) return true;
    if (m_thread != nullptr) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_startError == ERROR_SUCCESS) m_startError = ERROR_NOT_SUPPORTED;
    m_router.reset();
    return false;
}

void Hub::Stop() {
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_window = nullptr;
    m_router.reset();  // a keyboard's handle may stand for another one the next time
}

// The window's thread: it sets the window up and registers it for every keyboard's
// input, says whether that worked, and takes the window's messages until it is told
// to quit. Input reaches the window while the program is in the background too.
DWORD WINAPI Hub::Thread(void* parameter) {
    auto* self = static_cast<Hub*>(parameter);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    HWND window = nullptr;
    if (RegisterClassA(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                                 nullptr);
    RAWINPUTDEVICE keyboards{kGenericDesktop, kKeyboardUsage, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window};
    if (window != nullptr && !RegisterRawInputDevices(&keyboards, 1, sizeof keyboards)) {
        self->m_startError = ::GetLastError();
        DestroyWindow(window);
        window = nullptr;
    } else if (window == nullptr) {
        self->m_startError = ::GetLastError();
    }
    if (window != nullptr) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->m_window = window;
    SetEvent(self->m_ready);
    if (window == nullptr) return 0;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    keyboards = {kGenericDesktop, kKeyboardUsage, RIDEV_REMOVE, nullptr};
    RegisterRawInputDevices(&keyboards, 1, sizeof keyboards);
    DestroyWindow(window);
    return 0;
}

LRESULT CALLBACK Hub::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Hub*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_INPUT) self->Input(reinterpret_cast<HRAWINPUT>(lParam));
    if (self != nullptr && message == WM_INPUT_DEVICE_CHANGE) {
        self->DeviceChange(wParam, reinterpret_cast<HANDLE>(lParam));
        return 0;
    }
    // WM_INPUT too: the system releases the input's record there.
    return DefWindowProcA(window, message, wParam, lParam);
}

void Hub::Input(HRAWINPUT input) {
    RAWINPUT record{};
    UINT size = sizeof record;
    if (GetRawInputData(input, RID_INPUT, &record, &size, sizeof(RAWINPUTHEADER)) == static_cast<UINT>(-1) ||
        record.header.dwType != RIM_TYPEKEYBOARD)
        return;
    const RAWKEYBOARD& key = record.data.keyboard;
    // A keyboard's overrun, and Pause (the one key with the 0xE1 prefix), type nothing.
    if (key.MakeCode == KEYBOARD_OVERRUN_MAKE_CODE || (key.Flags & RI_KEY_E1) != 0) return;
    const RawKeyEvent event{key.MakeCode, (key.Flags & RI_KEY_E0) != 0, (key.Flags & RI_KEY_BREAK) != 0};
    AcquireSRWLockExclusive(&lock);
    for (auto& [id, state] : m_router->Route(reinterpret_cast<std::uintptr_t>(record.header.hDevice), event))
        if (const auto found = m_inputs.find(id); found != m_inputs.end()) found->second->Push(std::move(state));
    ReleaseSRWLockExclusive(&lock);
}

void Hub::DeviceChange(WPARAM change, HANDLE source) {
    AcquireSRWLockExclusive(&lock);
    if (change == GIDC_ARRIVAL) {
        m_router->Arrived(reinterpret_cast<std::uintptr_t>(source));
    } else if (change == GIDC_REMOVAL) {
        for (const std::uint32_t id : m_router->Removed(reinterpret_cast<std::uintptr_t>(source)))
            if (const auto found = m_inputs.find(id); found != m_inputs.end()) found->second->Gone();
    }
    ReleaseSRWLockExclusive(&lock);
}

}  // namespace

std::unique_ptr<KeyboardInput> OpenRawKeyboard(const std::string& device) { return Hub::Instance().Open(device); }

void WaitForRawKeys(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds) {
    Hub::Instance().Wait(inputs, milliseconds);
}

}  // namespace hid::win32

#include "reader/win32/win32_platform.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>
// hidsdi.h declares the HID.DLL functions without C linkage of its own.
extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "reader/win32/win32_raw_keyboard.h"
#include "reader/windows_path.h"

namespace hid::win32 {
namespace {

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// One listing of the present HID interfaces: the device set and the interface
// that the last enumeration step reported.
struct Listing {
    HDEVINFO set;
    GUID hidClass;
    SP_DEVICE_INTERFACE_DATA current;
};

Listing& AsListing(InterfaceList list) { return *static_cast<Listing*>(list); }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The capabilities of the HID interface open at `handle`.
bool Capabilities(HANDLE handle, HIDP_CAPS& caps) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &preparsed)) return false;
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    return status == HIDP_STATUS_SUCCESS;
}

// A text of the system's, up to its terminating zero, in UTF-8.
std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();  // the terminating zero
    return converted;
}

// `id` as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
std::string GuidText(const GUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

// The record of the device with instance id `id`, added to `set`.
bool OpenDevice(HDEVINFO set, const std::string& id, SP_DEVINFO_DATA& device) {
    device = SP_DEVINFO_DATA{};
    device.cbSize = sizeof device;
    return !id.empty() && SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &device);
}

// The device properties the details come from (devpkey.h).
constexpr DEVPROPKEY kContainerId = {{0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};
constexpr DEVPROPKEY kLocationPaths = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};

// The container of `device` (the physical device, as the system groups its
// functions), as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; empty when the system
// records none, or the computer's own, which every device built into it shares.
std::string ContainerOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DEVPROPTYPE type = 0;
    GUID id{};
    if (!SetupDiGetDevicePropertyW(set, &device, &kContainerId, &type, reinterpret_cast<PBYTE>(&id), sizeof id, nullptr,
                                   0) ||
        type != DEVPROP_TYPE_GUID)
        return {};
    static constexpr GUID kNone = {};
    static constexpr GUID kComputer = {0, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    if (IsEqualGUID(id, kNone) || IsEqualGUID(id, kComputer)) return {};
    return GuidText(id);
}

// The instance id of the device node above the HID device `node` that stands for
// the physical device: its parent, the USB device of a device of one interface, or,
// when that is one function of a composite device (its id names the interface,
// "&MI_xx"), the composite device above it. Empty when the system does not say.
std::string PhysicalDeviceId(DEVINST node) {
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    for (int up = 0; up < 2; ++up) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS || CM_Get_Device_IDA(parent, id, sizeof id, 0) != CR_SUCCESS)
            return {};
        if (Lower(id).find("&mi_") == std::string::npos) break;
        node = parent;
    }
    return id;
}

// The first location path of the device node with instance id `id` (where it is
// plugged in, as "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"); empty when the system
// does not say.
std::string LocationOf(HDEVINFO set, const std::string& id) {
    SP_DEVINFO_DATA node;
    if (!OpenDevice(set, id, node)) return {};
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &node, &kLocationPaths, &type, nullptr, 0, &size, 0);
    if (size < sizeof(wchar_t)) return {};
    // A list of texts, each ended by a zero, and the list by another.
    std::vector<wchar_t> paths(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDevicePropertyW(set, &node, &kLocationPaths, &type, reinterpret_cast<PBYTE>(paths.data()), size,
                                   nullptr, 0) ||
        type != DEVPROP_TYPE_STRING_LIST)
        return {};
    return Utf8(paths.data());
}

// One overlapped report write or read. Its event is created (manual reset,
// signalled) before the I/O, reset just before it is issued and closed when the
// operation object goes.
class OverlappedIo final : public PendingIo {
public:
    OverlappedIo(HANDLE file, HANDLE event) : m_file(file), m_event(event) { m_overlapped.hEvent = event; }

    ~OverlappedIo() override {
        // The kernel must never be left writing into a released buffer or record.
        if (!m_failedAtOnce && !HasOverlappedIoCompleted(&m_overlapped)) Cancel();
        CloseHandle(m_event);
    }
    OverlappedIo(const OverlappedIo&) = delete;
    OverlappedIo& operator=(const OverlappedIo&) = delete;

    // Issues the write (or read) of the whole report. The caller reads the thread's
    // last-error code right after, so nothing here may change it after the call.
    void Write(const std::uint8_t* report, std::size_t length) {
        ResetEvent(m_event);
        Issued(WriteFile(m_file, report, static_cast<DWORD>(length), nullptr, &m_overlapped));
    }
    void Read(std::uint8_t* report, std::size_t length) {
        ResetEvent(m_event);
        Issued(ReadFile(m_file, report, static_cast<DWORD>(length), nullptr, &m_overlapped));
    }

    WaitResult Wait(std::uint32_t milliseconds) override {
        if (m_failedAtOnce) return WaitResult::Completed;
        switch (WaitForSingleObject(m_event, milliseconds)) {
            case WAIT_OBJECT_0: return WaitResult::Completed;
            case WAIT_ABANDONED: return WaitResult::Abandoned;
            // A time-out, or a wait that could not be made: the operation may still
            // be pending, so it is treated as not finished and gets cancelled.
            default: return WaitResult::TimedOut;
        }
    }

    void Cancel() override {
        if (m_failedAtOnce) return;
        CancelIo(m_file);
        DWORD transferred = 0;
        GetOverlappedResult(m_file, &m_overlapped, &transferred, TRUE);
    }

    bool Succeeded(std::size_t& transferred) override {
        if (m_failedAtOnce) return false;
        DWORD count = 0;
        const BOOL ok = GetOverlappedResult(m_file, &m_overlapped, &count, FALSE);
        transferred = count;
        return ok != FALSE;
    }

private:
    // A call that fails at once with anything but "pending" has completed, failed.
    void Issued(BOOL result) { m_failedAtOnce = !result && ::GetLastError() != ERROR_IO_PENDING; }

    HANDLE m_file;
    HANDLE m_event;
    OVERLAPPED m_overlapped{};
    bool m_failedAtOnce = false;
};

// The operation object for one report I/O on `handle`, its event made; null when
// the event (or the object) cannot be had, in which case no I/O happens.
std::unique_ptr<OverlappedIo> PrepareIo(Handle handle) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, "");
    if (event == nullptr) return nullptr;
    std::unique_ptr<OverlappedIo> io(new (std::nothrow) OverlappedIo(ToHandle(handle), event));
    if (!io) CloseHandle(event);
    return io;
}

}  // namespace

bool RecordedDevice(const std::string& path, std::string& device, std::string* port) {
    // The device's record, and what the system records about it and its parents.
    bool recorded = false;
    device.clear();
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA node;
        recorded = OpenDevice(set, WindowsPathInstanceId(path), node);
        if (recorded) {
            // The device node of the physical device first: readers behind a hub
            // that is built into the computer share its container, and would be
            // taken for one. The container where the system names no such node.
            const std::string physical = PhysicalDeviceId(node.DevInst);
            device = physical.empty() ? ContainerOf(set, node) : physical;
            if (port != nullptr && !physical.empty()) *port = LocationOf(set, physical);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    if (device.empty()) device = WindowsPathDevice(path);
    return recorded;
}

std::string HidInterfacePath(const std::string& path) {
    const std::size_t classStart = path.rfind("#{");
    if (classStart == std::string::npos) return path;
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    return path.substr(0, classStart + 1) + GuidText(hidClass);
}

InterfaceList Platform::OpenInterfaceList() {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    HDEVINFO set = SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    Listing* listing = new (std::nothrow) Listing{set, hidClass, {}};
    if (listing == nullptr) {
        SetupDiDestroyDeviceInfoList(set);
        return nullptr;
    }
    listing->current.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    return listing;
}

bool Platform::EnumInterface(InterfaceList list, std::uint32_t index) {
    Listing& listing = AsListing(list);
    return SetupDiEnumDeviceInterfaces(listing.set, nullptr, &listing.hidClass, index, &listing.current) != FALSE;
}

bool Platform::GetInterfacePath(InterfaceList list, std::uint32_t, std::string& path) {
    Listing& listing = AsListing(list);
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(listing.set, &listing.current, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[required]);
    if (!buffer) return false;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);  // the fixed part only
    if (!SetupDiGetDeviceInterfaceDetailA(listing.set, &listing.current, detail, required, nullptr, nullptr))
        return false;
    path = detail->DevicePath;
    return true;
}

void Platform::CloseInterfaceList(InterfaceList list) {
    Listing* listing = static_cast<Listing*>(list);
    SetupDiDestroyDeviceInfoList(listing->set);
    delete listing;
}

bool Platform::GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) {
    // A HID interface path names its device's hardware ids, as in
    // \\?\hid#vid_1d57&pid_ac08#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}.
    const std::string lower = Lower(path);
    const std::size_t vid = lower.find("vid_");
    const std::size_t pid = lower.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos) return false;
    unsigned long vendor = 0, product = 0;
    char* end = nullptr;
    vendor = std::strtoul(lower.c_str() + vid + 4, &end, 16);
    if (end != lower.c_str() + vid + 8) return false;
    product = std::strtoul(lower.c_str() + pid + 4, &end, 16);
    if (end != lower.c_str() + pid + 8) return false;
    vendorId = static_cast<std::uint16_t>(vendor);
    productId = static_cast<std::uint16_t>(product);
    return true;
}

bool Platform::GetInterfaceDetails(const std::string& path, InterfaceDetails& details) {
    details = InterfaceDetails{};
    const bool recorded = RecordedDevice(path, details.device, &details.port);

    // Its serial number and capabilities, which a query-only open tells.
    const Handle handle = Open(path, OpenMode::QueryOnly);
    if (handle == kInvalidHandle) return recorded;
    wchar_t serial[128] = {};  // a USB string is at most 126 characters
    if (HidD_GetSerialNumberString(ToHandle(handle), serial, sizeof serial - sizeof serial[0]))
        details.serial = Utf8(serial);
    HIDP_CAPS caps{};
    if (Capabilities(ToHandle(handle), caps)) {
        details.keyboard = caps.UsagePage == 0x01 && caps.Usage == 0x06;
        details.reportsKnown = true;
        details.inputLength = caps.InputReportByteLength;
        details.outputLength = caps.OutputReportByteLength;
        details.featureLength = caps.FeatureReportByteLength;
    }
    Close(handle);
    return true;
}

Handle Platform::Open(const std::string& path, OpenMode mode) {
    const bool readWrite = mode == OpenMode::ReadWriteBounded;
    HANDLE file = CreateFileA(path.c_str(), readWrite ? GENERIC_READ | GENERIC_WRITE : 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              readWrite ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    return reinterpret_cast<Handle>(file);
}

void Platform::Close(Handle handle) { CloseHandle(ToHandle(handle)); }

bool Platform::GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(ToHandle(handle), &attributes)) return false;
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

bool Platform::GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) {
    HIDP_CAPS caps{};
    if (!Capabilities(ToHandle(handle), caps)) return false;
    inputLength = caps.InputReportByteLength;
    outputLength = caps.OutputReportByteLength;
    return true;
}

bool Platform::GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) {
    HIDP_CAPS caps{};
    if (!Capabilities(ToHandle(handle), caps)) return false;
    featureLength = caps.FeatureReportByteLength;
    return true;
}

bool Platform::SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) {
    // The call only reads the buffer, though its declaration does not say so.
    return HidD_SetFeature(ToHandle(handle), const_cast<std::uint8_t*>(report), static_cast<ULONG>(length)) != FALSE;
}

bool Platform::GetFeature(Handle handle, std::uint8_t* report, std::size_t length) {
    return HidD_GetFeature(ToHandle(handle), report, static_cast<ULONG>(length)) != FALSE;
}

std::unique_ptr<PendingIo> Platform::StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) {
    std::unique_ptr<OverlappedIo> io = PrepareIo(handle);
    if (io) io->Write(report, length);
    return io;
}

std::unique_ptr<PendingIo> Platform::StartRead(Handle handle, std::uint8_t* report, std::size_t length) {
    std::unique_ptr<OverlappedIo> io = PrepareIo(handle);
    if (io) io->Read(report, length);
    return io;
}

std::unique_ptr<KeyboardInput> Platform::OpenKeyboardInput(const std::string& path) {
    InterfaceDetails details;
    if (!GetInterfaceDetails(path, details)) return nullptr;
    if (!details.reportsKnown) {
        // Gone, or not to be opened even for a query: the open said why.
        if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!details.keyboard) {
        ::SetLastError(ERROR_INVALID_DATA);  // no keyboard to listen to
        return nullptr;
    }
    return OpenRawKeyboard(details.device);
}

std::uint32_t Platform::GetLastError() { return ::GetLastError(); }

void Platform::SetLastError(std::uint32_t code) { ::SetLastError(code); }

void Platform::DebugOutput(const char* text) { OutputDebugStringA(text); }

}  // namespace hid::win32

// The HID platform interface: the only way the reader link reaches devices.
//
// Everything below this line is the platform's business (SETUPAPI/HID.DLL/KERNEL32
// on Windows, sysfs + hidraw on Linux, in-process simulated readers for tests
// and the demo). Everything that decides *what* to open, which reader wins and how
// reports are framed lives in reader_link.cpp and uses only this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hid {

// A platform file handle of an opened HID interface. All bits set means "none".
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Last-error codes the reader link relies on (values as the Windows platform
// defines them; other platforms report the same numbers).
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
// Why an open failed or an interface stopped answering, as far as the reader link
// tells them apart for the user.
inline constexpr std::uint32_t kErrorFileNotFound = 2;         // no such interface (any more)
inline constexpr std::uint32_t kErrorAccessDenied = 5;         // not this user's to open
inline constexpr std::uint32_t kErrorSharingViolation = 32;    // opened exclusively by another program
inline constexpr std::uint32_t kErrorBusy = 170;               // in use
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;  // unplugged
inline constexpr std::uint32_t kErrorTimeout = 1460;           // a report operation ran out of time
inline constexpr std::uint32_t kErrorNotSupported = 50;        // the platform cannot do this
inline constexpr std::uint32_t kErrorInvalidData = 13;         // what the interface declares cannot be used
                                                               // (no keyboard's key report, to listen to)

// The two ways the reader link opens an interface.
enum class OpenMode {
    ReadWriteBounded,  // read and write, report I/O that can be waited on and cancelled
    QueryOnly,         // no data access: attributes and synchronous feature reports
};

// Outcome of waiting for a pending report operation.
enum class WaitResult {
    Completed,  // the operation finished (successfully or not) within the bound
    TimedOut,   // still pending when the bound ran out
    Abandoned,  // the wait object was abandoned
};

// One output-report write or input-report read that has been issued and may still
// be pending. The buffer handed to StartWrite/StartRead must stay alive until the
// operation has completed or Cancel() has returned. Destroying the object releases
// its wait object; it must not be destroyed while the operation is pending.
class PendingIo {
public:
    virtual ~PendingIo() = default;
    // Waits at most `milliseconds` for the operation to finish.
    virtual WaitResult Wait(std::uint32_t milliseconds) = 0;
    // Cancels the operation if it is still pending and returns only when it has ended.
    virtual void Cancel() = 0;
    // After completion: whether the operation succeeded, and how many bytes moved.
    virtual bool Succeeded(std::size_t& transferred) = 0;
};

// An opaque listing of the present HID interfaces, taken at one moment.
using InterfaceList = void*;

// What the system records about an interface, read without opening it for data
// (Linux: sysfs; Windows: the device's properties and a query-only open for its
// capabilities). Texts are empty and numbers 0 when the system does not say.
struct InterfaceDetails {
    std::string device;  // the physical device: equal for the interfaces of one device
    std::string serial;  // the device's serial number
    std::string port;    // Linux: the USB bus-port chain as sysfs names it ("1-1.4"); Windows: the location path
    bool keyboard = false;      // has a keyboard application collection (usage page 1, usage 6)
    bool reportsKnown = false;  // the lengths below were read
    std::uint16_t inputLength = 0, outputLength = 0, featureLength = 0;  // report id byte included
};

// What a keyboard reports at one moment: its modifier bits, as a boot keyboard's
// first byte has them (bit 0 left Control, 1 left Shift, ... 5 right Shift), and
// the usages (usage page 7) of the keys held down, in the order reported.
struct KeyState {
    std::uint8_t modifiers = 0;
    std::vector<std::uint8_t> keys;
    bool operator==(const KeyState&) const = default;
};

// The keys typed on one keyboard interface, as they change, from its opening on.
// It only listens: what the keyboard types still reaches the system as before.
// Platform::WaitForKeys waits on many of them at once.
class KeyboardInput {
public:
    virtual ~KeyboardInput() = default;
    // Appends to `states`, in order, every state that has come since the last call,
    // without waiting; a keyboard that sends reports faster than they are taken
    // hands over a bounded number a call. False when the keyboard can no longer be
    // read, and the last-error code says why (kErrorDeviceNotConnected when it is
    // gone); the states that came before that are appended all the same.
    virtual bool Take(std::vector<KeyState>& states) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // --- Listing -------------------------------------------------------------
    // Takes a snapshot of the present HID interfaces; nullptr when it cannot be had.
    virtual InterfaceList OpenInterfaceList() = 0;
    // Whether an interface exists at `index` of the listing. On failure the
    // last-error code says why: kErrorNoMoreItems past the last one, anything else
    // for a broken enumeration.
    virtual bool EnumInterface(InterfaceList list, std::uint32_t index) = 0;
    // The device path of the interface that EnumInterface last reported for this
    // listing (the detail record); false when it cannot be read.
    virtual bool GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) = 0;
    virtual void CloseInterfaceList(InterfaceList list) = 0;
    // The vendor and product id of the interface at `path` as the system records
    // them, without opening it: what tells a reader that may not be opened from a
    // foreign device. False when the system does not say.
    virtual bool GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    // The details of the interface at `path`, each as far as the system says; false
    // (and the last-error code says why) when the interface is not there.
    virtual bool GetInterfaceDetails(const std::string& path, InterfaceDetails& details) = 0;
    // Whether `name`, a path as a user gave it, names the interface listed at `path`
    // though it is another text: a link to the same node (Linux: the device numbers
    // of the two nodes, each looked at without opening it). By default no other
    // text names an interface.
    virtual bool NamesInterfaceNode(const std::string& path, const std::string& name) {
        (void)path;
        (void)name;
        return false;
    }

    // --- Handles -------------------------------------------------------------
    virtual Handle Open(const std::string& path, OpenMode mode) = 0;  // kInvalidHandle on failure
    virtual void Close(Handle handle) = 0;
    virtual bool GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    // Input and output report lengths in bytes, report id byte included.
    virtual bool GetReportLengths(Handle handle, std::uint16_t& inputLength,
                                  std::uint16_t& outputLength) = 0;
    // The feature report length in bytes, report id byte included; 0 when the
    // interface declares no feature report.
    virtual bool GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) = 0;

    // --- Feature reports (synchronous; byte 0 is the report id) --------------
    virtual bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) = 0;
    virtual bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) = 0;

    // --- Output and input reports (bounded) ----------------------------------
    // Issues the operation; nullptr (and no I/O) when its wait object cannot be made.
    virtual std::unique_ptr<PendingIo> StartWrite(Handle handle, const std::uint8_t* report,
                                                  std::size_t length) = 0;
    virtual std::unique_ptr<PendingIo> StartRead(Handle handle, std::uint8_t* report,
                                                 std::size_t length) = 0;

    // --- Keyboard input ------------------------------------------------------
    // Starts listening to the keyboard interface at `path`; nullptr (and the
    // last-error code says why) when it cannot be listened to.
    virtual std::unique_ptr<KeyboardInput> OpenKeyboardInput(const std::string& path) = 0;
    // Waits at most `milliseconds` until any of `inputs`, each opened by this
    // platform, has states to take or can no longer be read; at once when one
    // already has. A signal may end the wait sooner.
    virtual void WaitForKeys(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds) = 0;

    // --- Thread state and diagnostics ----------------------------------------
    virtual std::uint32_t GetLastError() = 0;
    virtual void SetLastError(std::uint32_t code) = 0;
    virtual void DebugOutput(const char* text) = 0;
    // Whether DebugOutput is seen at all: false lets a caller skip formatting a trace.
    virtual bool DebugOutputWanted() { return true; }
};

// A platform that hands every call on to another one: the base of a platform that
// adds something to a few of the calls and passes the rest through.
class ForwardingPlatform : public Platform {
public:
    explicit ForwardingPlatform(Platform& inner) : m_inner(inner) {}

    InterfaceList OpenInterfaceList() override { return m_inner.OpenInterfaceList(); }
    bool EnumInterface(InterfaceList list, std::uint32_t index) override { return m_inner.EnumInterface(list, index); }
    bool GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) override {
        return m_inner.GetInterfacePath(list, index, path);
    }
    void CloseInterfaceList(InterfaceList list) override { m_inner.CloseInterfaceList(list); }
    bool GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) override {
        return m_inner.GetPathIds(path, vendorId, productId);
    }
    bool GetInterfaceDetails(const std::string& path, InterfaceDetails& details) override {
        return m_inner.GetInterfaceDetails(path, details);
    }
    bool NamesInterfaceNode(const std::string& path, const std::string& name) override {
        return m_inner.NamesInterfaceNode(path, name);
    }
    Handle Open(const std::string& path, OpenMode mode) override { return m_inner.Open(path, mode); }
    void Close(Handle handle) override { m_inner.Close(handle); }
    bool GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) override {
        return m_inner.GetIds(handle, vendorId, productId);
    }
    bool GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override {
        return m_inner.GetReportLengths(handle, inputLength, outputLength);
    }
    bool GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) override {
        return m_inner.GetFeatureReportLength(handle, featureLength);
    }
    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override {
        return m_inner.SetFeature(handle, report, length);
    }
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override {
        return m_inner.GetFeature(handle, report, length);
    }
    std::unique_ptr<PendingIo> StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) override {
        return m_inner.StartWrite(handle, report, length);
    }
    std::unique_ptr<PendingIo> StartRead(Handle handle, std::uint8_t* report, std::size_t length) override {
        return m_inner.StartRead(handle, report, length);
    }
    std::unique_ptr<KeyboardInput> OpenKeyboardInput(const std::string& path) override {
        return m_inner.OpenKeyboardInput(path);
    }
    void WaitForKeys(std::span<KeyboardInput* const> inputs, std::uint32_t milliseconds) override {
        m_inner.WaitForKeys(inputs, milliseconds);
    }
    std::uint32_t GetLastError() override { return m_inner.GetLastError(); }
    void SetLastError(std::uint32_t code) override { m_inner.SetLastError(code); }
    void DebugOutput(const char* text) override { m_inner.DebugOutput(text); }
    bool DebugOutputWanted() override { return m_inner.DebugOutputWanted(); }

private:
    Platform& m_inner;
};

// The platform the reader link uses. Each program installs its own at start;
// tests install a simulated one.
Platform& ActivePlatform();
void SetActivePlatform(Platform* platform);

// Makes `platform` the active one for a scope, and the one active before it
// active again however the scope is left (a return, an exception).
class ScopedActivePlatform {
public:
    explicit ScopedActivePlatform(Platform& platform) : m_before(ActivePlatform()) { SetActivePlatform(&platform); }
    ~ScopedActivePlatform() { SetActivePlatform(&m_before); }
    ScopedActivePlatform(const ScopedActivePlatform&) = delete;
    ScopedActivePlatform& operator=(const ScopedActivePlatform&) = delete;

private:
    Platform& m_before;
};

}  // namespace hid

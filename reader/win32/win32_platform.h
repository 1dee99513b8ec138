// The HID platform of the Windows program: the device set-up interface (SETUPAPI)
// lists the HID interfaces, HID.DLL reads ids, report lengths and feature reports,
// and KERNEL32 opens the paths and runs the bounded report I/O. ANSI functions
// throughout, but for the device properties, which have only wide ones.
//
// An interface's details (GetInterfaceDetails), from the record of the HID device
// whose instance id the path names (WindowsPathInstanceId):
//   device   the instance id of the device node above the HID device (past a
//            composite device's function, "&MI_xx", to the device itself); else
//            the container the system groups the device's functions in, unless it
//            is the computer's own; else what the path names (WindowsPathDevice).
//            Not the container first: the devices behind a hub built into the
//            computer share the hub's container, and two readers there would be
//            one. Wine records neither.
//   port     the first location path of that device node.
//   serial, keyboard and report lengths: a query-only open (HID.DLL), a keyboard
//            being a top-level collection of usage page 1, usage 6.
//
// A reader's keyboard is listened to through Raw Input (win32_raw_keyboard.h): the
// keys of every keyboard, each attributed to the device (as above) of the keyboard
// that typed it, so that a listener hears only its own reader's keys.
#pragma once

#include "reader/hid_platform.h"

namespace hid::win32 {

// The device that the details of the HID interface at `path` name (see above), and
// its port when `port` is given; true when the system has a record of it.
bool RecordedDevice(const std::string& path, std::string& device, std::string* port);

// The path of the HID interface of the device whose interface of another class
// (a keyboard's, as Raw Input names it) `path` is.
std::string HidInterfacePath(const std::string& path);

class Platform final : public hid::Platform {
public:
    InterfaceList OpenInterfaceList() override;
    bool EnumInterface(InterfaceList list, std::uint32_t index) override;
    bool GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) override;
    void CloseInterfaceList(InterfaceList list) override;
    bool GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool GetInterfaceDetails(const std::string& path, InterfaceDetails& details) override;

    Handle Open(const std::string& path, OpenMode mode) override;
    void Close(Handle handle) override;
    bool GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) override;
    bool GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override;
    bool GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) override;

    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;

    std::unique_ptr<PendingIo> StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) override;
    std::unique_ptr<PendingIo> StartRead(Handle handle, std::uint8_t* report, std::size_t length) override;

    std::unique_ptr<KeyboardInput> OpenKeyboardInput(const std::string& path) override;

    std::uint32_t GetLastError() override;
    void SetLastError(std::uint32_t code) override;
    void DebugOutput(const char* text) override;
};

}  // namespace hid::win32

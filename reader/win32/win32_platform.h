// The HID platform of the Windows program: the device set-up interface (SETUPAPI)
// lists the HID interfaces, HID.DLL reads ids, report lengths and feature reports,
// and KERNEL32 opens the paths and runs the bounded report I/O. ANSI functions
// throughout.
#pragma once

#include "reader/hid_platform.h"

namespace hid::win32 {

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

    bool SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) override;
    bool GetFeature(Handle handle, std::uint8_t* report, std::size_t length) override;

    std::unique_ptr<PendingIo> StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) override;
    std::unique_ptr<PendingIo> StartRead(Handle handle, std::uint8_t* report, std::size_t length) override;

    std::uint32_t GetLastError() override;
    void SetLastError(std::uint32_t code) override;
    void DebugOutput(const char* text) override;
};

}  // namespace hid::win32

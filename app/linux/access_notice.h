// The Linux program's word to the user about a supported reader that is attached
// but that the user may not open: the form alone could only say that no reader was
// found, so the program names the device node, the reader and the udev rule that
// grants access, as soon as the search for a reader has met it: in a message box
// owned by the form, for a user who started the program from the desktop, and on
// stderr.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "reader/linux/linux_platform.h"

namespace desktop {

// The udev rule file of this build.
struct UdevRule {
    std::string path;
    bool installed = false;  // in the directory udev reads, rather than in the sources
};

// The installed rule when there is one, else the one in the sources.
UdevRule FindUdevRule();

// The notice for those of `denied` that are supported readers; empty when none is.
std::string AccessNotice(const std::vector<hid::DeniedInterface>& denied, const UdevRule& rule);

// Shows `notice` in a message box owned by the program's main window and writes it
// to stderr, each paragraph headed by the program's name.
void TellAccessNotice(const std::string& notice);

// A HID platform that tells the access notice after each listing of the
// interfaces, once for each node that `denied` names.
class NoticingPlatform final : public hid::Platform {
public:
    using DeniedSource = std::function<std::vector<hid::DeniedInterface>()>;

    explicit NoticingPlatform(hid::LinuxPlatform& platform)
        : NoticingPlatform(platform, [&platform] { return platform.DeniedInterfaces(); }) {}
    NoticingPlatform(hid::Platform& platform, DeniedSource denied)
        : m_platform(platform), m_denied(std::move(denied)) {}

    hid::InterfaceList OpenInterfaceList() override { return m_platform.OpenInterfaceList(); }
    bool EnumInterface(hid::InterfaceList list, std::uint32_t index) override {
        return m_platform.EnumInterface(list, index);
    }
    bool GetInterfacePath(hid::InterfaceList list, std::uint32_t index, std::string& path) override {
        return m_platform.GetInterfacePath(list, index, path);
    }
    void CloseInterfaceList(hid::InterfaceList list) override;

    hid::Handle Open(const std::string& path, hid::OpenMode mode) override { return m_platform.Open(path, mode); }
    void Close(hid::Handle handle) override { m_platform.Close(handle); }
    bool GetIds(hid::Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) override {
        return m_platform.GetIds(handle, vendorId, productId);
    }
    bool GetReportLengths(hid::Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override {
        return m_platform.GetReportLengths(handle, inputLength, outputLength);
    }
    bool SetFeature(hid::Handle handle, const std::uint8_t* report, std::size_t length) override {
        return m_platform.SetFeature(handle, report, length);
    }
    bool GetFeature(hid::Handle handle, std::uint8_t* report, std::size_t length) override {
        return m_platform.GetFeature(handle, report, length);
    }
    std::unique_ptr<hid::PendingIo> StartWrite(hid::Handle handle, const std::uint8_t* report,
                                               std::size_t length) override {
        return m_platform.StartWrite(handle, report, length);
    }
    std::unique_ptr<hid::PendingIo> StartRead(hid::Handle handle, std::uint8_t* report, std::size_t length) override {
        return m_platform.StartRead(handle, report, length);
    }
    std::uint32_t GetLastError() override { return m_platform.GetLastError(); }
    void SetLastError(std::uint32_t code) override { m_platform.SetLastError(code); }
    void DebugOutput(const char* text) override { m_platform.DebugOutput(text); }

private:
    hid::Platform& m_platform;
    DeniedSource m_denied;
    std::set<std::string> m_told;  // the nodes already named
};

}  // namespace desktop

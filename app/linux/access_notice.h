// The Linux programs' word to the user about a supported reader that is attached
// but that the user may not open: it names the device node, the reader and the udev
// rule that grants access, and the commands that apply it. The form would only say
// that no reader was found, so it tells the notice as soon as the search for a
// reader has met such a reader.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "reader/linux/linux_platform.h"

namespace desktop {

// The notice for those of `denied` that are supported readers, as plain text;
// empty when none is. `rulePath` names the udev rule file: one where udev reads
// rules is to be applied, any other to be installed first; a relative path is one
// in the program's source tree.
std::string AccessNoticeText(const std::vector<hid::DeniedInterface>& denied, const std::string& rulePath);

// The same notice for a terminal: each paragraph opened by `program`.
std::string AccessNotice(const std::vector<hid::DeniedInterface>& denied, const std::string& rulePath,
                         const std::string& program = "usb-reader-tool");

// The udev rule file of this build: the installed one, else the one in the source
// tree, relative to its top folder (a program run from its build tree carries no
// path of the machine it was built on).
std::string UdevRulePath();

// A HID platform that, after each listing of the interfaces, tells `tell` of the
// nodes that `denied` names and that it has not told of before.
class NoticingPlatform final : public hid::ForwardingPlatform {
public:
    using DeniedSource = std::function<std::vector<hid::DeniedInterface>()>;
    using Teller = std::function<void(const std::vector<hid::DeniedInterface>& untold)>;

    NoticingPlatform(hid::Platform& platform, DeniedSource denied, Teller tell)
        : ForwardingPlatform(platform), m_denied(std::move(denied)), m_tell(std::move(tell)) {}
    // The kernel's hidraw nodes, which the Linux platform found denied.
    NoticingPlatform(hid::LinuxPlatform& platform, Teller tell)
        : NoticingPlatform(platform, [&platform] { return platform.DeniedInterfaces(); }, std::move(tell)) {}

    void CloseInterfaceList(hid::InterfaceList list) override;

private:
    DeniedSource m_denied;
    Teller m_tell;
    std::set<std::string> m_told;  // the nodes already told of
};

}  // namespace desktop

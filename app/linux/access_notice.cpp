#include "app/linux/access_notice.h"

#include <cstdio>
#include <filesystem>

#include "reader/reader_link.h"

namespace desktop {
namespace {

bool IsSupported(const hid::DeniedInterface& node) {
    for (int row = 0; row < kSupportedReaderCount; ++row)
        if (g_supportedReaders.vendorId[row] == node.vendorId && g_supportedReaders.productId[row] == node.productId)
            return true;
    return false;
}

}  // namespace

std::string AccessNotice(const std::vector<hid::DeniedInterface>& denied, const std::string& rulePath,
                         const std::string& program) {
    std::string notice;
    for (const hid::DeniedInterface& node : denied) {
        if (!IsSupported(node)) continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: the card reader at %s (USB %04x:%04x) is attached, but this user may not open it.\n",
                      program.c_str(), node.path.c_str(), node.vendorId, node.productId);
        notice += line;
    }
    if (notice.empty()) return notice;
    notice += program + ": the udev rule " + rulePath +
              " gives the user at the computer access to the supported readers. Install it, then plug the reader "
              "in again:\n"
              "    sudo install -m 644 " + rulePath + " /etc/udev/rules.d/\n"
              "    sudo udevadm control --reload-rules\n";
    return notice;
}

std::string UdevRulePath() {
    for (const char* path : {USBRT_UDEV_RULE_INSTALLED, USBRT_UDEV_RULE_SOURCE}) {
        std::error_code error;
        if (std::filesystem::exists(path, error)) return path;
    }
    return std::filesystem::path(USBRT_UDEV_RULE_INSTALLED).filename();
}

void NoticingPlatform::CloseInterfaceList(hid::InterfaceList list) {
    m_platform.CloseInterfaceList(list);
    std::vector<hid::DeniedInterface> untold;
    for (hid::DeniedInterface& node : m_platform.DeniedInterfaces())
        if (m_told.insert(node.path).second) untold.push_back(std::move(node));
    const std::string notice = AccessNotice(untold, UdevRulePath());
    if (!notice.empty()) std::fputs(notice.c_str(), stderr);
}

}  // namespace desktop

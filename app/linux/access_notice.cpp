#include "app/linux/access_notice.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "afx/afx.h"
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

UdevRule FindUdevRule() {
    std::error_code error;
    if (std::filesystem::exists(USBRT_UDEV_RULE_INSTALLED, error)) return {USBRT_UDEV_RULE_INSTALLED, true};
    return {USBRT_UDEV_RULE_SOURCE, false};
}

std::string AccessNotice(const std::vector<hid::DeniedInterface>& denied, const UdevRule& rule) {
    std::string notice;
    for (const hid::DeniedInterface& node : denied) {
        if (!IsSupported(node)) continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "The card reader at %s (USB %04x:%04x) is attached, but this user may not open it.\n",
                      node.path.c_str(), node.vendorId, node.productId);
        notice += line;
    }
    if (notice.empty()) return notice;
    notice += "The udev rule " + rule.path +
              " gives the user logged in at this computer access to the supported readers. ";
    if (rule.installed) {
        notice += "Have udev apply it:\n";
    } else {
        notice += "Install it and have udev apply it:\n"
                  "    sudo install -m 644 " + rule.path + " /etc/udev/rules.d/\n";
    }
    notice += "    sudo udevadm control --reload-rules\n"
              "    sudo udevadm trigger --subsystem-match=hidraw\n"
              "The access goes to a user logged in at the computer itself, not over a remote login. If the reader "
              "still may not be opened, plug it in again; a new login may be needed.\n";
    return notice;
}

void TellAccessNotice(const std::string& notice) {
    std::istringstream lines(notice);
    for (std::string line; std::getline(lines, line);)
        std::fprintf(stderr, "%s%s\n", line.starts_with(' ') ? "" : "usb-reader-tool: ", line.c_str());
    // The message box rests on the form, which exists while the search runs.
    const CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->GetSafeHwnd() != nullptr)
        app->m_pMainWnd->MessageBox(notice.c_str(), "USB Reader Tool", MB_OK | MB_ICONEXCLAMATION);
}

void NoticingPlatform::CloseInterfaceList(hid::InterfaceList list) {
    m_platform.CloseInterfaceList(list);
    std::vector<hid::DeniedInterface> untold;
    for (hid::DeniedInterface& node : m_denied())
        if (m_told.insert(node.path).second) untold.push_back(std::move(node));
    const std::string notice = AccessNotice(untold, FindUdevRule());
    if (!notice.empty()) TellAccessNotice(notice);
}

}  // namespace desktop

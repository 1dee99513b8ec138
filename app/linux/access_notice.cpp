/*
 * Words the advice about supported readers that this user may not open, and decides when it is
 * given. AccessNoticeText builds the text from the denied nodes and the rule's path, and
 * AccessNotice reshapes it for a terminal. NoticingPlatform waits for an interface list to be
 * closed, asks its source for the denied nodes, and passes on those whose path is new to it.
 */
#include "app/linux/access_notice.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "reader/reader_link.h"

namespace desktop {
namespace {

// Whether udev reads the rule file where it is.
bool InRulesDirectory(const std::string& rulePath) {
    // The folder is compared as text and must match exactly: a rule in a subfolder of
    // /etc/udev/rules.d does not count.
    const std::string directory = std::filesystem::path(rulePath).parent_path();
    for (const char* read : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"})
        if (directory == read) return true;
    return false;
}

}  // namespace

std::string AccessNoticeText(const std::vector<hid::DeniedInterface>& denied, const std::string& rulePath) {
    std::string notice;
    for (const hid::DeniedInterface& node : denied) {
        if (SupportedReaderKind(node.vendorId, node.productId) == READER_NONE) continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "The card reader at %s (USB %04x:%04x) is attached, but this user may not open it.\n",
                      node.path.c_str(), node.vendorId, node.productId);
        notice += line;
    }
    // Denied nodes that are not supported readers add no line, so with only such nodes the advice
    // on the rule is left out too.
    if (notice.empty()) return notice;
    // The rule's file name on a line of its own, so that no box breaks it.
    const bool inSources = std::filesystem::path(rulePath).is_relative();
    notice += std::string("This udev rule") + (inSources ? ", in the program's source tree," : "") +
              " gives the user logged in at this computer access to the supported readers:\n"
              "    " + rulePath + "\n";
    if (InRulesDirectory(rulePath)) {
        notice += "Have udev apply it to the readers attached now:\n";
    } else if (inSources) {
        notice += "Install it from the top folder of the source tree and have udev apply it to the readers "
                  "attached now:\n"
                  "    sudo install -m 644 " + rulePath + " /etc/udev/rules.d/\n";
    } else {
        notice += "Install it and have udev apply it to the readers attached now:\n"
                  "    sudo install -m 644 " + rulePath + " /etc/udev/rules.d/\n";
    }
    // These steps end all three cases. The reload comes first, because the trigger replays device
    // events against the rules udev has loaded by then.
    notice += "    sudo udevadm control --reload-rules\n"
              "    sudo udevadm trigger --subsystem-match=hidraw\n"
              "The rule grants access through \"uaccess\", to the user logged in at the computer's own seat, not "
              "over ssh; a new login may be needed, and if the reader still may not be opened, plug it in again. "
              "Over ssh, or for a service, give the nodes to a group of that user in a local copy of the rule "
              "instead.\n";
    return notice;
}

std::string AccessNotice(const std::vector<hid::DeniedInterface>& denied, const std::string& rulePath,
                         const std::string& program) {
    // Indented lines hold the rule's path or a command and stay bare, so that they can be copied;
    // the others get the program's name. An empty text has no lines and gives an empty notice.
    std::istringstream lines(AccessNoticeText(denied, rulePath));
    std::string notice;
    for (std::string line; std::getline(lines, line);)
        notice += (line.starts_with(' ') ? "" : program + ": ") + line + "\n";
    return notice;
}

std::string UdevRulePath() {
    std::error_code error;
    // With an error_code the check does not throw; a path that cannot be examined counts as
    // absent.
    if (std::filesystem::exists(USBRT_UDEV_RULE_INSTALLED, error)) return USBRT_UDEV_RULE_INSTALLED;
    return USBRT_UDEV_RULE_IN_SOURCES;
}

void NoticingPlatform::CloseInterfaceList(hid::InterfaceList list) {
    // The list is closed first, because telling may block: TellOnTheForm opens a message box.
    ForwardingPlatform::CloseInterfaceList(list);
    std::vector<hid::DeniedInterface> untold;
    for (hid::DeniedInterface& node : m_denied())
        if (m_told.insert(node.path).second) untold.push_back(std::move(node));
    if (!untold.empty()) m_tell(untold);
}

}  // namespace desktop

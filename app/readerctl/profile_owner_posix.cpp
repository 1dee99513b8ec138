// The protection of a new profile on a POSIX system: mode 0600, given at its
// creation, and the owner and group of the profile it replaces.
#include <sys/stat.h>
#include <unistd.h>

#include "app/readerctl/profile_owner.h"

namespace readerctl {

bool ProtectProfile(int fd, const std::filesystem::path&, const std::filesystem::path& target,
                    std::string& reason) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) != 0) return true;  // a new profile: this user's
    if (existing.st_uid == geteuid() && existing.st_gid == getegid()) return true;
    if (fchown(fd, existing.st_uid, existing.st_gid) == 0) return true;
    // The owner kept, and the group this user's own: no one else may read it.
    if (existing.st_uid == geteuid()) return true;
    reason = "it belongs to user " + std::to_string(existing.st_uid) +
             ", and this user cannot give the new file that owner; the profile is left as it was";
    return false;
}

}  // namespace readerctl

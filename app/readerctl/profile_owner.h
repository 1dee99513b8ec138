// Who may read a profile that readerctl writes: the new file, written beside the
// profile and then put in its place, is made its owner's alone before it is.
#pragma once

#include <filesystem>
#include <string>

namespace readerctl {

// Gives the new file `temporary`, open at `fd`, the protection of a profile before
// it replaces `target`: readable and writable by its owner alone, and the owner of
// a `target` already there (a user's profile rewritten under sudo stays theirs).
// False, with the reason, when that cannot be done; the profile is then not replaced.
bool ProtectProfile(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
                    std::string& reason);

}  // namespace readerctl

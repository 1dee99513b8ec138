// The protection of a new profile on Windows: a protected access list of one entry,
// full access for the user running readerctl, so that the file inherits nothing
// from its folder and no other user may read it (the key is a secret). The owner
// of a new file is already that user.
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

#include "app/readerctl/profile_owner.h"

namespace readerctl {

bool ProtectProfile(int, const std::filesystem::path& temporary, const std::filesystem::path&,
                    std::string& reason) {
    const auto failed = [&](const char* what, DWORD error) {
        reason = std::string(what) + " (error " + std::to_string(error) + ")";
        return false;
    };
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return failed("the user's identity cannot be read", GetLastError());
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size != 0 ? size : 1);
    const bool read = GetTokenInformation(token, TokenUser, user.data(), size, &size) != FALSE;
    const DWORD tokenError = GetLastError();
    CloseHandle(token);
    if (!read) return failed("the user's identity cannot be read", tokenError);

    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = FILE_ALL_ACCESS;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL list = nullptr;
    if (const DWORD error = SetEntriesInAclW(1, &entry, nullptr, &list); error != ERROR_SUCCESS)
        return failed("its access list cannot be made", error);
    std::wstring path = temporary.wstring();
    const DWORD error = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, list, nullptr);
    LocalFree(list);
    if (error != ERROR_SUCCESS) return failed("it cannot be made readable by this user alone", error);
    return true;
}

}  // namespace readerctl

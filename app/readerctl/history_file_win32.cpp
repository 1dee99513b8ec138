/*
 * Keeps the history on Windows: it picks the folder from the environment, takes a byte-range lock
 * on a file beside the history, appends lines, and moves one file over another. Paths and messages
 * are UTF-8 towards the callers and UTF-16 towards Win32, converted at each call. Appending finds
 * the end of the file and writes there in separate steps, so the caller must already hold the
 * exclusive lock. Failures come back as the system's own words in `problem`.
 */
#include "app/readerctl/history_file.h"

#include <windows.h>

#include "app/readerctl/utf8_path.h"

namespace readerctl {
namespace {

// The system's words for a Win32 error code, in UTF-8.
std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast of a
    // pointer to a pointer and the LocalFree below. Inserts are ignored because a message with
    // placeholders such as %1 would otherwise look for arguments that are not passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (length > 0) {
        // The length is passed explicitly, so the size counts no terminating null and `words`
        // holds the text alone.
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        words.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), words.data(), size, nullptr, nullptr);
    }
    if (text != nullptr) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}

std::wstring Wide(const std::string& path) { return PathFromUtf8(path).wstring(); }

std::string Utf8(const std::wstring& text) {
    const std::u8string u8 = std::filesystem::path(text).u8string();
    return std::string(u8.begin(), u8.end());
}

class FileLock : public HistoryLock {
public:
    explicit FileLock(HANDLE file) : m_file(file) {}
    // Unlocked explicitly before closing: Windows also drops the locks of a closed handle, but not
    // at a guaranteed moment, and a waiting process could be held up.
    ~FileLock() override {
        OVERLAPPED whole{};
        UnlockFileEx(m_file, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(m_file);
    }

private:
    const HANDLE m_file;
};

// Whether the process runs as one of the accounts services run as.
bool ServiceAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // The SID is stored behind the TOKEN_USER that points to it; room for the largest SID spares a
    // first call to ask for the size.
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    if (!known) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return IsWellKnownSid(user, WinLocalSystemSid) || IsWellKnownSid(user, WinLocalServiceSid) ||
           IsWellKnownSid(user, WinNetworkServiceSid);
}

}  // namespace

HistoryPlace HistoryPlaceIn(const HistorySurroundings& surroundings) {
    const char* variable = surroundings.system ? "ProgramData" : "LOCALAPPDATA";
    const std::string folder = surroundings.environment(variable);
    if (folder.empty()) return {{}, std::string("%") + variable + "% is not set"};
    return {folder + "\\USB Reader Tool\\history.jsonl", {}};
}

HistorySurroundings ThisProcess() {
    HistorySurroundings surroundings;
    surroundings.environment = [](const char* name) {
        const std::wstring wideName(name, name + std::char_traits<char>::length(name));
        // This size counts the terminating null, the second call's result does not: for "C:\X"
        // they are 5 and 4, so the resize drops the null.
        const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
        if (size == 0) return std::string();
        std::wstring value(size, L'\0');
        value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
        return Utf8(value);
    };
    surroundings.system = ServiceAccount();
    return surroundings;
}

std::unique_ptr<HistoryLock> HistoryLock::Take(const std::string& path, bool exclusive, std::string& problem) {
    const std::string lock = path + ".lock";
    // Opening never excludes another process; only LockFileEx below does.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(Wide(lock).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A reader of the history may not write beside it: it takes the lock read-only.
    if (file == INVALID_HANDLE_VALUE && !exclusive)
        file = CreateFileW(Wide(lock).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = lock + ": " + Reason(GetLastError());
        return nullptr;
    }
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits its turn. The range may reach past the end
    // of the file, so an empty lock file serves.
    if (!LockFileEx(file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole)) {
        problem = lock + ": " + Reason(GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<FileLock>(file);
}

bool AppendToFile(const std::string& path, const std::string& text, std::string& problem) {
    // At the end, under the history's lock, which every writer holds.
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = Reason(GetLastError());
        return false;
    }
    LARGE_INTEGER before{};
    const bool sized = SetFilePointerEx(file, LARGE_INTEGER{}, &before, FILE_END) != 0;
    char last = '\n';
    DWORD got = 0;
    if (sized && before.QuadPart > 0) {
        OVERLAPPED at{};
        // The 64-bit offset goes in two halves: for a size of 4294967297 the last byte is at
        // 4294967296, giving Offset 0 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(before.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((before.QuadPart - 1) >> 32);
        // Read at its offset, which leaves the file pointer at the end again.
        if (!ReadFile(file, &last, 1, &got, &at) || got != 1) last = '\n';
    }
    // After a cut-off `{"a":1`, the text goes out with a newline before it, so the fragment stays
    // a line of its own. An empty file, or a last byte that cannot be read, gets no extra newline.
    const std::string lines = last == '\n' ? text : "\n" + text;
    DWORD written = 0;
    const bool whole = WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) != 0 &&
                       written == lines.size();
    if (!whole) {
        // The error is taken before the file calls below, which may overwrite it. SetEndOfFile
        // cuts at the file pointer, so that is first moved back to the old size.
        problem = Reason(GetLastError());
        // A part of a line (a full disk) would spoil the next one: it is cut off again.
        if (written > 0 && !(sized && SetFilePointerEx(file, before, nullptr, FILE_BEGIN) && SetEndOfFile(file)))
            problem += "; a part of a line is left";
    }
    CloseHandle(file);
    return whole;
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string& problem) {
    // Without the replace flag, the move would fail whenever `to` already exists.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    problem = Reason(GetLastError());
    return false;
}

}  // namespace readerctl

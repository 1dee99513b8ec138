#include "app/readerctl/history_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace readerctl {
namespace {

class FlockLock : public HistoryLock {
public:
    explicit FlockLock(int fd) : m_fd(fd) {}
    ~FlockLock() override { close(m_fd); }  // which lets the lock go

private:
    const int m_fd;
};

}  // namespace

HistoryPlace HistoryPlaceIn(const HistorySurroundings& surroundings) {
    const auto& env = surroundings.environment;
    // A service's state folder (systemd's StateDirectory=; the first, when it names several).
    const std::string state = env("STATE_DIRECTORY");
    if (!state.empty()) return {state.substr(0, state.find(':')) + "/history.jsonl", {}};
    if (surroundings.system) return {"/var/lib/readerctl/history.jsonl", {}};
    // The XDG base directories take only absolute paths.
    const std::string xdg = env("XDG_STATE_HOME");
    if (!xdg.empty() && xdg.front() == '/') return {xdg + "/readerctl/history.jsonl", {}};
    const std::string home = env("HOME");
    if (!home.empty()) return {home + "/.local/state/readerctl/history.jsonl", {}};
    return {{}, "this user has no home folder (HOME is not set) and XDG_STATE_HOME names none"};
}

HistorySurroundings ThisProcess() {
    HistorySurroundings surroundings;
    surroundings.environment = [](const char* name) {
        const char* value = std::getenv(name);
        if (value != nullptr || std::strcmp(name, "HOME") != 0) return std::string(value != nullptr ? value : "");
        // A process started without HOME (by a service manager, say): the user's own.
        const passwd* user = getpwuid(geteuid());
        return std::string(user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "");
    };
    surroundings.system = geteuid() == 0;
    return surroundings;
}

std::unique_ptr<HistoryLock> HistoryLock::Take(const std::string& path, bool exclusive, std::string& problem) {
    const std::string lock = path + ".lock";
    // A reader of the history may not write beside it: it takes the lock read-only.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && !exclusive) fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = lock + ": " + std::strerror(errno);
        return nullptr;
    }
    int taken;
    while ((taken = flock(fd, exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        problem = lock + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<FlockLock>(fd);
}

bool AppendToFile(const std::string& path, const std::string& text, std::string& problem) {
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    char last = '\n';
    if (sized && before.st_size > 0 && pread(fd, &last, 1, before.st_size - 1) != 1) last = '\n';
    const std::string lines = last == '\n' ? text : "\n" + text;
    ssize_t written;
    while ((written = write(fd, lines.data(), lines.size())) < 0 && errno == EINTR) {
    }
    const bool all = written == static_cast<ssize_t>(lines.size());
    if (!all) {
        problem = written < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
        // A part of a line (a full disk) would spoil the next one: it is cut off again.
        if (written > 0 && (!sized || ftruncate(fd, before.st_size) != 0)) problem += "; a part of a line is left";
    }
    if (close(fd) != 0 && all) {
        problem = std::strerror(errno);
        return false;
    }
    return all;
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string& problem) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    problem = std::strerror(errno);
    return false;
}

}  // namespace readerctl

// The history's file on this system: where a process keeps it, the lock that
// every readerctl process takes on it, and whole lines appended to it. Side by
// side for Linux (history_file_linux.cpp) and Windows (history_file_win32.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace readerctl {

// Where the history is kept: `path`, or when there is no such place, why (`problem`).
struct HistoryPlace {
    std::string path;
    std::string problem;
};

// The system's values that decide the place: the environment's variables (empty
// when unset), and whether the process runs for the system (Linux: as root;
// Windows: as a service's account) rather than for a user.
struct HistorySurroundings {
    std::function<std::string(const char*)> environment;
    bool system = false;
};

// Where a process in `surroundings` keeps its history.
HistoryPlace HistoryPlaceIn(const HistorySurroundings& surroundings);
// This process's surroundings.
HistorySurroundings ThisProcess();

// A lock on the history at `path` (a file of its own beside it), held until
// destroyed: exclusive to append or rotate, shared to read.
class HistoryLock {
public:
    // Waits for the lock; null, with `problem` said, when it cannot be had.
    static std::unique_ptr<HistoryLock> Take(const std::string& path, bool exclusive, std::string& problem);
    virtual ~HistoryLock() = default;
};

// Appends `text` to the file at `path` in one write, creating the file when
// missing; a last line cut short (a full disk, a machine switched off) is ended
// first, so that it spoils no other. False, with `problem` (the system's reason),
// when it cannot.
bool AppendToFile(const std::string& path, const std::string& text, std::string& problem);
// Moves the file `from` to `to`, replacing any file there.
bool MoveFileOver(const std::string& from, const std::string& to, std::string& problem);

}  // namespace readerctl

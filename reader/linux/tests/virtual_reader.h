// A virtual reader for scenarios on the kernel's HID stack: a running uhid-reader
// (found through PATH, or at $UHID_READER) and the events it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// How long a scenario waits for something that should happen: generous, since a
// guest under software emulation on a busy machine can be slow to pass a report
// on; only a failing run waits this long.
constexpr int kPatienceMs = 30000;

// In a child process: runs the program that the environment variable `variable`
// names, else `name` found through PATH, with `args`; never returns.
[[noreturn]] inline void ExecTool(const char* variable, const char* name, const Args& args) {
    const char* tool = std::getenv(variable);
    std::vector<char*> argv{const_cast<char*>(tool != nullptr ? tool : name)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// A running uhid-reader: a present device until Unplug() or destruction.
class VirtualReader {
public:
    explicit VirtualReader(const Args& args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ < 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            return;
        }
        if (pid_ == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            ExecTool("UHID_READER", "uhid-reader", args);
        }
        close(pipeFds[1]);
        out_ = pipeFds[0];
        const std::string ready = NextLine(kPatienceMs);
        if (ready.rfind("ready ", 0) == 0) node_ = ready.substr(6);
    }
    ~VirtualReader() { Unplug(); }
    VirtualReader(const VirtualReader&) = delete;
    VirtualReader& operator=(const VirtualReader&) = delete;

    // The device's hidraw node; empty when it could not be made.
    const std::string& node() const { return node_; }

    // The next event line the reader printed, waiting at most `ms`; empty if none.
    std::string NextLine(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return {};
            char chunk[512];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The lines printed so far, the last of them followed by `quietMs` of silence.
    Lines Drain(int quietMs = 300) {
        Lines lines;
        for (std::string line = NextLine(quietMs); !line.empty(); line = NextLine(quietMs)) lines.push_back(line);
        return lines;
    }

    // The next `count` lines, each waited for patiently, then any that follow
    // within `quietMs`: what a test that expects `count` events compares.
    Lines Receive(std::size_t count, int quietMs = 300) {
        Lines lines;
        while (lines.size() < count) {
            std::string line = NextLine(kPatienceMs);
            if (line.empty()) return lines;
            lines.push_back(std::move(line));
        }
        for (std::string& line : Drain(quietMs)) lines.push_back(std::move(line));
        return lines;
    }

    // Ends the process, which destroys the device, and waits for its node to go.
    void Unplug() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (!node_.empty() && access(node_.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string node_;
};

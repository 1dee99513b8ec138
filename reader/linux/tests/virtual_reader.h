// A virtual reader for scenarios on the kernel's HID stack: a running uhid-reader
// (found through PATH, or at $UHID_READER) and the events it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// A running uhid-reader: a present reader until Unplug() or destruction. A reader
// of two interfaces (--shape) is present once both are.
class VirtualReader {
public:
    explicit VirtualReader(const Args& args) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        // Its commands go over a socket: a write to a reader that has ended fails
        // rather than raising SIGPIPE.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[1], STDIN_FILENO);
            ExecTool("UHID_READER", "uhid-reader", args);
        }
        close(out[1]);
        close(in[1]);
        if (pid_ < 0) {
            close(out[0]);
            close(in[0]);
            return;
        }
        out_ = out[0];
        commands_ = in[0];
        // The keyboard's node comes just before the reader's ready line. A reader
        // whose second interface comes late (--later) may receive reports through
        // its first one before: they are kept for NextLine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        std::string early;
        for (std::string line = NextLine(kPatienceMs); !line.empty(); line = NextLine(MsUntil(deadline))) {
            if (line.rfind("ready-keyboard ", 0) == 0) {
                keyboardNode_ = line.substr(15);
            } else if (line.rfind("ready ", 0) == 0) {
                node_ = line.substr(6);
                break;
            } else {
                early += line + '\n';
            }
        }
        buffer_.insert(0, early);
    }
    ~VirtualReader() { Unplug(); }
    VirtualReader(const VirtualReader&) = delete;
    VirtualReader& operator=(const VirtualReader&) = delete;

    // The process id of the uhid-reader, which names the reader's physical path.
    pid_t pid() const { return pid_; }
    // The hidraw node of the reader's configuration interface; empty when the reader
    // could not be made.
    const std::string& node() const { return node_; }
    // The hidraw node of its keyboard interface: empty for a reader without one, the
    // configuration node for a keyboard that carries the feature report.
    const std::string& keyboardNode() const { return keyboardNode_; }

    // The next event line the reader printed, waiting at most `ms`; empty if none.
    // The lines of a keyboard beside the configuration interface are kept apart
    // (KeyboardLines), so that this is what the configuration interface received.
    std::string NextLine(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.rfind(kKeyboardPrefix, 0) == 0) {
                    keyboardLines_.push_back(line.substr(kKeyboardPrefix.size()));
                    continue;
                }
                return line;
            }
            const int left = MsUntil(deadline);
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || left <= 0 || poll(&p, 1, left) <= 0) return {};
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

    // What the keyboard beside the configuration interface received among the lines
    // read so far, without the prefix that told it apart ("output 00 02"); taken,
    // so that the next call tells only of what came after.
    Lines KeyboardLines() { return std::exchange(keyboardLines_, {}); }

    // The reader's keyboard types `text` (digits, letters, \n for Enter); false when
    // the command could not be handed over.
    bool Type(const std::string& text) {
        std::string command = "type ";
        for (const char c : text) command += c == '\n' ? std::string("\\n") : std::string(1, c);
        command += '\n';
        return commands_ >= 0 &&
               send(commands_, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size());
    }

    // Ends the process, which destroys the reader, and waits for its nodes to go.
    void Unplug() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        for (int* fd : {&out_, &commands_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        for (const std::string* node : {&node_, &keyboardNode_})
            while (!node->empty() && access(node->c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    static constexpr std::string_view kKeyboardPrefix = "keyboard ";

    static int MsUntil(std::chrono::steady_clock::time_point deadline) {
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int commands_ = -1;  // the reader's standard input
    std::string buffer_;
    std::string node_;
    std::string keyboardNode_;
    Lines keyboardLines_;
};

// A program that a scenario runs as a user runs it: a child process whose standard
// output and error go to files of its own, read while it runs and once it has ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reader/linux/tests/virtual_reader.h"

class ChildProgram {
public:
    // Starts `argv` (its first word found through PATH); `inChild` runs in the child
    // just before the program takes its place (to change its user or environment).
    explicit ChildProgram(const Args& argv, const std::function<void()>& inChild = {}) {
        // Emptied before the program starts: what an earlier run left in them must not
        // be taken for this run's output.
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ != 0) {
            close(out);
            close(err);
            return;
        }
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (inChild) inChild();
        std::vector<char*> words;
        for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        execvp(words[0], words.data());
        _exit(127);
    }
    ~ChildProgram() {
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(outPath_.c_str());
        unlink(errPath_.c_str());
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Waits at most `ms` for stderr (or stdout) to hold `text`.
    bool SaysWithin(const std::string& text, int ms) const { return HoldsWithin(errPath_, text, ms); }
    bool PrintsWithin(const std::string& text, int ms) const { return HoldsWithin(outPath_, text, ms); }

    // The exit code, waiting at most `ms` (then -1, and the program is killed).
    int Wait(int ms = 4 * kPatienceMs) {
        if (code_ >= 0 || pid_ <= 0) return code_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        signalled_ = WIFSIGNALED(status);
        return code_;
    }
    // Whether the program that ended was ended by a signal.
    bool Signalled() const { return signalled_; }
    void Send(int signal) { kill(pid_, signal); }

    std::string out() const { return ReadAll(outPath_); }
    std::string err() const { return ReadAll(errPath_); }

private:
    static std::string ReadAll(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static bool HoldsWithin(const std::string& path, const std::string& text, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadAll(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Files of this run alone: several programs may run at once.
    static std::string OutputPath(const char* stream) {
        static std::atomic<int> runs{0};
        return "/tmp/child-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + "." + stream;
    }

    pid_t pid_ = -1;
    int code_ = -1;
    bool signalled_ = false;
    std::string outPath_ = OutputPath("out");
    std::string errPath_ = OutputPath("err");
};

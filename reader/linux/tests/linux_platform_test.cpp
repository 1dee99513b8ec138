// Parts of the Linux HID platform that need no HID device.
#include "reader/linux/linux_platform.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The output of `child` on stderr, run in a forked process whose tracer is this
// one; the child's exit status goes to `status`.
template <typename Child>
std::string StderrOfTracedChild(Child child, int& status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        _exit(child());
    }
    close(pipeFds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    waitpid(pid, &status, 0);
    return output;
}

// Traces reach stderr only while a tracer is attached, also one attached after
// the program has already traced.
TEST(LinuxPlatformDebugOutput, WrittenOnlyWhileTraced) {
    int status = -1;
    const std::string output = StderrOfTracedChild(
        [] {
            hid::LinuxPlatform platform;
            platform.DebugOutput("write fail");
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 2;
            platform.DebugOutput("handle:3,err:0,outlen:33,inlen:9");
            platform.DebugOutput("write success");
            return 0;
        },
        status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "this system does not allow tracing";
    EXPECT_EQ(output, "handle:3,err:0,outlen:33,inlen:9\nwrite success\n");
}

}  // namespace

// Parts of the Linux HID platform that need no HID device.
#include "reader/linux/linux_platform.h"

#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reader/linux/linux_arrivals.h"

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

// A uevent socket whose queue overflows: what survived is thrown away, the loss
// is told once, and the arrivals go on. The socket is a datagram pair here, its
// messages "add NODE", "change" and "overflow" (the ENOBUFS of a full queue).
TEST(UeventArrivals, AnOverflowEmptiesTheSocketIsToldOnceAndTheWatchGoesOn) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto send = [&](const std::string& message) {
        ASSERT_EQ(::send(fds[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    };
    const std::unique_ptr<hid::ArrivalSource> source = hid::UeventArrivals(fds[0], [&](std::string& node) {
        char message[64];
        const ssize_t got = recv(fds[0], message, sizeof message, MSG_DONTWAIT);
        if (got < 0) return hid::Uevent::None;
        const std::string text(message, static_cast<std::size_t>(got));
        if (text == "overflow") return hid::Uevent::Overflowed;
        if (!text.starts_with("add ")) return hid::Uevent::Other;
        node = text.substr(4);
        return hid::Uevent::Added;
    });

    for (const char* message : {"add /dev/hidraw1", "change", "overflow", "add /dev/hidraw2", "change"}) send(message);
    std::vector<std::string> arrived;
    ASSERT_TRUE(source->Wait(10000, arrived));
    EXPECT_EQ(arrived, std::vector<std::string>{"/dev/hidraw1"});
    EXPECT_TRUE(source->TakeLost());
    EXPECT_FALSE(source->TakeLost());
    pollfd queued{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&queued, 1, 0), 0) << "the socket still holds messages";

    send("add /dev/hidraw3");
    arrived.clear();
    ASSERT_TRUE(source->Wait(10000, arrived));
    EXPECT_EQ(arrived, std::vector<std::string>{"/dev/hidraw3"});
    EXPECT_FALSE(source->TakeLost());
    close(fds[0]);
    close(fds[1]);
}

// A udev daemon is known by its control socket in its run folder.
TEST(UdevDaemonRuns, ByTheControlSocketInItsRunFolder) {
    const std::filesystem::path run =
        std::filesystem::temp_directory_path() / ("linux-platform-test-" + std::to_string(getpid()));
    EXPECT_FALSE(hid::UdevDaemonRuns(run.string()));  // no folder
    std::filesystem::create_directories(run);
    EXPECT_FALSE(hid::UdevDaemonRuns(run.string()));  // a folder left behind, with no daemon
    std::ofstream(run / "control").put('\n');
    EXPECT_TRUE(hid::UdevDaemonRuns(run.string()));
    std::filesystem::remove_all(run);
}

}  // namespace

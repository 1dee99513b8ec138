// readerctl.exe as a user starts it from a console: its output and exit codes, on
// wine's own HID devices (none of them a supported reader).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/windows/program_path.h"

namespace {

struct Ran {
    DWORD code;
    std::string out, err;
};

std::string ReadPipe(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    return text;
}

// Runs readerctl.exe (beside this test's build directory) with `arguments`.
Ran RunReaderctl(const std::string& arguments) {
    const std::string program = ProgramPath(USBRT_READERCTL);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string commandLine = "\"" + program + "\" " + arguments;
    PROCESS_INFORMATION process{};
    Ran ran{999, {}, {}};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        ran.out = ReadPipe(outRead);  // a short run: its output fits the pipes
        ran.err = ReadPipe(errRead);
        // Its output has ended; the process itself may take a while to go on a busy machine.
        if (WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &ran.code);
        } else {
            ADD_FAILURE() << "readerctl.exe " << arguments << " did not end";
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return ran;
}

TEST(ReaderctlProgram, VersionAndHelp) {
    const Ran version = RunReaderctl("--version");
    EXPECT_EQ(version.code, 0u);
    EXPECT_EQ(version.out.substr(0, 7), "1.0.3.0");
    for (const char* arguments : {"--help", "list --help", "watch --help"}) {
        const Ran help = RunReaderctl(arguments);
        EXPECT_EQ(help.code, 0u) << arguments;
        EXPECT_NE(help.out.find("4    supported readers attached, but none may be opened"), std::string::npos)
            << arguments << ":\n" << help.out;
    }
}

TEST(ReaderctlProgram, WinesOwnHidDevicesAreNoSupportedReader) {
    const Ran list = RunReaderctl("list");
    EXPECT_EQ(list.code, 3u) << list.err;
    EXPECT_NE(list.out.find("0 supported readers, "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("0 supported readers, 0 other"), std::string::npos) << "wine's own were not listed";

    const Ran json = RunReaderctl("set --all --format 8H --json");
    EXPECT_EQ(json.code, 3u);
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"exitCode\": 3"), std::string::npos) << json.out;
    EXPECT_NE(json.err.find("no supported reader is attached"), std::string::npos) << json.err;

    EXPECT_EQ(RunReaderctl("set --sector 99").code, 2u);
}

}  // namespace

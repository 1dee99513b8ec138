/*
 * Starts a child process with its output and errors redirected into two anonymous pipes. The
 * parent gives up its write ends, drains output, then errors, and only then waits on the process.
 * Text becomes UTF-16 just for the command line; captured bytes stay as written.
 */
#include "tests/windows/console_program.h"

namespace {

std::string ReadPipe(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    // ReadFile fails once the pipe is empty and its last write handle closed, ending the loop.
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    return text;
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
    // With an explicit length no terminator is counted: "ab" gives 2.
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        static_cast<int>(wide.size()));
    return wide;
}

ConsoleRun RunConsoleProgram(const std::string& program, const std::string& arguments, DWORD patienceMs) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // Both ends were created inheritable; the child should get only the write ends.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may modify this buffer, so it cannot be const.
    std::wstring commandLine = Wide("\"" + program + "\" " + arguments);
    PROCESS_INFORMATION process{};
    ConsoleRun ran;
    ran.started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &process) != FALSE;
    // Write handles kept here would stop the reads below from ever seeing the end.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (ran.started) {
        ran.out = ReadPipe(outRead);
        ran.err = ReadPipe(errRead);
        // Its output has ended; the process itself may take a while to go on a busy machine.
        ran.ended = WaitForSingleObject(process.hProcess, patienceMs) == WAIT_OBJECT_0;
        if (!ran.ended) {
            TerminateProcess(process.hProcess, 255);
            // Termination is asynchronous; without this wait the code could still be STILL_ACTIVE.
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        GetExitCodeProcess(process.hProcess, &ran.code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return ran;
}

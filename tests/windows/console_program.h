// A console program run as a child, as a script runs it: its output and errors
// caught through pipes, its exit code awaited.
#pragma once

#include <windows.h>

#include <string>

struct ConsoleRun {
    bool started = false;
    bool ended = false;  // within the patience given; one that did not was ended (status 255)
    DWORD code = 999;    // its exit code, once it has ended
    std::string out, err;
};

// The UTF-8 text `utf8` as wide characters.
std::wstring Wide(const std::string& utf8);

// Runs `program` with the command-line text `arguments` (UTF-8, passed on the wide
// command line), without a console window of its own. Its output is read until it
// closes (a short run: what it writes fits the pipes); then its end is awaited for
// at most `patienceMs`. No handle is left open.
ConsoleRun RunConsoleProgram(const std::string& program, const std::string& arguments, DWORD patienceMs);

// Where the programs under test are: beside this test program's build directory, or
// in the folder USBRT_PROGRAM_DIR when it is set (the programs of a release archive).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

// `relativePath` (set by the build) taken from the folder of the running test program,
// or the program of the same name in USBRT_PROGRAM_DIR.
inline std::string ProgramPath(const char* relativePath) {
    if (const char* folder = std::getenv("USBRT_PROGRAM_DIR"); folder != nullptr && *folder != '\0') {
        const std::string name = relativePath;
        return std::string(folder) + "\\" + name.substr(name.find_last_of('/') + 1);
    }
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    path.erase(path.find_last_of('\\') + 1);
    path += relativePath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

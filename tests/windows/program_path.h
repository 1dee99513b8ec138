// Where the programs under test are: beside this test program's build directory.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

// `relativePath` (set by the build) taken from the folder of the running test program.
inline std::string ProgramPath(const char* relativePath) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    path.erase(path.find_last_of('\\') + 1);
    path += relativePath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

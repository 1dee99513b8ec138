// The Windows demo program: the application on the system's window system, with a
// simulated reader chosen on the command line (TEVO-demo.exe [feature|report|none]).
#include <windows.h>

#include <cstdlib>

#include "afx/win32/win32_window_system.h"
#include "app/demo_readers.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    hid::sim::Platform readers;
    if (!demo::InstallReaders(__argc, __argv, readers)) return 2;
    const int status = afx::win32::RunApplication();
    hid::SetActivePlatform(nullptr);
    return status;
}

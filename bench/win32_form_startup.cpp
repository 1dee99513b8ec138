// TEVO-demo.exe, ending once its form has been painted (see win32_first_paint.h):
// usbrt-form-startup.exe [feature|report|none].
#include <windows.h>

#include "afx/win32/win32_window_system.h"
#include "app/demo_readers.h"
#include "bench/win32_first_paint.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    hid::sim::Platform readers;
    if (!demo::InstallReaders(__argc, __argv, readers)) return 2;
    bench::ExitAfterFirstPaint();
    return afx::win32::RunApplication();
}

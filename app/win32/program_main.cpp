// The Windows program: the application on the system's window system and HID services.
#include <windows.h>

#include "afx/win32/win32_window_system.h"
#include "reader/win32/win32_platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    hid::win32::Platform platform;
    hid::SetActivePlatform(&platform);
    const int status = afx::win32::RunApplication();
    hid::SetActivePlatform(nullptr);
    return status;
}

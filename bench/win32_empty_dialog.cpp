// The reference of the Win32 start-up benchmark: the least Win32 program that shows
// an empty dialog of a given size in pixels, ending once it has been painted (see
// win32_first_paint.h): usbrt-empty-dialog.exe WIDTH HEIGHT.
#include <windows.h>

#include <cstdlib>

#include "bench/win32_first_paint.h"

namespace {

int g_width = 0;
int g_height = 0;

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowPos(dialog, nullptr, 0, 0, g_width, g_height, SWP_NOMOVE | SWP_NOZORDER);
            return TRUE;
        case WM_CLOSE:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (__argc != 3) return 2;
    g_width = std::atoi(__argv[1]);
    g_height = std::atoi(__argv[2]);
    // An empty template: a visible, centred, captioned dialog with no controls.
    struct alignas(4) {
        DLGTEMPLATE dialog;
        WORD menu, windowClass, title;
    } empty{};
    empty.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER | DS_MODALFRAME;
    bench::ExitAfterFirstPaint();
    return static_cast<int>(DialogBoxIndirectParamW(instance, &empty.dialog, nullptr, &DialogProc, 0));
}

// The fair reference of the Win32 start-up benchmark: the form's own template,
// written into memory as the program writes it, shown by DialogBoxIndirectParamW
// with a plain dialog procedure: no framework layer, no dialog class, no reader
// search, no window icon. It puts the texts of form_texts.h on the controls, and
// ends once painted (see win32_first_paint.h): usbrt-direct-form.exe.
#include <windows.h>

#include <vector>

#include "afx/win32/memory_template.h"
#include "bench/form_texts.h"
#include "bench/win32_first_paint.h"
#include "text/lang_text.h"

namespace {

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowTextA(dialog, LangText("form_title"));
            for (const auto& [id, key] : bench::kTextKeys) SetDlgItemTextA(dialog, id, LangText(key));
            for (const auto& [id, entry] : bench::kShownEntries) {
                SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
                SendDlgItemMessageA(dialog, id, CB_SETCURSEL, 0, 0);
            }
            // Centred over the work area, as a dialog placed at 0,0 is.
            RECT area{}, frame{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
            GetWindowRect(dialog, &frame);
            SetWindowPos(dialog, nullptr, (area.right + area.left - (frame.right - frame.left)) / 2,
                         (area.bottom + area.top - (frame.bottom - frame.top)) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(dialog, SW_SHOWNORMAL);
            return TRUE;
        }
        case WM_CLOSE:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const std::vector<WORD> form = afx::win32::MemoryTemplate(*AfxFindDialogTemplate(IDD_VAVAVAR_DIALOG));
    bench::ExitAfterFirstPaint();
    return static_cast<int>(DialogBoxIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(form.data()),
                                                    nullptr, &DialogProc, 0));
}

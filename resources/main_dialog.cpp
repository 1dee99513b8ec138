// Dialog template 102, the main form: the one definition that every build of the
// program creates its form from. Captions are in code page 936 (the template's
// own language); the form replaces most of them at start.
#include "afx/dialog_template.h"
#include "resources/resource.h"

namespace {

// Positions and sizes are in dialog units: the group box starts at 7, 7 and measures 186 by 180,
// so it ends at 193, 187 and leaves a margin of 7 inside the 200 by 194 form. Styles that begin
// 0x4 lack WS_VISIBLE, so those controls start hidden; those that begin 0x58 also carry
// WS_DISABLED and start greyed. A caption's bytes are written as escapes, two for each Chinese
// character. A hexadecimal escape takes in every hex digit that follows it, so a digit or a letter
// from A to F right after one needs a split literal.
constexpr DialogControlTemplate kMainControls[] = {
    {IDC_CB_CARD_TYPE, "COMBOBOX", 0x40210003, 0x0000, 141, 73, 52, 78, ""},
    {IDC_CB_CARDNO_TYPE, "COMBOBOX", 0x50210003, 0x0000, 89, 32, 91, 78, ""},
    {IDC_CB_MODE, "COMBOBOX", 0x50210003, 0x0000, 89, 45, 52, 82, ""},
    {IDC_CB_ENTER, "COMBOBOX", 0x50210003, 0x0000, 89, 58, 52, 84, ""},
    {IDC_CHK_POWER_SAVE, "BUTTON", 0x40010003, 0x0000, 89, 84, 27, 10, ""},
    {IDC_BTN_SET_CONFIG, "BUTTON", 0x58010000, 0x0000, 37, 165, 53, 14, "\xC9\xE8\xD6\xC3\xB2\xCE\xCA\xFD"},  // 设置参数
    {IDC_BTN_RESTORE_CONFIG, "BUTTON", 0x58010000, 0x0000, 105, 165, 57, 14, "\xBB\xD6\xB8\xB4\xC4\xAC\xC8\xCF\xB2\xCE\xCA\xFD"},  // 恢复默认参数
    {IDC_LBL_CARDNO_TYPE, "STATIC", 0x50020000, 0x1000, 9, 34, 75, 8, "\xBF\xA8\xBA\xC5\xC0\xE0\xD0\xCD\xA3\xBA"},  // 卡号类型：
    {IDC_LBL_ENTER, "STATIC", 0x50020000, 0x1000, 9, 60, 75, 8, "\xBB\xD8\xB3\xB5\xA3\xBA"},  // 回车：
    {IDC_LBL_MODE, "STATIC", 0x50020000, 0x1000, 9, 47, 75, 11, "\xC4\xA3\xCA\xBD\xA3\xBA"},  // 模式：
    {IDC_LBL_CARD_TYPE, "STATIC", 0x40020000, 0x1000, 102, 71, 64, 8, "\xBF\xA8\xC0\xE0\xD0\xCD\xA3\xBA"},  // 卡类型：
    {IDC_GRP_READER, "BUTTON", 0x50000007, 0x0000, 7, 7, 186, 180, "\xB6\xC1\xBF\xA8\xC6\xF7\xD1\xA1\xCF\xEE"},  // 读卡器选项
    {IDC_LBL_BLOCK, "STATIC", 0x58020002, 0x0000, 9, 117, 75, 8, "\xBF\xE9\xBA\xC5\xA3\xBA"},  // 块号：
    {IDC_LBL_SECTOR_KEY, "STATIC", 0x58020002, 0x0000, 9, 130, 75, 8, "\xC9\xC8\xC7\xF8\xC3\xDC\xC2\xEB\xA3\xBA"},  // 扇区密码：
    {IDC_LBL_CARDNO_ADDR, "STATIC", 0x58020002, 0x0000, 9, 145, 75, 8, "\xBF\xA8\xBA\xC5\xC6\xF0\xCA\xBC\xB5\xD8\xD6\xB7\xA3\xBA"},  // 卡号起始地址：
    {IDC_EDIT_SECTOR_KEY, "EDIT", 0x58810080, 0x0000, 89, 129, 76, 12, ""},
    {IDC_LBL_SECTOR, "STATIC", 0x58020002, 0x0000, 9, 104, 75, 8, "\xC9\xC8\xC7\xF8\xBA\xC5\xA3\xBA"},  // 扇区号：
    {IDC_CB_SECTOR, "COMBOBOX", 0x58210003, 0x0000, 89, 103, 48, 30, ""},
    {IDC_CB_BLOCK, "COMBOBOX", 0x58210003, 0x0000, 89, 116, 48, 30, ""},
    {IDC_CB_CARDNO_ADDR, "COMBOBOX", 0x58210003, 0x0000, 89, 144, 48, 30, ""},
    {IDC_LBL_HEX, "STATIC", 0x58020000, 0x0000, 169, 130, 13, 8, "HEX"},
    {IDC_LBL_SUPPORT_CARD_TYPE, "STATIC", 0x50020000, 0x1000, 9, 20, 75, 8, "\xD6\xA7\xB3\xD6\xBF\xA8\xC0\xE0\xD0\xCD\xA3\xBA"},  // 支持卡类型：
    {IDC_CHK_IC, "BUTTON", 0x50010003, 0x0000, 89, 19, 22, 10, "IC"},
    {IDC_CHK_ID, "BUTTON", 0x50010003, 0x0000, 111, 19, 20, 10, "ID"},
    {IDC_LBL_CLOSE_KB, "STATIC", 0x50020000, 0x1000, 9, 74, 75, 8, "\xB9\xD8\xB1\xD5\xBC\xFC\xC5\xCC\xCA\xE4\xB3\xF6\xA3\xBA"},  // 关闭键盘输出：
    {IDC_CHK_CLOSE_KB, "BUTTON", 0x50010003, 0x0000, 89, 73, 16, 10, ""},
    {IDC_LBL_POWER_SAVE, "STATIC", 0x50020000, 0x1000, 9, 85, 75, 17, "\xCA\xA1\xB5\xE7\xC4\xA3\xCA\xBD\xA3\xBA\n\xA3\xA8\xB1\xCA\xBC\xC7\xB1\xBE\xC6\xF4\xD3\xC3\xA3\xA9"},  // 省电模式：\n（笔记本启用）
    {IDC_CHK_SECTOR_MODE, "BUTTON", 0x58010003, 0x0000, 134, 19, 53, 10, "\xC9\xC8\xC7\xF8\xC4\xA3\xCA\xBD"},  // 扇区模式
};

// A list box entry is one row, tied to its combo box by the control id, so an id repeats once for
// each entry. The other five combo boxes of the form get nothing from this table.
constexpr DialogInitEntry kMainInitEntries[] = {
    {IDC_CB_CARD_TYPE, "IC"},
    {IDC_CB_CARD_TYPE, "ID"},
    {IDC_CB_ENTER, "Enter"},
    {IDC_CB_ENTER, "No-Enter"},
};

// DS_SETFONT in the style goes with the font fields below. The code page at the end must stay the
// one that the title and the captions are encoded in, or their bytes would stand for other
// characters.
constexpr DialogTemplate kMainDialog = {
    IDD_VAVAVAR_DIALOG,
    0x90CA00C0,  // WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT
    0x00040000,  // WS_EX_APPWINDOW
    0, 0, 200, 194,
    "USB\xB6\xC1\xBF\xA8\xC6\xF7\xC8\xED\xBC\xFE",  // USB读卡器软件
    "Calibri", 14, 700, false, 0,
    kMainControls,
    kMainInitEntries,
    936,
};

}  // namespace

// The result points to a constant that lives as long as the program, so the caller must not free
// it. An id other than the form's gives null.
const DialogTemplate* AfxFindDialogTemplate(UINT id) { return id == kMainDialog.id ? &kMainDialog : nullptr; }

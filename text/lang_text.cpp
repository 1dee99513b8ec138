/*
 * Holds the program's display texts as one constant array of rows, each with a key, a Chinese text
 * and an English text. During static initialisation the rows are turned into one hash table per
 * language, and the tables are stored in a registry under their language tags. LangText then
 * answers from the en-US table by key. Nothing changes the registry after it is built, so lookups
 * only read shared state, but they need that initialisation to have run.
 */
#include "text/lang_text.h"

namespace {

// A new text needs all three fields: BuildTable makes std::string objects from these pointers, and
// a null pointer is not valid there.
struct TextRow {
    const char* key;
    // The bytes are written as hex escapes, so the text does not depend on the encoding of the
    // source file. A hex escape takes in every hex digit that follows it, so a literal must be
    // split before such a character: "\xBA\xF3" "8\xCE\xBB" keeps the 8 out of \xF3.
    const char* zhCN;  // GBK (code page 936)
    const char* enUS;  // ASCII
};

// Every text of the program, in insertion order.
constexpr TextRow kTexts[] = {
    {"form_title", "\xB6\xC1\xBF\xA8\xC6\xF7\xC8\xED\xBC\xFE", "USB Reader Tool"},  // 读卡器软件
    {"box_reader", "\xB6\xC1\xBF\xA8\xC6\xF7\xD1\xA1\xCF\xEE", "Reader Option"},  // 读卡器选项
    {"lbl_card_type", "\xBF\xA8\xC0\xE0\xD0\xCD\xA3\xBA", "Card type:"},  // 卡类型：
    {"lbl_support_card_type", "\xD6\xA7\xB3\xD6\xBF\xA8\xC0\xE0\xD0\xCD\xA3\xBA", "Support card type:"},  // 支持卡类型：
    {"lbl_cardno_type", "\xBF\xA8\xBA\xC5\xC0\xE0\xD0\xCD\xA3\xBA", "Card No. type:"},  // 卡号类型：
    {"lbl_mode", "\xC4\xA3\xCA\xBD\xA3\xBA", "Mode:"},  // 模式：
    {"lbl_enter", "\xBB\xD8\xB3\xB5\xA3\xBA", "Enter:"},  // 回车：
    {"btn_pending", "\xCA\xA1\xB5\xE7\xC4\xA3\xCA\xBD\xA3\xBA\n\xA3\xA8\xB1\xCA\xBC\xC7\xB1\xBE\xC6\xF4\xD3\xC3\xA3\xA9", "Power saving mode:\n ( laptop enable)"},  // 省电模式：\n（笔记本启用）
    {"btn_set_config", "\xC9\xE8\xD6\xC3\xB2\xCE\xCA\xFD", "Settings"},  // 设置参数
    {"btn_restore_config", "\xBB\xD6\xB8\xB4\xC4\xAC\xC8\xCF\xB2\xCE\xCA\xFD", "Restore defaults"},  // 恢复默认参数
    {"box_card", "\xBF\xA8", "Card"},  // 卡
    {"lbl_cardno", "\xBF\xA8\xBA\xC5\xA3\xBA", "Card No:"},  // 卡号：
    {"lbl_card_pass", "\xC3\xDC\xC2\xEB\xA3\xBA", "Password:"},  // 密码：
    {"lbl_card_oldpass", "\xBE\xC9\xC3\xDC\xC2\xEB\xA3\xBA", "OldPassword:"},  // 旧密码：
    {"btn_card_write", "\xD0\xB4\xBF\xA8\xBA\xC5", "Write"},  // 写卡号
    {"btn_card_read", "\xB6\xC1\xBF\xA8\xBA\xC5", "Read"},  // 读卡号
    {"btn_pass_restore", "\xBB\xD6\xB8\xB4\xC3\xDC\xC2\xEB", "Reset"},  // 恢复密码
    {"btn_pass_edit", "\xD0\xDE\xB8\xC4\xC3\xDC\xC2\xEB", "Edit"},  // 修改密码
    {"box_reader_pass", "\xB6\xC1\xBF\xA8\xC6\xF7\xC3\xDC\xC2\xEB", "Reader Password"},  // 读卡器密码
    {"lbl_reader_pass", "\xC3\xDC\xC2\xEB\xA3\xBA", "Password:"},  // 密码：
    {"lbl_reader_oldpass", "\xBE\xC9\xC3\xDC\xC2\xEB\xA3\xBA", "OldPassword:"},  // 旧密码：
    {"btn_reader_pass_restore", "\xBB\xD6\xB8\xB4\xC4\xAC\xC8\xCF", "Reset"},  // 恢复默认
    {"btn_reader_pass_edit", "\xD0\xDE\xB8\xC4", "Edit"},  // 修改
    {"lbl_section", "\xC9\xC8\xC7\xF8\xBA\xC5\xA3\xBA", "Sector number:"},  // 扇区号：
    {"lbl_block", "\xBF\xE9\xBA\xC5\xA3\xBA", "Block:"},  // 块号：
    {"lbl_section_pass", "\xC9\xC8\xC7\xF8\xC3\xDC\xC2\xEB\xA3\xBA", "Sector password:"},  // 扇区密码：
    {"lbl_cardno_addr", "\xBF\xA8\xBA\xC5\xC6\xF0\xCA\xBC\xB5\xD8\xD6\xB7\xA3\xBA", "CardNo start addr:"},  // 卡号起始地址：
    {"lbl_close_kb_output", "\xB9\xD8\xB1\xD5\xBC\xFC\xC5\xCC\xCA\xE4\xB3\xF6\xA3\xBA", "Close keyboard output:"},  // 关闭键盘输出：
    {"sys_success", "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6\xA3\xA1", "Send success!"},  // 操作成功！
    {"sys_failed", "\xB2\xD9\xD7\xF7\xCA\xA7\xB0\xDC\xA3\xA1", "Send failed!"},  // 操作失败！
    {"sys_open_failed", "\xB4\xF2\xBF\xAA\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xA3\xA1", "Open device failed!"},  // 打开设备失败！
    {"sys_pass_err", "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\xA3\xA1", "Password error!"},  // 密码错误！
    {"sys_old_pass_err", "\xBE\xC9\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\xA3\xA1", "Old password error!"},  // 旧密码错误！
    {"cardtype_2", "\xC9\xC8\xC7\xF8\xC4\xA3\xCA\xBD", "Sector mode"},  // 扇区模式
    {"cardtype_tip", "\xCE\xB4\xB7\xA2\xCF\xD6\xCA\xCA\xC5\xE4\xC9\xE8\xB1\xB8", "No adaptive devices found"},  // 未发现适配设备
    {"mode_0", "\xB2\xBB\xB2\xB9\xC1\xE3", "No 0-Padding"},  // 不补零
    {"mode_1", "\xB2\xB9\xC1\xE3", "0-Padding"},  // 补零
    {"type_8", "4H10D+4H10D", "4H10D+4H10D"},  // 4H10D+4H10D
    {"type_9", "6H10D\xBA\xF3" "8\xCE\xBB", "6H10D last 8 number"},  // 6H10D后8位
    {"type_10", "8H10D\xBA\xF3" "8\xCE\xBB", "8H10D last 8 number"},  // 8H10D后8位
    {"type_11", "M8H\xB7\xB4", "M8H in reverse"},  // M8H反
    {"type_12", "M8H10D\xB7\xB4", "M8H10D in reverse"},  // M8H10D反
    {"type_13", "M14H", "M14H"},  // M14H
    {"type_14", "M14H\xB7\xB4", "M14H in reverse"},  // M14H反
    {"system_ok", "\xC8\xB7\xB6\xA8", "OK"},  // 确定
    {"system_restart", "\xC9\xE8\xD6\xC3\xB3\xC9\xB9\xA6\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xA3\xA1", "Save successfully, please restart!"},  // 设置成功，请重新启动！
};

// The pointer to member selects the column, so one loop serves both languages: with
// &TextRow::enUS, the row "lbl_mode" yields "Mode:".
TextTable BuildTable(const char* TextRow::*language) {
    TextTable table;
    // If a key occurs twice, emplace keeps the earlier row and silently drops the later one.
    for (const TextRow& row : kTexts) table.emplace(row.key, row.*language);  // never replaces
    return table;
}

std::unordered_map<std::string, TextTable> BuildRegistry() {
    std::unordered_map<std::string, TextTable> registry;
    TextTable zhCN = BuildTable(&TextRow::zhCN);
    TextTable enUS = BuildTable(&TextRow::enUS);
    // Moving hands the filled table over without copying its strings; the local must not be read
    // afterwards.
    registry.emplace("zh-CN", std::move(zhCN));
    registry.emplace("en-US", std::move(enUS));
    return registry;
}

}  // namespace

// kTexts is constexpr and so is ready before this dynamic initialiser runs. Static initialisers in
// other source files have no guaranteed order relative to it, so they must not call LangText.
const std::unordered_map<std::string, TextTable> g_langTables = BuildRegistry();

CString LangText(CString key) {
    // The registry is const, which rules out operator[]. at() throws std::out_of_range for an
    // absent tag, so this one must match the spelling in BuildRegistry exactly.
    const TextTable& table = g_langTables.at("en-US");
    const auto found = table.find(key.str());
    // A missing key adds nothing to the table. No en-US text is empty, so an empty result means
    // that the key was not found.
    return found != table.end() ? CString(found->second) : CString();
}

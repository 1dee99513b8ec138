/*
 * Checks text lookup by key through LangText and, beneath it, the two language tables that
 * g_langTables holds for the whole program. The lookup tests expect English without choosing a
 * language first; the table tests read both languages directly, since the Chinese bytes never pass
 * through LangText here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "text/lang_text.h"

TEST(LangText, GivesTheEnglishText) {
    struct Case { const char* key; const char* text; };
    for (const Case& c : {Case{"form_title", "USB Reader Tool"}, Case{"sys_success", "Send success!"},
                          Case{"mode_1", "0-Padding"}, Case{"cardtype_tip", "No adaptive devices found"},
                          Case{"btn_pending", "Power saving mode:\n ( laptop enable)"},
                          Case{"type_14", "M14H in reverse"}}) {
        EXPECT_EQ(LangText(c.key), c.text) << c.key;
    }
}

TEST(LangText, UnknownKeysGiveEmptyTextAndChangeNothing) {
    // Keys match exactly: another case or a trailing space already misses.
    for (const char* key : {"", "FORM_TITLE", "Settings", "form_title "}) EXPECT_TRUE(LangText(key).IsEmpty()) << key;
    CString text = LangText("form_title");
    text += " changed";
    EXPECT_EQ(LangText("form_title"), "USB Reader Tool");
    // Still 46 entries, so the four misses above inserted no empty ones, as a map's operator[]
    // would.
    EXPECT_EQ(g_langTables.at("en-US").size(), 46u);
}

TEST(LangTables, BothLanguagesHoldTheSameKeys) {
    ASSERT_EQ(g_langTables.size(), 2u);
    const TextTable& zh = g_langTables.at("zh-CN");
    const TextTable& en = g_langTables.at("en-US");
    ASSERT_EQ(zh.size(), 46u);
    // One direction is enough: with 46 keys on each side (the English count is checked in the test
    // above), a key only in Chinese would leave an English one unmatched.
    for (const auto& [key, text] : en) {
        EXPECT_EQ(zh.count(key), 1u) << key;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << key;
    }
    for (const auto* table : {&zh, &en}) {
        const std::string& pending = table->at("btn_pending");
        EXPECT_EQ(std::count(pending.begin(), pending.end(), '\n'), 1);
        EXPECT_EQ(pending.find('\r'), std::string::npos);
    }
}

TEST(LangTables, ChineseTextsAreGbk) {
    const TextTable& zh = g_langTables.at("zh-CN");
    // "读卡器软件" and "扇区密码：" in code page 936, the full-width colon being A3 BA.
    EXPECT_EQ(zh.at("form_title"), "\xB6\xC1\xBF\xA8\xC6\xF7\xC8\xED\xBC\xFE");
    EXPECT_EQ(zh.at("lbl_section_pass"), "\xC9\xC8\xC7\xF8\xC3\xDC\xC2\xEB\xA3\xBA");
    EXPECT_EQ(zh.at("type_8"), "4H10D+4H10D");
}

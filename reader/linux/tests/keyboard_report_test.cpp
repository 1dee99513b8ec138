// A reader's keyboard reports, as its report descriptor lays them out, to the text
// they type.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/keyboard_text.h"
#include "reader/linux/report_descriptor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A boot keyboard: modifiers, a reserved byte, six keys; no report ids.
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
    0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
    0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// A vendor collection with report id 1, then a keyboard with report id 2 whose four
// keys come before its modifiers.
const Bytes kNumberedKeysFirst = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x07, 0x09, 0x01, 0x81, 0x02, 0xC0,
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x02, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x15, 0x00, 0x25, 0x65,
    0x75, 0x08, 0x95, 0x04, 0x81, 0x00, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
    0x81, 0x02, 0xC0};

// A boot keyboard's report (report id 0x00 first, as the platform reads it).
Bytes Boot(std::uint8_t modifiers, Bytes keys = {}) {
    // Padding to six slots gives each report the same nine bytes, and zero marks an empty slot, so
    // Boot(0) means that all keys are up. Boot(0x02, {0x04}) becomes 00 02 00 04 00 00 00 00 00.
    keys.resize(6);
    Bytes report = {0x00, modifiers, 0x00};
    report.insert(report.end(), keys.begin(), keys.end());
    return report;
}

// One row of the table: the reports go in order into a single CardTyping, which must then hold
// `text` and say whether Enter ended it.
struct Typing {
    std::string name;
    const Bytes* descriptor;
    std::vector<Bytes> reports;
    std::string text;
    bool enter;
};
// googletest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the object's raw bytes.
void PrintTo(const Typing& t, std::ostream* os) { *os << t.name; }

// A key types only when the state before did not hold it. In the rollover row 0x09 types f, adding
// 0x0A types g, letting go of 0x09 types nothing, and 0x09 coming back types f again. A report
// full of 1s keeps the earlier state, so 0x04 still counts as held afterwards and only 0x05 adds
// its b.
const Typing kTypings[] = {
    {"DigitsEachPressedAndReleasedThenEnter", &kBootKeyboard,
     {Boot(0, {0x1E}), Boot(0), Boot(0, {0x1F}), Boot(0), Boot(0, {0x27}), Boot(0), Boot(0, {0x28}), Boot(0)},
     "120", true},
    {"NoEnterEndsNothing", &kBootKeyboard, {Boot(0, {0x1E}), Boot(0), Boot(0, {0x1F}), Boot(0)}, "12", false},
    {"EitherShiftTypesCapitalsAndSymbols", &kBootKeyboard,
     {Boot(0x02, {0x04}), Boot(0), Boot(0x20, {0x1E}), Boot(0), Boot(0, {0x04}), Boot(0), Boot(0x02, {0x38})},
     "A!a?", false},
    {"RolloverTypesEachNewKeyOnce", &kBootKeyboard,
     {Boot(0, {0x09}), Boot(0, {0x09, 0x0A}), Boot(0, {0x0A}), Boot(0, {0x0A, 0x09}), Boot(0)}, "fgf", false},
    {"ARepeatedKeyIsTypedAgainOnlyAfterItsRelease", &kBootKeyboard,
     {Boot(0, {0x1E}), Boot(0, {0x1E}), Boot(0), Boot(0, {0x1E}), Boot(0)}, "11", false},
    {"TooManyKeysAtOnceChangesNothing", &kBootKeyboard,
     {Boot(0, {0x04}), Boot(0, {1, 1, 1, 1, 1, 1}), Boot(0, {0x04, 0x05}), Boot(0)}, "ab", false},
    {"AnUnknownKeyShowsInTheText", &kBootKeyboard, {Boot(0, {0x3A}), Boot(0), Boot(0, {0x1E}), Boot(0)},
     std::string(kUnknownKeyText) + "1", false},
    {"KeypadDigitsAndKeypadEnter", &kBootKeyboard, {Boot(0, {0x59}), Boot(0), Boot(0, {0x62}), Boot(0, {0x58})},
     "10", true},
    {"KeysAfterEnterAreNotTheCard", &kBootKeyboard, {Boot(0, {0x1E}), Boot(0, {0x28}), Boot(0), Boot(0, {0x1F})},
     "1", true},
    // The vendor report (id 1) and reports too short say nothing about the keys.
    {"NumberedReportWithKeysBeforeModifiers", &kNumberedKeysFirst,
     {{0x01, 0x1E, 0, 0, 0, 0, 0, 0}, {0x02, 0x26, 0, 0, 0, 0x00}, {0x02, 0x26}, {0x02, 0, 0, 0, 0, 0x00},
      {0x02, 0x05, 0, 0, 0, 0x20}, {0x02, 0, 0, 0, 0, 0x00}, {0x02, 0x28, 0, 0, 0, 0x00}},
     "9B", true},
};

class KeyboardTyping : public testing::TestWithParam<Typing> {};

TEST_P(KeyboardTyping, TypesTheTextAUsKeyboardTypes) {
    const Typing& t = GetParam();
    const auto lengths = hid::ParseReportLengths(*t.descriptor);
    ASSERT_TRUE(lengths.has_value());
    // A key count of zero means the descriptor has no keyboard, and every report would then be
    // pointless to decode.
    ASSERT_NE(lengths->keyboardLayout.keyCount, 0u);
    // One object takes all the reports of a row, because telling a new key from a held one needs
    // the state before it.
    CardTyping card;
    // A report that decodes to nothing is skipped rather than taken as all keys up, so held keys
    // stay held.
    for (const Bytes& report : t.reports)
        if (const auto state = hid::DecodeKeyboardReport(lengths->keyboardLayout, report)) card.Take(*state);
    EXPECT_EQ(card.Text(), t.text);
    EXPECT_EQ(card.Ended(), t.enter);
}

// The name becomes part of the test's name, so row names must be unique and hold only letters,
// digits and underscores.
std::string TypingName(const testing::TestParamInfo<Typing>& typing) { return typing.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, KeyboardTyping, testing::ValuesIn(kTypings), TypingName);

TEST(KeyboardLayout, WhereTheKeysAre) {
    const auto boot = hid::ParseReportLengths(kBootKeyboard);
    ASSERT_TRUE(boot.has_value());
    EXPECT_EQ(boot->keyboardLayout.reportId, 0);
    EXPECT_TRUE(boot->keyboardLayout.hasModifiers);
    EXPECT_EQ(boot->keyboardLayout.modifiersBit, 0u);
    // Bits are counted after the report id byte: 8 modifier bits and 8 reserved bits come first.
    // The LED output items between them in the descriptor do not move the keys.
    EXPECT_EQ(boot->keyboardLayout.keysBit, 16u);
    EXPECT_EQ(boot->keyboardLayout.keyCount, 6u);

    const auto numbered = hid::ParseReportLengths(kNumberedKeysFirst);
    ASSERT_TRUE(numbered.has_value());
    EXPECT_EQ(numbered->keyboardLayout.reportId, 2);
    // Each report id counts its own bits, so the seven vendor bytes of report 1 do not shift the
    // keys of report 2.
    EXPECT_EQ(numbered->keyboardLayout.keysBit, 0u);
    // Four keys of 8 bits each come first.
    EXPECT_EQ(numbered->keyboardLayout.modifiersBit, 32u);

    // A vendor collection alone has no keys to read.
    const Bytes vendor(kNumberedKeysFirst.begin(), kNumberedKeysFirst.begin() + 18);
    const auto none = hid::ParseReportLengths(vendor);
    // A descriptor without a keyboard still parses; only the key count tells the difference.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->keyboardLayout.keyCount, 0u);
}

// Every character a US keyboard types comes back from its key.
TEST(KeyText, EveryTypedCharacterHasItsKey) {
    // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int usage = 0; usage <= 0xFF; ++usage)
        for (const bool shift : {false, true}) {
            const std::string text = KeyText(static_cast<std::uint8_t>(usage), shift);
            if (text.empty()) continue;
            std::uint8_t key = 0;
            bool shifted = false;
            ASSERT_TRUE(KeyOf(text[0], key, shifted)) << usage;
            // The texts are compared, not the usages, since two keys can type the same character:
            // 0x1E and keypad 0x59 both type 1.
            EXPECT_EQ(KeyText(key, shifted), text) << usage;
        }
    std::uint8_t key = 0;
    bool shifted = false;
    // No key types the delete character, so the lookup has to report failure.
    EXPECT_FALSE(KeyOf('\x7f', key, shifted));
}

}  // namespace

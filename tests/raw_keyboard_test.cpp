// Keyboards as the Windows Raw Input reports them: key events by scan code to the
// text they type, and each event to the listeners of the reader that typed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reader/keyboard_text.h"
#include "reader/raw_keyboard.h"

namespace {

using hid::KeyState;
using hid::RawKeyEvent;

// A key pressed, or released, by scan code; X for the keys with the 0xE0 prefix.
RawKeyEvent Down(std::uint16_t code) { return {code, false, false}; }
RawKeyEvent Up(std::uint16_t code) { return {code, false, true}; }
RawKeyEvent DownX(std::uint16_t code) { return {code, true, false}; }
RawKeyEvent UpX(std::uint16_t code) { return {code, true, true}; }
// Pressed and released.
std::vector<RawKeyEvent> Tap(std::uint16_t code) { return {Down(code), Up(code)}; }

std::vector<RawKeyEvent> Join(std::initializer_list<std::vector<RawKeyEvent>> parts) {
    std::vector<RawKeyEvent> events;
    for (const auto& part : parts) events.insert(events.end(), part.begin(), part.end());
    return events;
}

constexpr std::uint16_t k1 = 0x02, k2 = 0x03, k0 = 0x0B, kA = 0x1E, kB = 0x30, kSlash = 0x35, kEnter = 0x1C,
                        kLeftShift = 0x2A, kRightShift = 0x36, kKeypad1 = 0x4F, kKeypad0 = 0x52, kHome = 0x47;

struct Typing {
    std::string name;
    std::vector<RawKeyEvent> events;
    std::string text;
    bool enter;
};
void PrintTo(const Typing& t, std::ostream* os) { *os << t.name; }

const Typing kTypings[] = {
    {"DigitsThenEnter", Join({Tap(k1), Tap(k2), Tap(k0), Tap(kEnter)}), "120", true},
    {"NoEnterEndsNothing", Join({Tap(k1), Tap(k2)}), "12", false},
    {"EitherShiftTypesCapitalsAndSymbols",
     Join({{Down(kLeftShift)}, Tap(kA), {Up(kLeftShift), Down(kRightShift)}, Tap(k1), Tap(kSlash), {Up(kRightShift)},
           Tap(kA)}),
     "A!?a", false},
    {"RolloverTypesEachNewKeyOnce", {Down(kA), Down(kB), Up(kA), Down(kA), Up(kB), Up(kA)}, "aba", false},
    {"AKeyHeldDownRepeatsItsPressButIsTypedOnce", {Down(k1), Down(k1), Down(k1), Up(k1), Down(k1), Up(k1)}, "11",
     false},
    {"KeypadDigitsAndKeypadEnter", Join({Tap(kKeypad1), Tap(kKeypad0), {DownX(kEnter), UpX(kEnter)}}), "10", true},
    {"ExtendedCodesAreOtherKeys", Join({{DownX(kSlash), UpX(kSlash)}, {DownX(kHome), UpX(kHome)}}),
     "/" + std::string(kUnknownKeyText), false},
    {"TheSystemsOwnShiftAroundANavigationKeyIsNoShift",
     Join({{DownX(kLeftShift)}, Tap(kA), {UpX(kLeftShift), DownX(kRightShift)}, Tap(kB), {UpX(kRightShift)}}), "ab",
     false},
    {"AnUnknownKeyShowsInTheText", Join({Tap(k1), Tap(0x59), Tap(k2)}), "1" + std::string(kUnknownKeyText) + "2",
     false},
    {"KeysAfterEnterBelongToTheNextCard", Join({Tap(k1), Tap(kEnter), Tap(k2)}), "1", true},
};

class RawTyping : public testing::TestWithParam<Typing> {};

TEST_P(RawTyping, TypesTheText) {
    hid::RawKeyboardState keyboard;
    CardTyping card;
    for (const RawKeyEvent& event : GetParam().events) {
        KeyState state;
        if (keyboard.Take(event, state)) card.Take(state);
    }
    EXPECT_EQ(card.Text(), GetParam().text);
    EXPECT_EQ(card.Ended(), GetParam().enter);
}

INSTANTIATE_TEST_SUITE_P(Events, RawTyping, testing::ValuesIn(kTypings),
                         [](const testing::TestParamInfo<Typing>& row) { return row.param.name; });

// Every key a US keyboard types a character with has a scan code, and the scan
// codes of different keys differ.
TEST(RawKeyboard, ScanCodesCoverTheTypingKeysOnce) {
    std::map<std::pair<std::uint16_t, bool>, std::uint8_t> seen;
    for (unsigned code = 0; code < 0x80; ++code)
        for (const bool extended : {false, true})
            if (const std::uint8_t usage = hid::UsageOfScanCode(static_cast<std::uint16_t>(code), extended))
                seen[{static_cast<std::uint16_t>(code), extended}] = usage;
    for (unsigned usage = 0x04; usage <= 0x63; ++usage) {
        if (KeyText(static_cast<std::uint8_t>(usage), false).empty() && !IsEnterKey(static_cast<std::uint8_t>(usage)))
            continue;
        int codes = 0;
        for (const auto& [code, known] : seen) codes += known == usage;
        EXPECT_EQ(codes, 1) << "usage " << std::hex << usage;
    }
}

// Three keyboards: two readers' (each found by its container) and one that belongs
// to none, as a key the system synthesized (source 0).
class Router : public testing::Test {
protected:
    std::map<std::uintptr_t, std::string> devices = {{0, ""}, {11, "{reader-a}"}, {12, "{reader-b}"}};
    std::map<std::uintptr_t, int> lookups;
    hid::RawKeyboardRouter router{[this](std::uintptr_t source) {
        ++lookups[source];
        const auto found = devices.find(source);
        return found == devices.end() ? std::string() : found->second;
    }};
};

TEST_F(Router, EachReadersKeysReachOnlyItsListeners) {
    router.Add(1, "{reader-a}");
    router.Add(2, "{reader-b}");
    router.Add(3, "{reader-a}");
    using Routed = std::vector<std::pair<std::uint32_t, KeyState>>;
    const KeyState a{0, {0x04}};
    EXPECT_EQ(router.Route(11, Down(kA)), (Routed{{1, a}, {3, a}}));
    EXPECT_EQ(router.Route(12, Down(kA)), (Routed{{2, a}}));
    EXPECT_EQ(router.Route(0, Down(kB)), Routed{}) << "a key of no reader's";
    EXPECT_EQ(router.Route(13, Down(kB)), Routed{}) << "a keyboard that is no reader";
    EXPECT_EQ(router.Route(11, Down(kA)), Routed{}) << "held: nothing changed";
    router.Remove(1);
    EXPECT_EQ(router.Route(11, Up(kA)), (Routed{{3, KeyState{}}}));
    EXPECT_EQ(lookups, (std::map<std::uintptr_t, int>{{0, 1}, {11, 1}, {12, 1}, {13, 1}}))
        << "each keyboard's device is looked up once";
}

TEST_F(Router, AKeyboardGoneEndsItsReadersListenersEvenWhenItCanNoLongerBeLookedUp) {
    router.Add(1, "{reader-a}");
    router.Add(2, "{reader-b}");
    router.Arrived(11);
    router.Arrived(0);
    devices.clear();  // gone from the system: nothing to look up any more
    EXPECT_EQ(router.Removed(11), std::vector<std::uint32_t>{1});
    EXPECT_EQ(router.Removed(0), std::vector<std::uint32_t>{});
    EXPECT_EQ(router.Removed(12), std::vector<std::uint32_t>{}) << "never seen";
    // A keyboard arriving under a handle used before is looked up afresh.
    devices[11] = "{reader-b}";
    router.Arrived(11);
    EXPECT_EQ(router.Route(11, Down(kA)).size(), 1u);
    EXPECT_EQ(router.Route(11, Down(kA)).size(), 0u);
}

}  // namespace

// hid_stack_driver.exe as a script runs it, on this system's wine: the demo
// program's form used step by step and its message boxes answered, wine's own HID
// interfaces waited for, and what it says to arguments it cannot take.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/console_program.h"
#include "tests/windows/program_path.h"

namespace {

using Lines = std::vector<std::string>;

// The driver waits up to five minutes for each thing it waits for: a run of a few
// steps may take several such waits on a busy machine.
constexpr DWORD kPatienceMs = 30 * 60 * 1000;

struct Driven {
    DWORD code;
    Lines lines;
    std::string err;
};

// Runs the driver with `arguments`; its output split into lines, each ended by a
// line feed (a carriage return would stay in the line).
Driven Drive(const std::string& arguments) {
    const ConsoleRun ran = RunConsoleProgram(ProgramPath(USBRT_HID_STACK_DRIVER), arguments, kPatienceMs);
    EXPECT_TRUE(ran.started) << "hid_stack_driver.exe cannot be started";
    EXPECT_TRUE(!ran.started || ran.ended) << "hid_stack_driver.exe " << arguments << " did not end";
    Driven driven{ran.code, {}, ran.err};
    for (std::size_t start = 0; start < ran.out.size();) {
        const std::size_t end = ran.out.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unended last line: " << ran.out.substr(start);
            break;
        }
        driven.lines.push_back(ran.out.substr(start, end - start));
        start = end + 1;
    }
    return driven;
}

// The demo program's path, quoted.
std::string Demo() {
    const std::string path = ProgramPath(USBRT_DEMO_PROGRAM);
    return "\"" + path + "\"";
}

// --- The form, driven ------------------------------------------------------------

struct FormCase {
    const char* name;
    const char* arguments;  // the demo's, and the steps
    Lines lines;
    DWORD code;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class DrivenForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(DrivenForm, TellsWhatTheUserSees) {
    const Driven driven = Drive("form " + Demo() + " " + GetParam().arguments);
    EXPECT_EQ(driven.lines, GetParam().lines) << driven.err;
    EXPECT_EQ(driven.code, GetParam().code) << driven.err;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DrivenForm,
    ::testing::Values(
        FormCase{"ReaderSettingsAndDefaults",
                 "feature -- format 8 settings restore",
                 {"form USB Reader Tool", "format 8", "message Send success!", "message Send success!", "exit 0"},
                 0},
        FormCase{"NoReader", "none", {"message No adaptive devices found", "exit 0"}, 0},
        // The box has no such entry: the program is ended (and awaited).
        FormCase{"StepThatCannotBeDone", "report -- format 99", {"form USB Reader Tool", "failed format 99"}, 1}),
    [](const auto& param) { return std::string(param.param.name); });

// --- Wine's own HID interfaces ---------------------------------------------------

// The ids of an interface line, "interface vvvv:pppp PATH"; empty for another line.
std::string IdsOf(const std::string& line) {
    const std::string prefix = "interface ";
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 11 || line[prefix.size() + 9] != ' ')
        return {};
    return line.substr(prefix.size(), 9);
}

TEST(DrivenHidStack, WaitsForExactlyTheInterfacesAsked) {
    const Driven listing = Drive("present --timeout 0");
    ASSERT_EQ(listing.code, 0u) << listing.err;
    // Wine presents its own virtual mouse and keyboard as HID interfaces of one vendor.
    std::string wines;
    std::string first;
    for (const std::string& line : listing.lines) {
        const std::string ids = IdsOf(line);
        ASSERT_FALSE(ids.empty()) << line;
        if (ids.rfind("845e:", 0) != 0) continue;
        wines += " " + ids;
        if (first.empty()) first = ids;
    }
    ASSERT_FALSE(first.empty()) << "none of wine's own interfaces";

    struct Case {
        std::string arguments;
        DWORD code;
    };
    for (const Case& c : {Case{wines, 0},
                          // One more of the same than there are.
                          Case{wines + " " + first, 1},
                          // Only one of them, while the vendor has more.
                          Case{" " + first, wines == " " + first ? 0u : 1u}}) {
        const Driven driven = Drive("present --timeout " + std::string(c.code == 0 ? "600" : "1") + c.arguments);
        EXPECT_EQ(driven.code, c.code) << c.arguments << "\n" << driven.err;
        Lines expected = listing.lines;
        if (c.code == 1) expected.push_back("timeout");
        EXPECT_EQ(driven.lines, expected) << c.arguments;
    }
}

// --- What it cannot take --------------------------------------------------------

TEST(HidStackDriver, RefusesWhatItCannotTake) {
    for (const std::string& arguments :
         Lines{"", "frobnicate", "form", "form -- settings", "form " + Demo() + " -- jump", "form " + Demo() + " -- format",
               "present 1d57", "present 1d57:ac0g", "present --timeout", "present --timeout -1"}) {
        const Driven driven = Drive(arguments);
        EXPECT_EQ(driven.code, 2u) << arguments;
        EXPECT_TRUE(driven.lines.empty()) << arguments;
        EXPECT_NE(driven.err.find("usage: hid_stack_driver present"), std::string::npos) << arguments;
    }
    const Driven missing = Drive("form C:\\no-such-folder\\no-such-program.exe -- settings");
    EXPECT_EQ(missing.code, 2u);
    EXPECT_TRUE(missing.lines.empty());
    EXPECT_NE(missing.err.find("cannot start C:\\no-such-folder\\no-such-program.exe: "), std::string::npos)
        << missing.err;
}

}  // namespace

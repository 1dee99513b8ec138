// readerctl.exe as a user starts it from a console: its output and exit codes, on
// wine's own HID devices (none of them a supported reader).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/readerctl/utf8_path.h"
#include "tests/windows/console_program.h"
#include "tests/windows/program_path.h"

namespace {

std::string Utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

// A file name that no ANSI code page holds whole: Cyrillic and Chinese.
const std::string kForeignName = Utf8(u8"\u043f\u0440\u043e\u0444\u0438\u043b\u044c-\u6863\u6848.json");

// The temporary folder, as UTF-8 text.
std::string TemporaryFolder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), nullptr, 0, nullptr, nullptr),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, nullptr);
    return utf8;
}

// Runs readerctl.exe (beside this test's build directory) with `arguments`, given
// as UTF-8 text and passed on the wide command line.
ConsoleRun RunReaderctl(const std::string& arguments) {
    ConsoleRun ran = RunConsoleProgram(ProgramPath(USBRT_READERCTL), arguments, 300000);
    EXPECT_TRUE(ran.started) << "readerctl.exe cannot be started";
    if (ran.started && !ran.ended) ADD_FAILURE() << "readerctl.exe " << arguments << " did not end";
    return ran;
}

TEST(ReaderctlProgram, VersionAndHelp) {
    const ConsoleRun version = RunReaderctl("--version");
    EXPECT_EQ(version.code, 0u);
    EXPECT_EQ(version.out.substr(0, 17), "readerctl 1.0.3.0");
    for (const char* arguments : {"--help", "list --help", "watch --help"}) {
        const ConsoleRun help = RunReaderctl(arguments);
        EXPECT_EQ(help.code, 0u) << arguments;
        EXPECT_NE(help.out.find("4    supported readers attached, but none may be opened"), std::string::npos)
            << arguments << ":\n" << help.out;
    }
}

TEST(ReaderctlProgram, WinesOwnHidDevicesAreNoSupportedReader) {
    const ConsoleRun list = RunReaderctl("list");
    EXPECT_EQ(list.code, 3u) << list.err;
    EXPECT_NE(list.out.find("0 supported readers, "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("0 supported readers, 0 other"), std::string::npos) << "wine's own were not listed";

    const ConsoleRun json = RunReaderctl("set --all --format 8H --json");
    EXPECT_EQ(json.code, 3u);
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"exitCode\": 3"), std::string::npos) << json.out;
    EXPECT_NE(json.err.find("no supported reader is attached"), std::string::npos) << json.err;

    const ConsoleRun read = RunReaderctl("read --timeout 1");
    EXPECT_EQ(read.code, 3u) << read.err;
    EXPECT_NE(read.err.find("no supported reader is attached"), std::string::npos) << read.err;

    EXPECT_EQ(RunReaderctl("set --sector 99").code, 2u);
}

// A profile named outside the ANSI code page reaches the command logic whole, as
// UTF-8 text, and is read and written under its own (wide) name.
TEST(ReaderctlProgram, TakesFileNamesOutsideTheAnsiCodePage) {
    const std::string missing = TemporaryFolder() + "missing-" + kForeignName;
    const ConsoleRun ran = RunReaderctl("set --format 8H --profile \"" + missing + "\"");
    EXPECT_EQ(ran.code, 2u) << ran.err;
    EXPECT_NE(ran.err.find(missing), std::string::npos) << ran.err;

    // A profile written, read and written again under such names.
    const std::string profile = TemporaryFolder() + kForeignName;
    const std::string copy = TemporaryFolder() + "copy-" + kForeignName;
    const ConsoleRun saved = RunReaderctl("set --format 8H --save-profile \"" + profile + "\"");
    EXPECT_EQ(saved.code, 0u) << saved.err;
    EXPECT_NE(GetFileAttributesW(Wide(profile).c_str()), INVALID_FILE_ATTRIBUTES) << "not made by its wide name";
    const ConsoleRun copied = RunReaderctl("set --profile \"" + profile + "\" --save-profile \"" + copy + "\"");
    EXPECT_EQ(copied.code, 0u) << copied.err;
    std::ifstream file(readerctl::PathFromUtf8(copy));
    const std::string text(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(text.find("\"format\": \"8H\""), std::string::npos) << text;
    file.close();
    EXPECT_TRUE(DeleteFileW(Wide(profile).c_str()));
    EXPECT_TRUE(DeleteFileW(Wide(copy).c_str()));
}

}  // namespace

// The Windows programs as files and as processes: TEVO.exe and TEVO-demo.exe are
// started as a user would start them and watched from outside, through the
// windows they show; their resources are read back from the files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/windows/program_path.h"
#include "tests/windows/window_watch.h"

namespace {

using watch::IsForm;
using watch::IsMessageBox;
using watch::SeenWindow;

// Two parameterised suites check the built programs. For each RunCase, RunProgram starts the
// process, gathers the windows it shows, posts at most one answer and hands back a ProgramRun,
// which the test compares with the case's exit code and window set. For each FileCase, the
// ProgramFile fixture maps the executable as data, and its tests read the manifest and the icon
// from that mapping, but the version record through the file's path. ProgramPath resolves the
// build's relative paths for both suites.
bool RegistryKeyExists(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A program that could not be started leaves exitCode at STILL_ACTIVE (259), which none of the
// cases expects, so the exit code check fails as well.
struct ProgramRun {
    DWORD exitCode = STILL_ACTIVE;
    // A set, so a window met again in a later look counts once, and the order of appearance plays
    // no part in the comparison.
    std::set<SeenWindow> windowsSeen;
    std::vector<HWND> windowsLeft;  // after the process ended
};

// Starts `program` with `arguments`, watches its windows and, when `answer` picks
// one of them, posts that window `message`; returns once the process has ended.
ProgramRun RunProgram(const std::string& program, const std::string& arguments, bool (*answer)(const SeenWindow&),
                      UINT message, WPARAM wParam) {
    ProgramRun run;
    watch::WatchedProgram watched;
    DWORD error = 0;
    // The ASSERT_ macros need a function that returns void, so the failure is added by hand and
    // the untouched run returned.
    if (!watched.Start(program, arguments, error)) {
        ADD_FAILURE() << "cannot start " << program << ": error " << error;
        return run;
    }
    // Generous: under emulation on a busy machine a start alone can take a minute.
    constexpr DWORD kPatienceMs = 300000;
    // Latched at the first match: a window that is still listed in a later look must not be
    // answered twice.
    bool answered = false;
    const watch::WatchEnd end = watched.Watch(kPatienceMs, [&](const std::vector<watch::WatchedWindow>& windows) {
        for (const watch::WatchedWindow& window : windows) {
            run.windowsSeen.insert(window.seen);
            if (!answered && answer(window.seen)) {
                // Posted, not sent: SendMessage to another process would block the watching until
                // that program had handled the message.
                PostMessageA(window.handle, message, wParam, 0);
                answered = true;
            }
        }
        return false;
    });
    // The failure does not leave the function, so a program that hangs is still terminated and
    // what it showed is still reported.
    if (end == watch::WatchEnd::TimedOut) {
        ADD_FAILURE() << program << " " << arguments << " did not end";
        watched.Terminate();
    }
    run.exitCode = watched.ExitCode();
    // Asked only after the watch is over; any earlier, windows the program was still using would
    // count as left behind.
    run.windowsLeft = watch::TopLevelWindowsOf(watched.ProcessId());
    return run;
}

// #32770 is the system's class for dialogs. The demo's form has it too, so the text and the
// buttons tell the two apart.
const SeenWindow kNoReaderMessage{"#32770", "", "No adaptive devices found", {IDOK}, false, true};

struct RunCase {
    const char* name;
    const char* program;
    const char* arguments;
    bool (*answer)(const SeenWindow&);  // the window the user answers
    UINT message;                       // and how
    // For WM_COMMAND, IDOK in the low word with a zero high word (BN_CLICKED) reads as a press of
    // the OK button.
    WPARAM wParam;
    // The complete set: an unexpected extra window fails the case just as a missing one does.
    std::set<SeenWindow> expectedWindows;
    DWORD exitCode;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RunCase;
// failures then show the case's name instead of its bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ProgramRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramRuns, ShowsOnlyWhatItShouldAndEnds) {
    const RunCase& c = GetParam();
    const ProgramRun run = RunProgram(ProgramPath(c.program), c.arguments, c.answer, c.message, c.wParam);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.windowsSeen, c.expectedWindows);
    EXPECT_TRUE(run.windowsLeft.empty()) << "windows left: " << run.windowsLeft.size();
    // The registry key is only named: nothing is written under it.
    EXPECT_FALSE(RegistryKeyExists("Software\\VAVAVAR"));
}

// The unknown reader's row expects exit code 2 and no window, so its answer is only filler: IsForm
// has nothing to pick, and WM_NULL would do nothing. SC_CLOSE is the command a window's close box
// sends.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramRuns,
    ::testing::Values(
        // Wine presents no supported reader: the program says so and ends after OK.
        RunCase{"ProgramWithoutReader", USBRT_PROGRAM, "", IsMessageBox, WM_COMMAND, IDOK, {kNoReaderMessage}, 0},
        RunCase{"DemoWithoutReader", USBRT_DEMO_PROGRAM, "none", IsMessageBox, WM_COMMAND, IDOK,
                {kNoReaderMessage}, 0},
        RunCase{"DemoWithReaderEndsByCloseBox", USBRT_DEMO_PROGRAM, "feature", IsForm, WM_SYSCOMMAND, SC_CLOSE,
                {SeenWindow{"#32770", "USB Reader Tool", "", {}, false, false}}, 0},
        RunCase{"DemoRefusesAnUnknownReader", USBRT_DEMO_PROGRAM, "bogus", IsForm, WM_NULL, 0, {}, 2}),
    [](const auto& param) { return std::string(param.param.name); });

// --- Resources read back from the files ---------------------------------------

struct FileCase {
    const char* program;
    // Expected as InternalName, as OriginalFilename and as the last part of the path.
    const char* fileName;
    const char* description;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.fileName; }

class ProgramFile : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        path = ProgramPath(GetParam().program);
        // Mapped as data, none of the program's code runs and its imports are not loaded; the
        // handle serves for reading resources only.
        module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << path;
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and then there is no module
        // to free.
        if (module != nullptr) FreeLibrary(module);
    }
    // Copies the resource by its size, so zero bytes inside it are kept and the copy outlives the
    // module. A missing resource gives an empty string, which the callers' size checks catch.
    std::string Resource(LPCSTR type, LPCSTR name) {
        HRSRC found = FindResourceA(module, name, type);
        if (found == nullptr) return {};
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        return std::string(data, SizeofResource(module, found));
    }

    std::string path;
    HMODULE module = nullptr;
};

TEST_P(ProgramFile, VersionRecordNamesTheFile) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));

    // VerQueryValueA returns pointers into record, so record must outlive them and nothing is
    // freed.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first: (0, 1) is 0x00010000, major 1 and minor 0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 3));  // 3.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 3));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_GE(length, 4u);
    char block[64];
    // The strings lie in a block named after language and code page: 0x0409 and 0x04b0 would give
    // \StringFileInfo\040904b0\.
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    const auto field = [&](const char* name) {
        char* value = nullptr;
        UINT valueLength = 0;
        if (!VerQueryValueA(record.data(), (std::string(block) + name).c_str(), reinterpret_cast<void**>(&value),
                            &valueLength))
            return std::string("(missing)");
        return std::string(value);
    };
    EXPECT_EQ(field("FileDescription"), GetParam().description);
    EXPECT_EQ(field("InternalName"), GetParam().fileName);
    EXPECT_EQ(field("OriginalFilename"), GetParam().fileName);
    EXPECT_EQ(field("FileVersion"), "1.0.3.0");
    EXPECT_EQ(field("ProductVersion"), "1.0.3.0");
    // The file carries the name its version record gives.
    EXPECT_TRUE(path.ends_with(std::string("\\") + GetParam().fileName)) << path;
}

TEST_P(ProgramFile, ManifestAsksForCommonControlsSixAsInvokerDpiAware) {
    const std::string manifest = Resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_FALSE(manifest.empty());
    // The test program's own pointer size picks the expected architecture, so it must be built for
    // the same target as the programs.
    const char* architecture = sizeof(void*) == 8 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
    // Plain text search, so quotes and spacing must match exactly. The last part starts at the
    // bracket, whatever attributes the opening dpiAware tag has.
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", architecture,
                             "level=\"asInvoker\"", "uiAccess=\"false\"", ">true</dpiAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST_P(ProgramFile, IconHasThirteenUsableImages) {
#pragma pack(push, 2)
    // Mirrors the stored entry of 14 bytes; without the packing the compiler would pad it to 16
    // and each entry after the first would be read from the wrong place.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(128));
    ASSERT_GE(group.size(), 6u);
    // The header is three WORDs, the third being the count. The exact size check below (6 + 13 *
    // 14 = 188 bytes) keeps the loop inside the data.
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(count, 13);
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    std::set<std::pair<int, int>> sizesAndDepths;
    for (WORD i = 0; i < count; ++i) {
        const auto& entry = *reinterpret_cast<const GroupEntry*>(group.data() + 6 + i * sizeof(GroupEntry));
        // The width is a single byte, so 256 is stored as 0.
        const int side = entry.width == 0 ? 256 : entry.width;
        sizesAndDepths.insert({side, entry.bitCount});
        std::string image = Resource(RT_ICON, MAKEINTRESOURCEA(entry.id));
        ASSERT_EQ(image.size(), entry.bytes);
        // Asking for the image's own size makes Windows decode it without scaling.
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()), entry.bytes, TRUE, 0x00030000,
                                              side, side, 0);
        EXPECT_NE(icon, nullptr) << side << "x" << side << ", " << entry.bitCount << " bits";
        if (icon != nullptr) DestroyIcon(icon);
    }
    // Thirteen different pairs for thirteen entries, so a duplicate image would show up as a
    // missing pair.
    const std::set<std::pair<int, int>> expected = {{256, 32}, {48, 32}, {48, 8}, {48, 4}, {32, 32}, {32, 8}, {32, 4},
                                                    {24, 32},  {24, 8},  {24, 4}, {16, 32}, {16, 8}, {16, 4}};
    EXPECT_EQ(sizesAndDepths, expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFile,
                         ::testing::Values(FileCase{USBRT_PROGRAM, "TEVO.exe", "TEVO"},
                                           FileCase{USBRT_DEMO_PROGRAM, "TEVO-demo.exe", "TEVO with simulated readers"}),
                         [](const auto& param) {
                             std::string name = param.param.fileName;
                             // Test names may not hold punctuation: TEVO-demo.exe becomes
                             // TEVOdemoexe. The cast is needed because isalnum is undefined for
                             // negative values.
                             std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
                             return name;
                         });

}  // namespace

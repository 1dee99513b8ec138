// readerctl's history file: where it is kept, whole lines from writers side by
// side, its bound, and its times.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/readerctl/history.h"

using Json = nlohmann::json;

namespace {

// This process's number: two runs of these tests at once (another build's or
// another checkout's, on one machine) keep to folders of their own.
unsigned long ProcessNumber() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// A folder of this test's own, in this process, removed after it.
class HistoryFile : public ::testing::Test {
protected:
    // Test and suite names of parameterized tests contain slashes, so "Cases/TwoWriters" becomes
    // "Cases_TwoWriters" and the whole name stays a single folder under the temporary one.
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name)
            if (c == '/') c = '_';
        folder = std::filesystem::temp_directory_path() /
                 ("readerctl-history-" + std::to_string(ProcessNumber()) + "-" + name);
        // A process number can come round again, so a folder left by an earlier run is cleared
        // first. Neither the folder nor its "state" part is created here: AppendHistory has to
        // make them.
        std::filesystem::remove_all(folder);
        path = (folder / "state" / "history.jsonl").string();
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a file still held open cannot turn a
        // finished test into a failed one.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The lines of a file of the history, each one parsed (a torn one fails).
    static std::vector<Json> Lines(const std::string& file) {
        // A file that does not exist gives no lines and no failure, which the runs without a
        // rotation need for the older file.
        std::ifstream in(file, std::ios::binary);
        std::vector<Json> lines;
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(Json::accept(line)) << file << ": " << line;
            // A line that is not JSON has already failed the test above. It is skipped because
            // parse would throw on it and hide the lines that follow.
            if (Json::accept(line)) lines.push_back(Json::parse(line));
        }
        return lines;
    }

    std::filesystem::path folder;
    std::string path;
};

constexpr int kLinesEach = 300;

// A writer's lines, each long enough that a torn one shows; false (said) when one
// cannot be appended.
bool Write(const std::string& path, int writer, std::uint64_t rotateAt) {
    for (int n = 0; n < kLinesEach; ++n) {
        // The keys are dumped in sorted order, without line breaks, so a record is one line of 332
        // to 334 bytes with its newline. The padding is a different letter for each writer.
        const std::string line =
            Json{{"writer", writer}, {"n", n}, {"padding", std::string(300, static_cast<char>('a' + writer))}}.dump() +
            "\n";
        std::string problem;
        if (!readerctl::AppendHistory(path, line, rotateAt, problem)) {
            // Said on stderr because a writer may be a process of its own, where a gtest failure
            // would not reach the parent; the result travels back as the exit code.
            std::fprintf(stderr, "writer %d, line %d: %s\n", writer, n, problem.c_str());
            return false;
        }
    }
    return true;
}

#ifdef _WIN32
// A writer process: this test program started again with READERCTL_HISTORY_WRITER
// set to "WRITER ROTATE-AT PATH", which writes its lines before any test runs, and ends.
const bool kWriterProcess = [] {
    // This runs while the program's globals are set up, before main. In the parent the variable is
    // unset, so the value is false and the tests run as usual.
    const char* asked = std::getenv("READERCTL_HISTORY_WRITER");
    if (asked == nullptr) return false;
    std::istringstream fields(asked);
    int writer = 0;
    std::uint64_t rotateAt = 0;
    std::string path;
    fields >> writer >> rotateAt >> std::ws;
    // The path is the last field and is read to the end of the text, so spaces in it survive;
    // std::ws has already dropped the blank before it.
    std::getline(fields, path);
    // Ends the process here, so the child never reaches main and never runs the tests, which would
    // start writers again.
    std::_Exit(Write(path, writer, rotateAt) ? 0 : 1);
}();

// Two writer processes at once; true when both wrote every line.
bool TwoWriterProcesses(const std::string& path, std::uint64_t rotateAt) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
    std::vector<PROCESS_INFORMATION> children;
    for (int writer : {0, 1}) {
        const std::string asked = std::to_string(writer) + " " + std::to_string(rotateAt) + " " + path;
        // A child gets a copy of this process's environment when it is created, so the variable is
        // set anew before each start and the second value does not disturb the first child.
        SetEnvironmentVariableA("READERCTL_HISTORY_WRITER", asked.c_str());
        // Quoted because the program's path may hold spaces, and kept in a string of its own
        // because CreateProcessW needs a buffer it may write to.
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
            children.push_back(child);
    }
    // Removed once both are started, so that no process started later takes itself for a writer.
    SetEnvironmentVariableA("READERCTL_HISTORY_WRITER", nullptr);
    bool wrote = children.size() == 2;
    for (const PROCESS_INFORMATION& child : children) {
        DWORD code = 1;
        // "wrote" stands last in the chain: placed first, a failed first child would short-circuit
        // the wait for the second, which could then still be writing when the folder is removed.
        wrote = WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(child.hProcess, &code) && code == 0 && wrote;
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    return wrote;
}
#else
bool TwoWriterProcesses(const std::string& path, std::uint64_t rotateAt) {
    std::vector<pid_t> children;
    for (int writer : {0, 1}) {
        const pid_t child = fork();
        // _exit leaves the child at once, without the parent's exit handlers or a second flush of
        // buffers copied by the fork. A child that returned instead would go on running the tests.
        if (child == 0) _exit(Write(path, writer, rotateAt) ? 0 : 1);
        // A failed fork gives -1 and is not kept, so the count below falls short of two; a child
        // that did start is still waited for.
        if (child > 0) children.push_back(child);
    }
    bool wrote = children.size() == 2;
    for (pid_t child : children) {
        int status = 0;
        // As "wrote" comes last, waitpid runs for each child even after a failure. A child ended
        // by a signal counts as a failure too.
        wrote = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && wrote;
    }
    return wrote;
}
#endif

struct SideBySide {
    const char* name;
    bool processes;          // two processes, or two threads of this one
    std::uint64_t rotateAt;  // the bound
};
void PrintTo(const SideBySide& c, std::ostream* os) { *os << c.name; }

class TwoWriters : public HistoryFile, public ::testing::WithParamInterface<SideBySide> {};

TEST_P(TwoWriters, LoseNoLineAndTearNone) {
    const SideBySide& c = GetParam();
    if (c.processes) {
        ASSERT_TRUE(TwoWriterProcesses(path, c.rotateAt));
    } else {
        bool otherWrote = false;
        std::thread other([&] { otherWrote = Write(path, 1, c.rotateAt); });
        // EXPECT and not ASSERT: leaving the test here would destroy a thread not yet joined,
        // which terminates the program. otherWrote is read only after the join.
        EXPECT_TRUE(Write(path, 0, c.rotateAt));
        other.join();
        EXPECT_TRUE(otherWrote);
    }
    // The older file goes first, so that the joined list runs from oldest to newest, as the order
    // check below needs.
    std::vector<Json> lines = Lines(readerctl::OlderHistory(path));
    for (Json& line : Lines(path)) lines.push_back(std::move(line));
    // Each writer's lines in its order; with the bound, its newest ones (a writer
    // that finished early may have none left).
    std::map<int, std::vector<int>> seen;
    for (const Json& line : lines) seen[line["writer"].get<int>()].push_back(line["n"].get<int>());
    EXPECT_FALSE(seen.empty());
    // What is left of a writer must be an unbroken run ending at its last line. With 40 left, the
    // first must be 300 - 40 = 260 and the last 299; a gap, a repeat or a swap breaks this.
    for (const auto& [writer, ns] : seen)
        for (std::size_t i = 0; i < ns.size(); ++i) EXPECT_EQ(ns[i], kLinesEach - static_cast<int>(ns.size() - i)) << writer;
    // 400 bytes is more than a line takes, so a bound above 2 * 300 * 400 = 240000 is never
    // reached, and all 600 lines must be in the one file.
    if (c.rotateAt > 2 * kLinesEach * 400) {
        EXPECT_EQ(lines.size(), 2u * kLinesEach);
        EXPECT_FALSE(std::filesystem::exists(readerctl::OlderHistory(path)));
    } else {
        // file_size throws when a file is missing, so this also demands that a rotation took
        // place.
        for (const std::string& file : {path, readerctl::OlderHistory(path)})
            EXPECT_LE(std::filesystem::file_size(file), c.rotateAt) << file;
    }
}

// 16 * 1024 bytes hold at most 49 of these lines, so 600 lines force many rotations and the two
// files together keep no more than 98. The case names become part of the test names, and so of the
// folder names.
INSTANTIATE_TEST_SUITE_P(Cases, TwoWriters,
                         ::testing::Values(SideBySide{"Processes", true, readerctl::kHistoryRotateBytes},
                                           SideBySide{"ProcessesAcrossRotations", true, 16 * 1024},
                                           SideBySide{"Threads", false, readerctl::kHistoryRotateBytes},
                                           SideBySide{"ThreadsAcrossRotations", false, 16 * 1024}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(HistoryFile, IsReadOldestFirstAndALineBeingWrittenIsLeftOut) {
    std::vector<std::string> lines;
    std::string problem;
    ASSERT_TRUE(readerctl::ReadHistory(path, lines, problem)) << problem;  // nothing written yet
    EXPECT_TRUE(lines.empty());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // ReadHistory opens the file.
    std::ofstream(readerctl::OlderHistory(path), std::ios::binary) << "{\"n\": 1}\n{\"n\": 2}\n";
    std::ofstream(path, std::ios::binary) << "{\"n\": 3}\r\n{\"n\": ";  // as a Windows editor ends a line
    ASSERT_TRUE(readerctl::ReadHistory(path, lines, problem)) << problem;
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"n\": 1}", "{\"n\": 2}", "{\"n\": 3}"}));
}

TEST_F(HistoryFile, AFolderInTheWayIsAProblemSaid) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "state") << "a file where the folder would be";
    std::string problem;
    EXPECT_FALSE(readerctl::AppendHistory(path, "{}\n", readerctl::kHistoryRotateBytes, problem));
    EXPECT_NE(problem.find("history.jsonl: its folder cannot be made"), std::string::npos) << problem;
    // The file has to go before a folder can be made under the same name.
    std::filesystem::remove(folder / "state");
    std::filesystem::create_directories(path);  // the history's own name taken by a folder
    // Emptied so that the last check sees only what the second call said.
    problem.clear();
    EXPECT_FALSE(readerctl::AppendHistory(path, "{}\n", readerctl::kHistoryRotateBytes, problem));
    EXPECT_FALSE(problem.empty());
}

// --- Where it is kept ---------------------------------------------------------------

struct PlaceCase {
    const char* name;
    std::map<std::string, std::string> environment;
    bool system;
    std::string path;     // empty: none, for
    std::string problem;  // this reason
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Places : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Places, FollowTheSystemsConventions) {
    const PlaceCase& c = GetParam();
    readerctl::HistorySurroundings surroundings;
    // Stands in for the real environment, so the machine's own variables do not matter. An unset
    // variable reads as an empty string.
    surroundings.environment = [&](const char* name) {
        const auto found = c.environment.find(name);
        return found == c.environment.end() ? std::string() : found->second;
    };
    surroundings.system = c.system;
    const readerctl::HistoryPlace place = readerctl::HistoryPlaceIn(surroundings);
    EXPECT_EQ(place.path, c.path);
    // An empty expected reason is found in any text, so for cases with a path this line proves
    // nothing; the next one does, by requiring exactly one of path and problem to be filled.
    EXPECT_NE(place.problem.find(c.problem), std::string::npos) << place.problem;
    EXPECT_EQ(place.path.empty(), !place.problem.empty());
}

#ifdef _WIN32
// The first two cases share one environment and differ only in the system flag. The third shows
// that a user without a folder gets a reason, not the machine-wide folder.
INSTANTIATE_TEST_SUITE_P(
    Windows, Places,
    ::testing::Values(
        PlaceCase{"Service", {{"ProgramData", "C:\\ProgramData"}, {"LOCALAPPDATA", "C:\\Users\\x\\AppData\\Local"}},
                  true, "C:\\ProgramData\\USB Reader Tool\\history.jsonl", ""},
        PlaceCase{"User", {{"ProgramData", "C:\\ProgramData"}, {"LOCALAPPDATA", "C:\\Users\\x\\AppData\\Local"}},
                  false, "C:\\Users\\x\\AppData\\Local\\USB Reader Tool\\history.jsonl", ""},
        PlaceCase{"UserWithoutItsFolder", {{"ProgramData", "C:\\ProgramData"}}, false, "",
                  "%LOCALAPPDATA% is not set"}),
    [](const auto& param) { return std::string(param.param.name); });
#else
// STATE_DIRECTORY may list several folders split by colons; the first is used as it is, whatever
// the system flag. Without it, a system run ignores XDG_STATE_HOME, and a user's relative
// XDG_STATE_HOME gives way to the default under HOME.
INSTANTIATE_TEST_SUITE_P(
    Linux, Places,
    ::testing::Values(
        PlaceCase{"ServicesStateFolder", {{"STATE_DIRECTORY", "/var/lib/readerctl:/var/lib/other"}, {"HOME", "/root"}},
                  true, "/var/lib/readerctl/history.jsonl", ""},
        PlaceCase{"ServicesStateFolderOfAnotherUser", {{"STATE_DIRECTORY", "/var/lib/station"}, {"HOME", "/"}}, false,
                  "/var/lib/station/history.jsonl", ""},
        PlaceCase{"Root", {{"HOME", "/root"}, {"XDG_STATE_HOME", "/root/state"}}, true,
                  "/var/lib/readerctl/history.jsonl", ""},
        PlaceCase{"UserWithXdgStateHome", {{"HOME", "/home/ann"}, {"XDG_STATE_HOME", "/srv/ann"}}, false,
                  "/srv/ann/readerctl/history.jsonl", ""},
        PlaceCase{"UserWithARelativeXdgStateHome", {{"HOME", "/home/ann"}, {"XDG_STATE_HOME", "state"}}, false,
                  "/home/ann/.local/state/readerctl/history.jsonl", ""},
        PlaceCase{"UserWithoutAHome", {}, false, "", "no home folder"}),
    [](const auto& param) { return std::string(param.param.name); });
#endif

// --- Times ----------------------------------------------------------------------------

TEST(HistoryTime, IsIso8601WithItsZoneOrLocal) {
    const std::int64_t utc = 1830517509;  // 2028-01-03T13:05:09Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // The offset is taken off the written time: 14:05:09 less 1:00 and 08:35:09 plus 4:30 both
    // give 13:05:09. Missing seconds count as zero, hence utc - 9. A month 13, an hour 24, an
    // offset without its colon and a trailing blank are refused.
    for (const Case& c : std::vector<Case>{{"2028-01-03T14:05:09+01:00", utc},
                                           {"2028-01-03T13:05:09Z", utc},
                                           {"2028-01-03 08:35:09-04:30", utc},
                                           {"2028-01-03T13:05Z", utc - 9},
                                           {"2028-13-03", std::nullopt},
                                           {"2028-01-03T24:00", std::nullopt},
                                           {"2028-01-03T14:05:09+0100", std::nullopt},
                                           {"yesterday", std::nullopt},
                                           {"", std::nullopt},
                                           {"2028-01-03T14:05:09+01:00 ", std::nullopt}}) {
        EXPECT_EQ(readerctl::ParseTime(c.text), c.seconds) << c.text;
    }
    // Without its zone, the local time.
    std::tm midnight{};
    // Years count from 1900 and months from 0, so 128 with the month left at zero is January 2028.
    // The -1 lets mktime work out daylight saving itself.
    midnight.tm_year = 128;
    midnight.tm_mday = 3;
    midnight.tm_isdst = -1;
    EXPECT_EQ(readerctl::ParseTime("2028-01-03"), static_cast<std::int64_t>(std::mktime(&midnight)));
}

}  // namespace

// The Win32 HID platform on the real system: the interfaces it lists, the reader
// search over them, and the bounded report I/O on real overlapped handles.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/keyboard_text.h"
#include "reader/reader_link.h"
#include "reader/win32/win32_arrivals.h"
#include "reader/win32/win32_bounded_features.h"
#include "reader/win32/win32_platform.h"
#include "reader/win32/win32_raw_keyboard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every text the program hands to OutputDebugStringA while a capture is alive.
class DebugTraceCapture {
public:
    DebugTraceCapture() {
        s_active = this;
        m_handler = AddVectoredExceptionHandler(1, &Handler);
    }
    ~DebugTraceCapture() {
        RemoveVectoredExceptionHandler(m_handler);
        s_active = nullptr;
    }
    DebugTraceCapture(const DebugTraceCapture&) = delete;
    DebugTraceCapture& operator=(const DebugTraceCapture&) = delete;

    std::vector<std::string> traces;

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD& record = *info->ExceptionRecord;
        if (record.ExceptionCode != DBG_PRINTEXCEPTION_C || s_active == nullptr) return EXCEPTION_CONTINUE_SEARCH;
        // Information: the text's length with its terminator, then the text.
        const auto* text = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
        s_active->traces.emplace_back(text, static_cast<std::size_t>(record.ExceptionInformation[0]) - 1);
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static inline DebugTraceCapture* s_active = nullptr;
    PVOID m_handler;
};

// The number of kernel handles the process holds, found by asking about every
// handle value in the range that a small process uses.
int OpenHandleCount() {
    int count = 0;
    DWORD flags = 0;
    for (UINT_PTR value = 4; value < 0x4000; value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    return count;
}

class Win32PlatformTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The system opens a few handles of its own on first use (the named-object
        // directory, registry keys of the device set-up interface) and keeps them.
        hid::win32::Platform platform;
        hid::SetActivePlatform(&platform);
        FindReader();
        hid::SetActivePlatform(nullptr);
        CloseHandle(CreateEventA(nullptr, TRUE, TRUE, ""));
    }
    void SetUp() override {
        hid::SetActivePlatform(&platform);
        g_nReaderKind = g_nSessionKind = READER_NONE;
        g_nInReportLen = g_nOutReportLen = 0;
        m_handlesAtStart = OpenHandleCount();
    }
    void TearDown() override {
        hid::SetActivePlatform(nullptr);
        EXPECT_EQ(OpenHandleCount(), m_handlesAtStart) << "a handle was left open";
    }

    hid::win32::Platform platform;
    DebugTraceCapture debug;

private:
    int m_handlesAtStart = 0;
};

bool IsSupportedReader(std::uint16_t vendorId, std::uint16_t productId) {
    for (int row = 0; row < kSupportedReaderCount; ++row)
        if (g_supportedReaders.vendorId[row] == vendorId && g_supportedReaders.productId[row] == productId)
            return true;
    return false;
}

// --- Listing and search --------------------------------------------------------

struct ListedInterface {
    std::string path;
    std::uint16_t vendorId = 0, productId = 0;
};

TEST_F(Win32PlatformTest, ListsThePresentInterfacesWithPathsAndIds) {
    hid::InterfaceList list = platform.OpenInterfaceList();
    ASSERT_NE(list, nullptr);
    std::vector<ListedInterface> listed;
    std::uint32_t index = 0;
    for (; platform.EnumInterface(list, index); ++index) {
        ListedInterface entry;
        ASSERT_TRUE(platform.GetInterfacePath(list, index, entry.path)) << "interface " << index;
        hid::Handle handle = platform.Open(entry.path, hid::OpenMode::QueryOnly);
        ASSERT_NE(handle, hid::kInvalidHandle) << entry.path;
        EXPECT_TRUE(platform.GetIds(handle, entry.vendorId, entry.productId)) << entry.path;
        platform.Close(handle);
        // The path names the same ids, for an interface that may not be opened.
        std::uint16_t pathVendorId = 0, pathProductId = 0;
        EXPECT_TRUE(platform.GetPathIds(entry.path, pathVendorId, pathProductId)) << entry.path;
        EXPECT_EQ(pathVendorId, entry.vendorId) << entry.path;
        EXPECT_EQ(pathProductId, entry.productId) << entry.path;
        listed.push_back(entry);
    }
    EXPECT_EQ(platform.GetLastError(), hid::kErrorNoMoreItems) << "the walk ended before the last interface";
    platform.CloseInterfaceList(list);

    // Wine presents its own virtual mouse and keyboard as HID interfaces.
    int wineOwn = 0;
    for (const ListedInterface& entry : listed) {
        EXPECT_FALSE(entry.path.empty());
        EXPECT_FALSE(IsSupportedReader(entry.vendorId, entry.productId)) << entry.path;
        if (entry.vendorId == 0x845E) ++wineOwn;
    }
    EXPECT_GE(wineOwn, 1) << "listed " << listed.size() << " interfaces, none of wine's own";
}

// The details of every present interface, as far as the system says (wine records
// less than Windows: no container or location path for its own devices): its
// device is always named, its reports told by a query-only open. An interface that
// is not there has none.
TEST_F(Win32PlatformTest, TellsEachInterfacesDetails) {
    hid::InterfaceList list = platform.OpenInterfaceList();
    ASSERT_NE(list, nullptr);
    int keyboards = 0;
    std::string path;
    for (std::uint32_t index = 0; platform.EnumInterface(list, index) && platform.GetInterfacePath(list, index, path);
         ++index) {
        hid::InterfaceDetails details;
        ASSERT_TRUE(platform.GetInterfaceDetails(path, details)) << path;
        EXPECT_FALSE(details.device.empty()) << path;
        EXPECT_TRUE(details.reportsKnown) << path;
        EXPECT_GT(details.inputLength, 0) << path;
        if (details.keyboard) ++keyboards;
    }
    platform.CloseInterfaceList(list);
    EXPECT_GE(keyboards, 1) << "wine's keyboard is not told as one";

    hid::InterfaceDetails details;
    EXPECT_FALSE(platform.GetInterfaceDetails(
        R"(\\?\hid#vid_1189&pid_8890&mi_01#8&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", details));
}

// A platform that counts the opens asked of it.
class OpenCounter final : public hid::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    hid::Handle Open(const std::string& path, hid::OpenMode mode) override {
        ++opens;
        return ForwardingPlatform::Open(path, mode);
    }
    int opens = 0;
};

// Listing the readers opens no foreign device: each path tells its ids.
TEST_F(Win32PlatformTest, ListingTheReadersOpensNoForeignDevice) {
    OpenCounter counter(platform);
    hid::SetActivePlatform(&counter);
    const ReaderListing listing = ListReaders();
    EXPECT_TRUE(listing.complete);
    EXPECT_TRUE(listing.readers.empty());
    EXPECT_FALSE(listing.skipped.empty());
    for (const SkippedInterface& skipped : listing.skipped) EXPECT_NE(skipped.vendorId, 0) << skipped.path;
    EXPECT_EQ(counter.opens, 0);
}

// A source of HID arrivals waits within its bound and leaves no handle open once
// closed. The first sources of a process make the system open handles of its own
// that it keeps (the message queue of the thread's first window, the notification
// registration), some of them on its own threads at a moment of its choosing: a
// fixed number, however long they take. A source that leaves a handle open leaves
// one each time, so the count is compared across many more sources than the
// system could account for.
TEST(Win32Arrivals, WaitWithinTheirBoundAndLeaveNoHandleOpen) {
    const auto openAndClose = [](int sources) {
        for (int round = 0; round < sources; ++round) {
            std::unique_ptr<hid::ArrivalSource> arrivals = hid::win32::OpenHidArrivals();
            ASSERT_TRUE(arrivals);
            std::vector<std::string> arrived;
            const ULONGLONG start = GetTickCount64();
            EXPECT_TRUE(arrivals->Wait(200, arrived));
            EXPECT_TRUE(arrived.empty());
            EXPECT_LT(GetTickCount64() - start, 60000u);  // within its bound, generously on a busy machine
        }
    };
    openAndClose(3);
    const int handlesBefore = OpenHandleCount();
    constexpr int kSources = 20;
    openAndClose(kSources);
    EXPECT_LT(OpenHandleCount() - handlesBefore, kSources / 2) << "a source of arrivals left a handle open";
}

// The system's notification of an arrival, as it sends it to a window: with a
// time-out, after which it gives up on a window whose thread does not take it.
struct Announcement {
    HWND window = nullptr;
    std::vector<std::uint8_t> broadcast;  // a DEV_BROADCAST_DEVICEINTERFACE_W with the path
    LRESULT sent = 0;
};

DWORD WINAPI Announce(void* parameter) {
    auto* announcement = static_cast<Announcement*>(parameter);
    DWORD_PTR answer = 0;
    announcement->sent = SendMessageTimeoutW(announcement->window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                                             reinterpret_cast<LPARAM>(announcement->broadcast.data()), SMTO_BLOCK,
                                             2000, &answer);
    return 0;
}

// An arrival that comes while the caller is busy elsewhere (an exchange with a
// reader) and not in Wait is kept for its next Wait, and given once.
TEST(Win32Arrivals, KeepWhatArrivesWhileTheCallerIsBusy) {
    std::unique_ptr<hid::ArrivalSource> arrivals = hid::win32::OpenHidArrivals();
    ASSERT_TRUE(arrivals);
    const std::string path = R"(\\?\hid#vid_1189&pid_8890#7&1d2e3f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    Announcement announcement;
    announcement.window = FindWindowExA(HWND_MESSAGE, nullptr, "UsbReaderToolHidArrivals", nullptr);
    ASSERT_NE(announcement.window, nullptr);
    announcement.broadcast.resize(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + path.size() * sizeof(wchar_t));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(announcement.broadcast.data());
    broadcast->dbcc_size = static_cast<DWORD>(announcement.broadcast.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::copy(path.begin(), path.end(), broadcast->dbcc_name);  // the path is ASCII

    // This thread takes no message while the arrival is announced.
    HANDLE announcer = CreateThread(nullptr, 0, Announce, &announcement, 0, nullptr);
    ASSERT_NE(announcer, nullptr);
    EXPECT_EQ(WaitForSingleObject(announcer, 60000), WAIT_OBJECT_0);
    CloseHandle(announcer);
    EXPECT_NE(announcement.sent, 0) << "the source's window did not take the notification in time";

    std::vector<std::string> arrived;
    EXPECT_TRUE(arrivals->Wait(0, arrived));
    EXPECT_EQ(arrived, std::vector<std::string>{path});
    arrived.clear();
    EXPECT_TRUE(arrivals->Wait(0, arrived));
    EXPECT_TRUE(arrived.empty());
}

// --- Keyboard input ----------------------------------------------------------------

// The path of an interface that the system tells as a keyboard, or as none.
std::string KeyboardInterfacePath(hid::Platform& platform, bool keyboard) {
    hid::InterfaceList list = platform.OpenInterfaceList();
    std::string path, found;
    for (std::uint32_t index = 0;
         found.empty() && platform.EnumInterface(list, index) && platform.GetInterfacePath(list, index, path); ++index) {
        hid::InterfaceDetails details;
        if (platform.GetInterfaceDetails(path, details) && details.reportsKnown && details.keyboard == keyboard)
            found = path;
    }
    platform.CloseInterfaceList(list);
    return found;
}

// The window that listens to the keyboards (after `after`, when given).
HWND RawKeyboardWindow(HWND after = nullptr) {
    return FindWindowExA(HWND_MESSAGE, after, "UsbReaderToolRawKeyboard", nullptr);
}

// Keys as a program synthesizes them, by scan code.
void SendKeys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (const auto& [scanCode, released] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = scanCode;
        input.ki.dwFlags = KEYEVENTF_SCANCODE | (released ? KEYEVENTF_KEYUP : 0);
        inputs.push_back(input);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

// A window of the test's own, shown in the foreground for as long as it lives.
// Wine makes Raw Input of keys only while some window of the desktop is in the
// foreground; on a user's desktop one always is, between tests under wine it may
// be none (the last one's windows gone).
class ForegroundWindow {
public:
    ForegroundWindow()
        : m_window(CreateWindowExA(WS_EX_TOPMOST, "STATIC", "keys", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                   nullptr, GetModuleHandleA(nullptr), nullptr)) {}
    ~ForegroundWindow() {
        if (m_window != nullptr) DestroyWindow(m_window);
    }
    ForegroundWindow(const ForegroundWindow&) = delete;
    ForegroundWindow& operator=(const ForegroundWindow&) = delete;

    // Whether the window came to the foreground within a generous bound.
    bool Shown() {
        if (m_window == nullptr) return false;
        const ULONGLONG deadline = GetTickCount64() + 60000;
        while (GetForegroundWindow() != m_window && GetTickCount64() < deadline) {
            SetForegroundWindow(m_window);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        }
        return GetForegroundWindow() == m_window;
    }

private:
    HWND m_window;
};

// The text that a keyboard types from now on, up to Enter; each state waited for
// generously. Empty when a state did not come.
std::string TypedUpToEnter(hid::KeyboardInput& input) {
    CardTyping card;
    hid::KeyState state;
    while (!card.Ended()) {
        if (!input.Next(60000, state)) return {};
        card.Take(state);
    }
    return card.Text();
}

// Wine's own keyboard stands behind the keys that a program synthesizes (on
// Windows, none does): they reach the listeners of its interface's device through
// the whole path, Raw Input's device name to the device, and no other listener.
TEST(Win32Keyboard, KeysReachOnlyTheListenersOfTheirKeyboardsDevice) {
    hid::win32::Platform platform;
    const std::string keyboard = KeyboardInterfacePath(platform, true);
    ASSERT_FALSE(keyboard.empty());
    std::unique_ptr<hid::KeyboardInput> first = platform.OpenKeyboardInput(keyboard);
    ASSERT_TRUE(first) << platform.GetLastError();
    std::unique_ptr<hid::KeyboardInput> second = platform.OpenKeyboardInput(keyboard);
    ASSERT_TRUE(second) << platform.GetLastError();
    std::unique_ptr<hid::KeyboardInput> other = hid::win32::OpenRawKeyboard("{another reader}");
    ASSERT_TRUE(other);

    ForegroundWindow foreground;
    ASSERT_TRUE(foreground.Shown());
    // Shift+a, 1, Enter by scan code.
    SendKeys({{0x2A, false}, {0x1E, false}, {0x1E, true}, {0x2A, true}, {0x02, false}, {0x02, true}, {0x1C, false},
              {0x1C, true}});
    EXPECT_EQ(TypedUpToEnter(*first), "A1");
    EXPECT_EQ(TypedUpToEnter(*second), "A1");
    hid::KeyState state;
    EXPECT_FALSE(other->Next(0, state)) << "another reader's listener heard the keys";
    EXPECT_EQ(platform.GetLastError(), hid::kErrorTimeout);
    // Enter's release comes last; then nothing more.
    EXPECT_TRUE(first->Next(60000, state));
    EXPECT_EQ(state, hid::KeyState{});
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(first->Next(200, state));
    EXPECT_EQ(platform.GetLastError(), hid::kErrorTimeout);
    EXPECT_GE(GetTickCount64() - start, 150u) << "the wait did not last its bound";
}

// One window listens, there while any listener is, and gone with the last: no
// thread or handle is left behind. (The first window of a process makes the system
// keep handles of its own: the count is compared across many more listeners than
// it could account for.)
TEST(Win32Keyboard, TheWindowGoesWithTheLastListenerAndLeavesNoHandleOpen) {
    hid::win32::Platform platform;
    const std::string keyboard = KeyboardInterfacePath(platform, true);
    ASSERT_FALSE(keyboard.empty());
    const auto openAndClose = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            EXPECT_EQ(RawKeyboardWindow(), nullptr);
            std::unique_ptr<hid::KeyboardInput> first = platform.OpenKeyboardInput(keyboard);
            std::unique_ptr<hid::KeyboardInput> second = platform.OpenKeyboardInput(keyboard);
            ASSERT_TRUE(first && second) << platform.GetLastError();
            const HWND window = RawKeyboardWindow();
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(RawKeyboardWindow(window), nullptr) << "a second window";
            first.reset();
            EXPECT_EQ(RawKeyboardWindow(), window);
            second.reset();
            EXPECT_EQ(RawKeyboardWindow(), nullptr);
        }
    };
    openAndClose(3);
    const int handlesBefore = OpenHandleCount();
    constexpr int kRounds = 20;
    openAndClose(kRounds);
    EXPECT_LT(OpenHandleCount() - handlesBefore, kRounds / 2) << "a listener left a handle open";
}

TEST_F(Win32PlatformTest, KeyboardInputIsRefusedForAnInterfaceThatIsNoKeyboardOrIsNotThere) {
    const std::string notKeyboard = KeyboardInterfacePath(platform, false);
    ASSERT_FALSE(notKeyboard.empty());
    EXPECT_FALSE(platform.OpenKeyboardInput(notKeyboard));
    EXPECT_EQ(platform.GetLastError(), hid::kErrorInvalidData);
    EXPECT_FALSE(platform.OpenKeyboardInput(
        R"(\\?\hid#vid_1189&pid_8890&mi_01#8&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"));
    EXPECT_EQ(platform.GetLastError(), hid::kErrorFileNotFound);
}

// --- Bounded feature exchanges ----------------------------------------------------

// A platform whose feature exchanges are the system calls of a reader that answers
// at once (a set that succeeds, a get that fails with its own error) or never: a
// synchronous read of a pipe that nobody writes to, which a cancel ends, or which
// goes on after one (a driver that does not cancel) until the test writes to it.
class FeatureReaderStandIn final : public hid::ForwardingPlatform {
public:
    explicit FeatureReaderStandIn(hid::Platform& platform) : ForwardingPlatform(platform) {
        CreatePipe(&m_read, &m_write, nullptr, 0);
    }
    ~FeatureReaderStandIn() override {
        CloseHandle(m_read);
        CloseHandle(m_write);
    }
    bool silent = false;
    bool uncancellable = false;
    volatile LONG ended = 0;
    void Release() {
        DWORD written = 0;
        WriteFile(m_write, "x", 1, &written, nullptr);
    }

    bool SetFeature(hid::Handle, const std::uint8_t*, std::size_t) override { return Answer(true); }
    bool GetFeature(hid::Handle, std::uint8_t* report, std::size_t) override {
        report[0] = 0x5A;
        return Answer(false);
    }

private:
    bool Answer(bool ok) {
        if (silent) {
            char byte;
            DWORD got = 0;
            bool read = false;
            while (!(read = ReadFile(m_read, &byte, 1, &got, nullptr) != FALSE) &&
                   ::GetLastError() == ERROR_OPERATION_ABORTED && uncancellable) {
            }
            InterlockedIncrement(&ended);
            return read;
        }
        ::SetLastError(ok ? 0 : ERROR_GEN_FAILURE);
        InterlockedIncrement(&ended);
        return ok;
    }
    HANDLE m_read = nullptr, m_write = nullptr;
};

TEST_F(Win32PlatformTest, FeatureExchangesEndWithinTheirBoundWhenTheReaderNeverAnswers) {
    FeatureReaderStandIn reader(platform);
    hid::win32::BoundedFeaturePlatform bounded(reader, 300);
    std::uint8_t report[9] = {};
    // A handle of the caller's, which each exchange's thread duplicates.
    const HANDLE device = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const hid::Handle handle = reinterpret_cast<hid::Handle>(device);

    // An answer comes back as it is, with its last-error code.
    EXPECT_TRUE(bounded.SetFeature(handle, report, sizeof report));
    EXPECT_FALSE(bounded.GetFeature(handle, report, sizeof report));
    EXPECT_EQ(bounded.GetLastError(), static_cast<std::uint32_t>(ERROR_GEN_FAILURE));
    EXPECT_EQ(report[0], 0x5A);

    reader.silent = true;
    for (const bool set : {true, false}) {
        const ULONGLONG start = GetTickCount64();
        EXPECT_FALSE(set ? bounded.SetFeature(handle, report, sizeof report)
                         : bounded.GetFeature(handle, report, sizeof report));
        EXPECT_EQ(bounded.GetLastError(), hid::kErrorTimeout);
        EXPECT_LT(GetTickCount64() - start, 30000u) << "the exchange was not cancelled";
    }
    EXPECT_EQ(reader.ended, 4);
    EXPECT_EQ(debug.traces, (std::vector<std::string>{"set feature timed out", "get feature timed out"}));

    // A call that the driver does not cancel is left to its thread, which ends
    // with it: the caller's wait is bounded all the same.
    reader.uncancellable = true;
    report[0] = 0;
    EXPECT_FALSE(bounded.GetFeature(handle, report, sizeof report));
    EXPECT_EQ(bounded.GetLastError(), hid::kErrorTimeout);
    EXPECT_EQ(report[0], 0) << "the caller's report was written to";
    EXPECT_EQ(reader.ended, 4);
    reader.Release();
    for (int i = 0; i < 3000 && reader.ended != 5; ++i) Sleep(10);
    EXPECT_EQ(reader.ended, 5);
    CloseHandle(device);
}

TEST_F(Win32PlatformTest, FindsNoSupportedReaderAmongThePresentInterfaces) {
    EXPECT_EQ(FindReader(), READER_NONE);
    EXPECT_TRUE(debug.traces.empty());
}

class OpenWithoutReader : public Win32PlatformTest, public ::testing::WithParamInterface<ReaderKind> {};

TEST_P(OpenWithoutReader, GivesTheInvalidHandle) {
    g_nReaderKind = GetParam();
    EXPECT_EQ(OpenReader(), hid::kInvalidHandle);
    EXPECT_EQ(g_nSessionKind, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenWithoutReader, ::testing::Values(READER_FEATURE, READER_REPORT));

// --- Report I/O on real overlapped handles ----------------------------------------
// A named pipe stands in for a report reader's interface: the test holds the
// reader's end, the program's end is opened for reading and writing with
// overlapped I/O as a reader handle is, and each message arrives whole, like a
// report. The pipe buffers nothing, so a write stays pending until the reader's
// end reads, and a read until it writes.

// One overlapped operation on the reader's end; cancelled and awaited if still
// pending when it goes.
class ReaderSideIo {
public:
    explicit ReaderSideIo(HANDLE pipe) : m_pipe(pipe), m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        m_overlapped.hEvent = m_event;
    }
    ~ReaderSideIo() {
        if (m_issued && !HasOverlappedIoCompleted(&m_overlapped)) {
            CancelIo(m_pipe);
            DWORD ignored = 0;
            GetOverlappedResult(m_pipe, &m_overlapped, &ignored, TRUE);
        }
        CloseHandle(m_event);
    }
    ReaderSideIo(const ReaderSideIo&) = delete;
    ReaderSideIo& operator=(const ReaderSideIo&) = delete;

    void Receive() {
        m_buffer.assign(256, 0xEE);
        Issued(ReadFile(m_pipe, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), nullptr, &m_overlapped));
    }
    void Send(const Bytes& report) {
        m_buffer = report;
        Issued(WriteFile(m_pipe, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), nullptr, &m_overlapped));
    }
    // What a finished Receive took; empty while it is still pending.
    Bytes Received() {
        DWORD count = 0;
        if (!GetOverlappedResult(m_pipe, &m_overlapped, &count, FALSE)) return {};
        return Bytes(m_buffer.begin(), m_buffer.begin() + count);
    }

private:
    void Issued(BOOL result) {
        m_issued = true;
        ASSERT_TRUE(result || GetLastError() == ERROR_IO_PENDING) << "error " << GetLastError();
    }

    HANDLE m_pipe;
    HANDLE m_event;
    OVERLAPPED m_overlapped{};
    bool m_issued = false;
    Bytes m_buffer;
};

class ReportPipe {
public:
    ReportPipe() {
        char name[64];
        std::snprintf(name, sizeof name, "\\\\.\\pipe\\usbrt-report-%lu", GetCurrentProcessId());
        readerEnd = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
        programEnd = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    }
    ~ReportPipe() {
        CloseHandle(programEnd);
        CloseHandle(readerEnd);
    }
    ReportPipe(const ReportPipe&) = delete;
    ReportPipe& operator=(const ReportPipe&) = delete;

    HANDLE readerEnd;
    HANDLE programEnd;
};

// What the reader does while the program's report operation runs.
enum class Reader {
    Answers,   // takes the report written, or has sent one for the read
    Silent,    // does nothing: the operation stays pending
    Refuses,   // the handle admits no data I/O: the operation fails at once
};

struct ReportCase {
    const char* name;
    Reader reader;
    bool expected;
    const char* expectedTrace;  // the outcome trace
};

class ReportIo : public Win32PlatformTest, public ::testing::WithParamInterface<ReportCase> {
protected:
    void SetUp() override {
        Win32PlatformTest::SetUp();
        ASSERT_NE(pipe.readerEnd, INVALID_HANDLE_VALUE);
        ASSERT_NE(pipe.programEnd, INVALID_HANDLE_VALUE);
        g_nSessionKind = READER_REPORT;
        g_nOutReportLen = 20;
        g_nInReportLen = 9;
    }

    // The handle the program works on: the pipe, or a query-only handle of a file.
    hid::Handle ProgramHandle() {
        if (GetParam().reader != Reader::Refuses) return reinterpret_cast<hid::Handle>(pipe.programEnd);
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        m_queryOnly = platform.Open(path, hid::OpenMode::QueryOnly);
        return m_queryOnly;
    }
    void TearDown() override {
        if (m_queryOnly != hid::kInvalidHandle) platform.Close(m_queryOnly);
        Win32PlatformTest::TearDown();
    }

    ReportPipe pipe;
    ReaderSideIo readerSide{pipe.readerEnd};

private:
    hid::Handle m_queryOnly = hid::kInvalidHandle;
};

std::string CaseName(const ::testing::TestParamInfo<ReportCase>& param) { return param.param.name; }

using ReportWrite = ReportIo;

TEST_P(ReportWrite, SendsOneWholeReportWithinTheBound) {
    const ReportCase& c = GetParam();
    if (c.reader == Reader::Answers) readerSide.Receive();
    const hid::Handle handle = ProgramHandle();
    ASSERT_NE(handle, hid::kInvalidHandle);
    const Bytes payload = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

    EXPECT_EQ(WriteReport(handle, payload.data(), static_cast<std::int32_t>(payload.size())), c.expected);

    ASSERT_EQ(debug.traces.size(), 2u);
    const std::string lengths = ",outlen:20,inlen:9";
    const std::string head = "handle:" + std::to_string(static_cast<int>(handle)) + ",err:";
    EXPECT_EQ(debug.traces[0].rfind(head, 0), 0u) << debug.traces[0];
    EXPECT_TRUE(debug.traces[0].ends_with(lengths)) << debug.traces[0];
    // The code the write left behind: pending, or the reason it was refused.
    if (c.reader == Reader::Silent) {
        EXPECT_EQ(debug.traces[0], head + "997" + lengths);
    } else if (c.reader == Reader::Refuses) {
        EXPECT_EQ(debug.traces[0], head + "5" + lengths);
    }
    EXPECT_EQ(debug.traces[1], c.expectedTrace);

    if (c.reader == Reader::Answers) {
        Bytes expected = {0x00, 0x01};
        expected.insert(expected.end(), payload.begin(), payload.end());
        expected.resize(20, 0x00);
        EXPECT_EQ(readerSide.Received(), expected);
    }
    if (c.reader == Reader::Silent) {
        // The cancelled write has ended and the handle stays usable.
        readerSide.Receive();
        EXPECT_TRUE(WriteReport(handle, payload.data(), 2));
        EXPECT_EQ(readerSide.Received(), Bytes({0x00, 0x01, 0x10, 0x11, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Pipe, ReportWrite,
                         ::testing::Values(ReportCase{"ReaderTakesIt", Reader::Answers, true, "write success"},
                                           ReportCase{"ReaderSilent", Reader::Silent, false, "write fail"},
                                           ReportCase{"HandleRefuses", Reader::Refuses, false, "write fail"}),
                         CaseName);

using ReportRead = ReportIo;

TEST_P(ReportRead, ReceivesOneReportWithinTheBound) {
    const ReportCase& c = GetParam();
    const Bytes sent = {0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    if (c.reader == Reader::Answers) readerSide.Send(sent);
    const hid::Handle handle = ProgramHandle();
    ASSERT_NE(handle, hid::kInvalidHandle);

    Bytes answer(12, 0x5A);
    EXPECT_EQ(ReadReport(handle, answer.data()), c.expected);

    EXPECT_EQ(debug.traces, std::vector<std::string>{c.expectedTrace});
    Bytes expected(12, 0x5A);
    if (c.expected) std::copy(sent.begin(), sent.end(), expected.begin());
    EXPECT_EQ(answer, expected);
}

INSTANTIATE_TEST_SUITE_P(Pipe, ReportRead,
                         ::testing::Values(ReportCase{"ReaderSentOne", Reader::Answers, true, "read success"},
                                           ReportCase{"ReaderSilent", Reader::Silent, false, "read fail"},
                                           ReportCase{"HandleRefuses", Reader::Refuses, false, "read fail"}),
                         CaseName);

}  // namespace

// The Win32 HID platform on the real system: the interfaces it lists, the reader
// search over them, and the bounded report I/O on real overlapped handles.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reader/reader_link.h"
#include "reader/win32/win32_arrivals.h"
#include "reader/win32/win32_platform.h"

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

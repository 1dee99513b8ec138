// readerctl-station.exe: the Windows service that keeps the site's configuration on
// every reader plugged into the computer. It runs readerctl's watch, the readers
// attached at its start first, with the profile %ProgramData%\USB Reader Tool\site.json,
// keeps the history beside it, and writes each line to the Application event log as
// an event of the type its priority says (a reader that failed is a warning). The
// service manager hears that it has started once the profile has been read; a
// profile that cannot be read stops it with readerctl's exit code as the service's
// own, nothing sent.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/readerctl/history.h"
#include "app/readerctl/readerctl.h"
#include "reader/reader_link.h"
#include "reader/win32/win32_arrivals.h"
#include "reader/win32/win32_bounded_features.h"
#include "reader/win32/win32_platform.h"

namespace {

wchar_t kServiceName[] = L"readerctl-station";
// The message of the event source's message table (station_messages.mc): the line.
constexpr DWORD kLineEvent = 1;

SERVICE_STATUS_HANDLE g_status = nullptr;

void Tell(DWORD state, DWORD code = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = code;
    status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 5000 : 0;
    SetServiceStatus(g_status, &status);
}

// Stop and shutdown end the watch after the reader in hand.
DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Tell(SERVICE_STOP_PENDING);
            readerctl::RequestStop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
        default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The machine's folder for the data of programs (C:\ProgramData), as the shell
// knows it: a service's environment need not name it. Empty when unknown.
std::string ProgramData() {
    PWSTR path = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
        folder.assign(size > 1 ? static_cast<std::size_t>(size - 1) : 0, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, path, -1, folder.data(), size, nullptr, nullptr);
    }
    CoTaskMemFree(path);
    return folder;
}

std::wstring Wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The lines written to it, each an event of the Application log: an error or a
// warning where the line begins with that syslog priority ("<3>", "<4>"),
// information otherwise.
class EventLogLines : public std::streambuf {
public:
    EventLogLines() : m_source(RegisterEventSourceW(nullptr, kServiceName)) {}
    ~EventLogLines() override {
        if (!m_line.empty()) Emit();
        if (m_source != nullptr) DeregisterEventSource(m_source);
    }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (c == '\n')
            Emit();
        else
            m_line += traits_type::to_char_type(c);
        return c;
    }

private:
    void Emit() {
        WORD type = EVENTLOG_INFORMATION_TYPE;
        if (m_line.starts_with("<3>")) type = EVENTLOG_ERROR_TYPE;
        if (m_line.starts_with("<4>")) type = EVENTLOG_WARNING_TYPE;
        if (m_line.size() >= 3 && m_line[0] == '<' && m_line[2] == '>') m_line.erase(0, 3);
        const std::wstring text = Wide(m_line);
        const wchar_t* strings[] = {text.c_str()};
        if (m_source != nullptr) ReportEventW(m_source, type, 0, kLineEvent, nullptr, 1, 0, strings, nullptr);
        m_line.clear();
    }

    const HANDLE m_source;
    std::string m_line;
};

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(kServiceName, Control, nullptr);
    if (g_status == nullptr) return;
    Tell(SERVICE_START_PENDING);
    int code = readerctl::kExitError;
    {
        EventLogLines events;
        std::ostream log(&events);
        hid::win32::Platform system;
        hid::win32::BoundedFeaturePlatform platform(system, kReportTimeoutMs);
        hid::SetActivePlatform(&platform);
        readerctl::Host host{log, log};
        host.syslogPriorities = true;
        host.openArrivals = hid::win32::OpenHidArrivals;
        host.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        host.ready = [] { Tell(SERVICE_RUNNING); };
        // The machine's history, whatever account the service runs as, beside the profile.
        const std::string programData = ProgramData();
        readerctl::HistorySurroundings surroundings;
        surroundings.system = true;
        surroundings.environment = [programData](const char* name) {
            return std::string(name) == "ProgramData" ? programData : std::string();
        };
        host.history = readerctl::HistoryPlaceIn(surroundings);
        if (programData.empty()) {
            log << "<3>readerctl: the folder ProgramData is not known: no site profile can be found\n";
        } else {
            const std::string profile = programData + "\\USB Reader Tool\\site.json";
            code = readerctl::Run({"readerctl", "watch", "--attached", "--profile", profile}, host);
        }
        hid::SetActivePlatform(nullptr);
        log.flush();
    }
    // A watch ended by the service manager ended as asked.
    Tell(SERVICE_STOPPED, code == readerctl::kExitInterrupted ? 0 : static_cast<DWORD>(code));
}

}  // namespace

int main() {
    const SERVICE_TABLE_ENTRYW services[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(services)) return 0;
    const std::string said =
        GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
            ? "readerctl-station.exe is the service readerctl-station, started by the service manager "
              "(net start readerctl-station); readerctl.exe is the program to run\n"
            : "readerctl-station: the service manager cannot be reached\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
    return 1;
}

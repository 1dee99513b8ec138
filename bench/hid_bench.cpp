// Measurements on the kernel's HID stack, run inside the QEMU guest by
// scripts/bench.sh against virtual devices made with uhid-reader. Each measurement
// interleaves the program's way with its reference, round by round, so that both
// see the same machine at the same moments. Every result is one line:
//
//   result KEY MEDIAN-US MIN-US MAX-US SAMPLES
//
//   usbrt-hid-bench discovery ROUNDS LABEL
//       FindReader, OpenReader + close and both together against hidapi's
//       hid_enumerate(0, 0) + match against the reader table + hid_open_path + close,
//       and against the least walk ("floor": floors::LeastFind, then close).
//   usbrt-hid-bench operation ROUNDS LABEL
//       OpenReader + SendConfig + close against three references, each with the
//       reports the program sent, recorded on the way: the same reports sent to the
//       known node with plain ioctl/write between open and close ("raw"), the
//       least system calls that make the same walk ("walk": the directory read,
//       open + ids + close of each interface listed before the reader, then the
//       reader's open, ids, reports and close), and that walk with the check of the
//       interface taken, that it can take the configuration ("floor":
//       floors::LeastSettings).
//   usbrt-hid-bench listing ROUNDS LABEL
//       ListReaders(ListAccess::Tell), in this process, against the least listing
//       (floors::LeastListing) with the same open and close of each reader's
//       configuration interface to tell its access.
//   usbrt-hid-bench processes ROUNDS LABEL "COMMAND" LABEL "COMMAND"...
//       Whole processes, started in turn, their output discarded.
//   usbrt-hid-bench watch LABEL COUNT ROUNDS
//       `readerctl watch --json` running throughout; each round plugs COUNT report
//       readers of two interfaces at once (uhid-reader --shape report-beside-keyboard
//       --count COUNT) and takes, for each, the time from the kernel's uevent that
//       its configuration interface was added (the event the watch listens to) to
//       the watch's line that it was configured, then unplugs them. Besides the result line: "percentile LABEL 95 MICROSECONDS".
//   usbrt-hid-bench hidapi-list
//       hid_enumerate(0, 0) + match as a whole process: prints each supported reader.
//   usbrt-hid-bench rss KEY "COMMAND"
//       The peak resident memory of the command, in KB: "rss KEY KB".
//   usbrt-hid-bench record
//       The reports of one Settings on the first reader, one word each.
//   usbrt-hid-bench replay REPORT... NODE...
//       Those reports by plain ioctl/write on each node in turn, as a whole process:
//       the reference of readerctl set --all.
//
// Errors (no reader found, an operation that failed) go to stderr with status 1.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "protocol/reader_config.h"
#include "reader/linux/linux_platform.h"
#include "reader/reader_link.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "usbrt-hid-bench: %s\n", message.c_str());
    std::exit(1);
}

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The samples of one measured thing.
struct Series {
    std::string key;
    std::function<void()> run;
    std::vector<double> samples;
};

// Runs every series once per round, starting each round with the next series, so
// that no series always runs first after the others warmed the caches.
void Measure(std::vector<Series>& series, int rounds) {
    for (Series& s : series) s.run();  // warm-up, not counted
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < series.size(); ++i) {
            Series& s = series[(i + static_cast<std::size_t>(round)) % series.size()];
            const Clock::time_point start = Clock::now();
            s.run();
            s.samples.push_back(Microseconds(Clock::now() - start));
        }
    }
    for (Series& s : series) {
        std::vector<double> sorted = s.samples;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("result %s %.1f %.1f %.1f %zu\n", s.key.c_str(), median, sorted.front(), sorted.back(), n);
    }
}

// hidapi's way: the whole listing, then the first supported reader in it.
std::string HidapiFind() {
    hid_device_info* all = hid_enumerate(0, 0);
    std::string path;
    for (const hid_device_info* d = all; d != nullptr && path.empty(); d = d->next)
        if (SupportedReaderKind(d->vendor_id, d->product_id) != READER_NONE) path = d->path;
    hid_free_enumeration(all);
    return path;
}

void HidapiFindAndOpen() {
    const std::string path = HidapiFind();
    if (path.empty()) Fail("hidapi found no supported reader");
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) Fail("hidapi cannot open " + path);
    hid_close(device);
}

void LeastFindAndOpen() {
    const int fd = floors::LeastFind(O_RDWR | O_NONBLOCK);
    if (fd < 0) Fail("the least walk found no supported reader");
    close(fd);
}

void ProgramFind(ReaderKind expected) {
    if (FindReader() != expected) Fail("FindReader found no supported reader");
}

void ProgramOpen() {
    const ReaderHandle handle = OpenReader();
    if (handle == hid::kInvalidHandle) Fail("OpenReader opened no reader");
    CloseReader(handle);
}

// The Linux platform, with a record of the reports that go out through it.
class RecordingPlatform final : public hid::ForwardingPlatform {
public:
    using Report = floors::Report;
    std::vector<Report> reports;
    std::string openedPath;
    int openedFlags = 0;  // the open(2) flags of the reader's open
    bool recording = false;

    RecordingPlatform() : ForwardingPlatform(linux_) {}

    hid::Handle Open(const std::string& path, hid::OpenMode mode) override {
        const hid::Handle handle = ForwardingPlatform::Open(path, mode);
        if (recording && handle != hid::kInvalidHandle) {
            openedPath = path;
            // As the platform opens: a query-only open takes the first access mode
            // that is allowed, O_RDWR where the benchmark runs.
            openedFlags = mode == hid::OpenMode::ReadWriteBounded ? O_RDWR | O_NONBLOCK : O_RDWR;
        }
        return handle;
    }
    bool SetFeature(hid::Handle h, const std::uint8_t* r, std::size_t n) override {
        Record(Report::SetFeature, r, n);
        return ForwardingPlatform::SetFeature(h, r, n);
    }
    bool GetFeature(hid::Handle h, std::uint8_t* r, std::size_t n) override {
        Record(Report::GetFeature, r, n);
        return ForwardingPlatform::GetFeature(h, r, n);
    }
    std::unique_ptr<hid::PendingIo> StartWrite(hid::Handle h, const std::uint8_t* r, std::size_t n) override {
        Record(Report::Write, r, n);
        return ForwardingPlatform::StartWrite(h, r, n);
    }

private:
    void Record(Report::What what, const std::uint8_t* bytes, std::size_t length) {
        if (recording) reports.push_back({what, std::vector<std::uint8_t>(bytes, bytes + length)});
    }
    hid::LinuxPlatform linux_;  // constructed after the base, which only keeps a reference to it
};

// The recorded reports with plain ioctl and write on `fd`, open at `node`.
void SendReports(int fd, const std::string& node, const std::vector<RecordingPlatform::Report>& reports) {
    if (!floors::SendReports(fd, reports)) Fail("the reference exchange failed on " + node + ": " + std::strerror(errno));
}

// The least the kernel allows for the same exchange: open the known node, the
// recorded reports with plain ioctl and write, close.
void RawSequence(const std::string& node, const std::vector<RecordingPlatform::Report>& reports) {
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + node + ": " + std::strerror(errno));
    SendReports(fd, node, reports);
    close(fd);
}

// The least system calls that make the walk of one Settings: the directory read of
// the listing, in its order open + ids + close of each interface before the reader
// (opened with `flags`, as the walk opens them), then the reader's open, its ids,
// the recorded reports and its close.
void RawWalk(const std::string& node, int flags, const std::vector<RecordingPlatform::Report>& reports) {
    for (const std::string& path : floors::HidrawNodes()) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        hidraw_devinfo info{};
        const bool reader = ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
                            SupportedReaderKind(static_cast<unsigned short>(info.vendor),
                                      static_cast<unsigned short>(info.product)) != READER_NONE;
        if (reader) {
            if (path != node) Fail("the walk met the reader at " + path + ", not at " + node);
            SendReports(fd, node, reports);
        }
        close(fd);
        if (reader) return;
    }
    Fail("the walk did not meet the reader at " + node);
}

int Discovery(int rounds, const std::string& label) {
    hid::LinuxPlatform platform;
    hid::SetActivePlatform(&platform);
    if (hid_init() != 0) Fail("hid_init failed");
    const ReaderKind kind = FindReader();
    if (kind == READER_NONE) Fail("no supported reader present");
    g_nReaderKind = kind;
    std::vector<Series> series = {
        {label + "/find", [&] { ProgramFind(kind); }, {}},
        {label + "/open", [] { ProgramOpen(); }, {}},
        {label + "/find+open", [&] { ProgramFind(kind); ProgramOpen(); }, {}},
        {label + "/hidapi", [] { HidapiFindAndOpen(); }, {}},
        {label + "/floor", [] { LeastFindAndOpen(); }, {}},
    };
    Measure(series, rounds);
    hid_exit();
    hid::SetActivePlatform(nullptr);
    return 0;
}

// One "Settings" of the factory configuration, as the form sends it, on the first
// supported reader.
void Settings() {
    const ReaderHandle handle = OpenReader();
    if (handle == hid::kInvalidHandle) Fail("OpenReader opened no reader");
    const std::uint8_t sent = SendConfig(handle, FactoryConfig());
    CloseReader(handle);
    if (sent != kSendDone) Fail("SendConfig did not deliver the configuration");
}

// Finds the reader and records one Settings on it.
void Record(RecordingPlatform& platform) {
    hid::SetActivePlatform(&platform);
    g_nReaderKind = FindReader();
    if (g_nReaderKind == READER_NONE) Fail("no supported reader present");
    platform.recording = true;
    Settings();
    platform.recording = false;
}

int Operation(int rounds, const std::string& label) {
    RecordingPlatform platform;
    Record(platform);
    const std::string node = platform.openedPath;
    const int flags = platform.openedFlags;
    const std::vector<RecordingPlatform::Report> reports = platform.reports;
    // The operation measured on the platform itself, as the program has it.
    hid::LinuxPlatform direct;
    hid::SetActivePlatform(&direct);
    auto operation = [] { Settings(); };
    std::vector<Series> series = {
        {label + "/operation", operation, {}},
        {label + "/raw", [&] { RawSequence(node, reports); }, {}},
        {label + "/walk", [&] { RawWalk(node, flags, reports); }, {}},
        {label + "/floor",
         [&] {
             if (!floors::LeastSettings(flags, g_nReaderKind, reports))
                 Fail("the least Settings failed on " + node);
         },
         {}},
    };
    Measure(series, rounds);
    hid::SetActivePlatform(nullptr);
    return 0;
}

// Starts `command` (split at spaces) with its output discarded and waits for it;
// returns its peak resident memory in KB.
long RunProcess(const std::vector<std::string>& command) {
    const pid_t pid = fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("'" + command.front() + "' failed (status " + std::to_string(WEXITSTATUS(status)) + ")");
    return usage.ru_maxrss;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    if (words.empty()) Fail("empty command");
    return words;
}

// LABEL COMMAND pairs from `words`.
int Processes(int rounds, int count, char** words) {
    if (count < 2 || count % 2 != 0) Fail("processes takes LABEL COMMAND pairs");
    std::vector<std::vector<std::string>> commands;
    for (int w = 1; w < count; w += 2) commands.push_back(Words(words[w]));
    std::vector<Series> series;
    for (int w = 0; w < count; w += 2) {
        const std::vector<std::string>& command = commands[static_cast<std::size_t>(w / 2)];
        series.push_back({words[w], [&command] { RunProcess(command); }, {}});
    }
    Measure(series, rounds);
    return 0;
}

// Opens and closes `path` as telling a reader's access opens it.
void TellAccess(const std::string& path, int kind) {
    const int fd = open(path.c_str(), (kind == READER_FEATURE ? O_RDWR : O_RDWR | O_NONBLOCK) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) Fail("cannot open " + path);
    if (kind == READER_REPORT && floors::RefusedKeyboard(fd)) Fail(path + " is a keyboard");
    close(fd);
}

int Listing(int rounds, const std::string& label) {
    hid::LinuxPlatform platform;
    hid::SetActivePlatform(&platform);
    std::vector<Series> series = {
        {label + "/listing",
         [] {
             if (ListReaders(ListAccess::Tell).readers.empty()) Fail("ListReaders found no reader");
         },
         {}},
        {label + "/floor",
         [] {
             const std::vector<floors::ListedReader> readers = floors::LeastListing();
             if (readers.empty()) Fail("the least listing found no reader");
             for (const floors::ListedReader& reader : readers)
                 if (!reader.configuration.empty()) TellAccess(reader.configuration, reader.kind);
         },
         {}},
    };
    Measure(series, rounds);
    hid::SetActivePlatform(nullptr);
    return 0;
}

// The reports of one Settings as words: S (set feature), G (get feature) or W
// (write), then the bytes in hex.
int RecordReports() {
    RecordingPlatform platform;
    Record(platform);
    hid::SetActivePlatform(nullptr);
    static constexpr char kWhat[] = {'S', 'G', 'W'};
    for (const RecordingPlatform::Report& report : platform.reports) {
        std::printf("%c", kWhat[report.what]);
        for (const std::uint8_t byte : report.bytes) std::printf("%02x", byte);
        std::printf("\n");
    }
    return 0;
}

// The reference sequence on each node, with the reports RecordReports printed;
// the words that start with '/' are the nodes.
int Replay(int count, char** words) {
    std::vector<RecordingPlatform::Report> reports;
    std::vector<std::string> nodes;
    for (int w = 0; w < count; ++w) {
        const std::string word = words[w];
        if (word[0] == '/') {
            nodes.push_back(word);
            continue;
        }
        RecordingPlatform::Report report{};
        const char* kinds = "SGW";
        const char* kind = std::strchr(kinds, word[0]);
        if (kind == nullptr || word.size() % 2 != 1) Fail("bad report " + word);
        report.what = static_cast<floors::Report::What>(kind - kinds);
        for (std::size_t i = 1; i < word.size(); i += 2)
            report.bytes.push_back(static_cast<std::uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
        reports.push_back(std::move(report));
    }
    for (const std::string& node : nodes) RawSequence(node, reports);
    return 0;
}

int PeakMemory(const std::string& key, const std::string& command) {
    std::printf("rss %s %ld\n", key.c_str(), RunProcess(Words(command)));
    return 0;
}

// A process started with its stdout (and stderr, when `err` is set) on pipes.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string outText, errText;  // read and not yet taken as lines
};

Child Start(const std::vector<std::string>& command, bool err) {
    int out[2], errPipe[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (err && pipe2(errPipe, O_CLOEXEC) != 0)) Fail("pipe failed");
    Child child;
    child.pid = fork();
    if (child.pid < 0) Fail("fork failed");
    if (child.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (err) dup2(errPipe[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    child.out = out[0];
    if (err) {
        close(errPipe[1]);
        child.err = errPipe[0];
    }
    return child;
}

// Reads what `fd` has into `text`; false at its end.
bool ReadInto(int fd, std::string& text) {
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
    return got > 0;
}

// The next whole line of `text`, taken off it; false when there is none yet.
bool TakeLine(std::string& text, std::string& line) {
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) return false;
    line = text.substr(0, end);
    text.erase(0, end + 1);
    return true;
}

// The text of `key` in a JSON line of the watch ("" when absent).
std::string JsonText(const std::string& line, const std::string& key) {
    const std::string start = "\"" + key + "\":\"";
    const std::size_t at = line.find(start);
    if (at == std::string::npos) return {};
    const std::size_t from = at + start.size();
    return line.substr(from, line.find('"', from) - from);
}

void Stop(Child& child) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    for (int fd : {child.out, child.err})
        if (fd >= 0) close(fd);
}

// A socket with the kernel's uevents, as the watch listens to them; -1 when it cannot be had.
int KernelUevents() {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    const int on = 1;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        Fail("no uevent socket");
    return fd;
}

// The system's real time in microseconds: the clock of the kernel's timestamps.
double RealTimeUs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The hidraw nodes that the queued uevents say were added, each with the time the
// kernel sent its event (real time, in microseconds).
void TakeAddedNodes(int fd, std::map<std::string, double>& added) {
    char message[8192];
    for (;;) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        iovec part{message, sizeof message - 1};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd, &header, 0);
        if (got <= 0) break;
        double sent = RealTimeUs();
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                sent = static_cast<double>(stamp.tv_sec) * 1e6 + static_cast<double>(stamp.tv_nsec) / 1e3;
            }
        message[got] = '\0';
        if (std::strncmp(message, "add@", 4) != 0) continue;
        std::string subsystem, name;
        for (const char* field = message; field < message + got; field += std::strlen(field) + 1) {
            if (std::strncmp(field, "SUBSYSTEM=", 10) == 0) subsystem = field + 10;
            if (std::strncmp(field, "DEVNAME=", 8) == 0) name = field + 8;
        }
        if (subsystem == "hidraw" && !name.empty()) added.emplace("/dev/" + name.substr(name.rfind('/') + 1), sent);
    }
}

// From the kernel's uevent that a reader's configuration interface was added (the
// event the watch listens to; the interface is usable from then on), by the
// kernel's timestamp, to the moment the watch's line that it was configured is read.
int Watch(const std::string& label, int count, int rounds) {
    const int uevents = KernelUevents();
    Child watch = Start({"readerctl", "watch", "--json", "--format", "6H10D"}, true);
    std::vector<double> latencies;
    bool watching = false;
    std::string said;  // the watch's messages, and its lines of no reader of a round
    for (int round = 0; round < rounds; ++round) {
        while (!watching) {  // until the watch says it is waiting, no reader is plugged in
            pollfd p{watch.err, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || !ReadInto(watch.err, watch.errText)) Fail("the watch did not start");
            for (std::string line; TakeLine(watch.errText, line);)
                watching = watching || line.find("waiting for readers") != std::string::npos;
        }
        Child readers = Start({"uhid-reader", "--shape", "report-beside-keyboard", "--uniq", label + "-" + std::to_string(round),
                               "--count", std::to_string(count)},
                              false);
        const Clock::time_point patience = Clock::now() + std::chrono::seconds(120);
        std::map<std::string, double> added, configured;  // by node, real time in microseconds
        std::vector<std::string> nodes;  // the configuration interfaces of this round
        int measured = 0;
        while (measured < count) {
            if (Clock::now() > patience) Fail("the watch did not configure every reader; it said:\n" + said);
            pollfd fds[] = {{uevents, POLLIN, 0}, {watch.out, POLLIN, 0}, {watch.err, POLLIN, 0}, {readers.out, POLLIN, 0}};
            if (poll(fds, 4, 1000) < 0 && errno != EINTR) Fail("poll failed");
            TakeAddedNodes(uevents, added);
            if ((fds[2].revents & (POLLIN | POLLHUP)) != 0 && !ReadInto(watch.err, watch.errText))
                Fail("the watch ended: " + said);
            for (std::string line; TakeLine(watch.errText, line);) said += line + "\n";
            if ((fds[3].revents & (POLLIN | POLLHUP)) != 0 && !ReadInto(readers.out, readers.outText))
                Fail("uhid-reader ended");
            for (std::string line; TakeLine(readers.outText, line);)
                if (line.rfind("ready /dev/", 0) == 0) nodes.push_back(line.substr(6));
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0 && !ReadInto(watch.out, watch.outText)) Fail("the watch ended");
            for (std::string line; TakeLine(watch.outText, line);) {
                const std::string path = JsonText(line, "path");
                if (path.empty() || JsonText(line, "line") != "reader") continue;
                if (JsonText(line, "result") != "configured") Fail(path + ": " + line);
                configured.emplace(path, RealTimeUs());
            }
            for (const std::string& node : nodes) {
                const auto from = added.find(node), to = configured.find(node);
                if (from == added.end() || to == configured.end()) continue;
                latencies.push_back(to->second - from->second);
                added.erase(from);
                configured.erase(to);
                ++measured;
            }
        }
        Stop(readers);
        for (const std::string& node : nodes)
            for (int i = 0; access(node.c_str(), F_OK) == 0; ++i) {
                if (i > 600) Fail(node + " stays");
                usleep(10000);
            }
    }
    Stop(watch);
    close(uevents);
    std::sort(latencies.begin(), latencies.end());
    const std::size_t n = latencies.size();
    const double median = n % 2 == 1 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    const std::size_t p95 = std::min(n - 1, (n * 95 + 99) / 100 - 1);
    std::printf("result %s %.1f %.1f %.1f %zu\n", label.c_str(), median, latencies.front(), latencies.back(), n);
    std::printf("percentile %s 95 %.1f\n", label.c_str(), latencies[p95]);
    return 0;
}

int HidapiList() {
    if (hid_init() != 0) Fail("hid_init failed");
    hid_device_info* all = hid_enumerate(0, 0);
    int found = 0;
    for (const hid_device_info* d = all; d != nullptr; d = d->next) {
        if (SupportedReaderKind(d->vendor_id, d->product_id) == READER_NONE) continue;
        std::printf("%s %04X:%04X\n", d->path, d->vendor_id, d->product_id);
        ++found;
    }
    hid_free_enumeration(all);
    hid_exit();
    return found > 0 ? 0 : 3;
}

int Rounds(const char* text) {
    const int rounds = std::atoi(text);
    if (rounds < 1) Fail(std::string("bad round count ") + text);
    return rounds;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "discovery" && argc == 4) return Discovery(Rounds(argv[2]), argv[3]);
    if (command == "operation" && argc == 4) return Operation(Rounds(argv[2]), argv[3]);
    if (command == "listing" && argc == 4) return Listing(Rounds(argv[2]), argv[3]);
    if (command == "watch" && argc == 5) return Watch(argv[2], Rounds(argv[3]), Rounds(argv[4]));
    if (command == "processes" && argc >= 7) return Processes(Rounds(argv[2]), argc - 3, argv + 3);
    if (command == "hidapi-list" && argc == 2) return HidapiList();
    if (command == "record" && argc == 2) return RecordReports();
    if (command == "rss" && argc == 4) return PeakMemory(argv[2], argv[3]);
    if (command == "replay" && argc >= 4) return Replay(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "usage: usbrt-hid-bench discovery|operation|listing ROUNDS LABEL\n"
                 "       usbrt-hid-bench processes ROUNDS LABEL \"COMMAND\" LABEL \"COMMAND\"...\n"
                 "       usbrt-hid-bench watch LABEL COUNT ROUNDS\n"
                 "       usbrt-hid-bench hidapi-list\n"
                 "       usbrt-hid-bench record\n"
                 "       usbrt-hid-bench rss KEY \"COMMAND\"\n"
                 "       usbrt-hid-bench replay REPORT... NODE...\n");
    return 2;
}

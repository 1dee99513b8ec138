// Fuzzes readerctl's command line: the input, cut at newlines, is the argument
// list, run against simulated readers of both kinds (and a foreign device). Every
// run must end with one of the documented exit codes and nothing left open; a
// usage error sends nothing to any reader, and only a run that configured (exit 0,
// or 1 for some) may have sent anything. Arguments that save a profile are left
// out; paths are not, and the profiles of kFiles wait in kFolder for them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/readerctl/readerctl.h"
#include "reader/sim/sim_platform.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) line += " [" + arg + "]";
    std::fprintf(stderr, "readerctl:%s: %s\n", line.c_str(), what.c_str());
    std::abort();
}

// Profiles that the seeds name: one that is taken, one that is no JSON, one too
// large, and a folder.
const char* const kFolder = "/tmp/usbrt-readerctl-args-fuzz";

void MakeFiles() {
    std::filesystem::create_directories(std::string(kFolder) + "/folder.json");
    std::ofstream(std::string(kFolder) + "/site.json") << "{\"format\": \"8H10D\", \"enter\": false}\n";
    std::ofstream(std::string(kFolder) + "/broken.json") << "{\"format\": \"8H10D\",\n \"enter\": fals}\n";
    std::ofstream(std::string(kFolder) + "/large.json") << std::string(2 * 1024 * 1024, ' ');
}

std::size_t ReportsReceived(hid::sim::Platform& sim) {
    std::size_t reports = 0;
    for (const char* path : {"f", "r1", "r2", "k"})
        reports += sim.Find(path).featureReportsReceived.size() + sim.Find(path).outputReportsReceived.size();
    return reports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args = {"readerctl"};
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (!arg.empty()) args.push_back(arg);
    if (args.size() > 24) return 0;
    // Saving a profile writes wherever it is told: that does not come from random
    // arguments. A profile is read only from a regular file, and at most 1 MiB of it.
    for (const std::string& given : args)
        if (given.find("save") != std::string::npos) return 0;
    static const bool made = (MakeFiles(), true);
    (void)made;

    hid::sim::Platform sim;
    sim.Add(hid::sim::FeatureReader("f"));
    sim.Add(hid::sim::ReportReader("r1", 1));
    sim.Add(hid::sim::ReportReader("r2", 2));
    sim.Add(hid::sim::OtherDevice("k"));
    hid::SetActivePlatform(&sim);
    g_nReaderKind = g_nSessionKind = READER_NONE;

    std::ostringstream out, err;
    std::istringstream in("a0a1a2a3a4a5\n");  // for --key -
    readerctl::Host host{out, err};
    host.in = &in;
    host.now = [] { return std::string("12:00:00"); };
    host.sleep = [](std::uint32_t) {};
    // No arrivals: `watch` reports that it cannot watch rather than wait.
    const int code = readerctl::Run(args, host);
    readerctl::ClearStop();
    hid::SetActivePlatform(nullptr);

    if (code != readerctl::kExitConfigured && code != readerctl::kExitFailed && code != readerctl::kExitUsage &&
        code != readerctl::kExitNoReader && code != readerctl::kExitNoAccess && code != readerctl::kExitError &&
        code != readerctl::kExitInterrupted)
        Fail("undocumented exit code " + std::to_string(code), args);
    if (sim.OpenHandles() != 0 || sim.OpenLists() != 0 || sim.PendingOperations() != 0)
        Fail("left handles, listings or operations open", args);
    if (code != readerctl::kExitConfigured && code != readerctl::kExitFailed && ReportsReceived(sim) != 0)
        Fail("sent reports, yet ended with exit code " + std::to_string(code) + "\n" + err.str(), args);
    return 0;
}

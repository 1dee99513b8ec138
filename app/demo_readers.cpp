/*
 * Turns the program's one optional argument into a simulated reader on the caller's platform, and
 * changes nothing when the argument is wrong.
 */
#include "app/demo_readers.h"

#include <cstdio>
#include <string_view>

namespace demo {

bool InstallReaders(int argc, char** argv, hid::sim::Platform& platform) {
    const std::string_view choice = argc > 1 ? argv[1] : "report";
    if (argc > 2 || (choice != "feature" && choice != "report" && choice != "none")) {
        std::fprintf(stderr,
                     "usage: %s [feature|report|none]\n"
                     "  feature  a simulated reader configured by feature reports\n"
                     "  report   a simulated reader configured by output reports (the default)\n"
                     "  none     no reader attached\n",
                     argc > 0 ? argv[0] : "demo");
        return false;
    }
    if (choice == "feature") platform.Add(hid::sim::FeatureReader("demo-reader"));
    if (choice == "report") platform.Add(hid::sim::ReportReader("demo-reader"));
    platform.echo = true;
    // Only a pointer is handed over, so `platform` must outlive its use; the callers set the
    // active platform back to null before theirs goes.
    hid::SetActivePlatform(&platform);
    return true;
}

}  // namespace demo

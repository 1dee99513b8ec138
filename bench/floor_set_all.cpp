// The floor of row 2c, `readerctl set --all`, as a whole process: the least listing,
// then for each reader open, ids, the keyboard check, the recorded reports, close.
//
//   usbrt-floor-set-all REPORT...     (the words `usbrt-hid-bench record` prints)
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/floors.h"
#include "reader/reader_link.h"

int main(int argc, char** argv) {
    std::vector<floors::Report> reports;
    for (int w = 1; w < argc; ++w) {
        const std::string word = argv[w];
        const char* kinds = "SGW";
        // The letter's position in "SGW" becomes the enum value below, so the letters must stay in
        // the order of Report::What. The length must be odd, one letter and then two digits for
        // each byte: "S0102" is a SetFeature of the bytes 01 and 02.
        const char* kind = word.empty() ? nullptr : std::strchr(kinds, word[0]);
        if (kind == nullptr || word.size() % 2 != 1) {
            std::fprintf(stderr, "usbrt-floor-set-all: bad report %s\n", word.c_str());
            return 2;
        }
        floors::Report report{static_cast<floors::Report::What>(kind - kinds), {}};
        for (std::size_t i = 1; i < word.size(); i += 2)
            report.bytes.push_back(static_cast<std::uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
        reports.push_back(std::move(report));
    }
    int configured = 0;
    for (const floors::ListedReader& reader : floors::LeastListing()) {
        if (reader.configuration.empty()) continue;
        const int flags = reader.kind == READER_FEATURE ? O_RDWR : O_RDWR | O_NONBLOCK;
        const int fd = open(reader.configuration.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        hidraw_devinfo info{};
        // The ids are asked again on the open node, since the node may belong to another device by
        // now. The chain stops at the first check that fails, so no report goes out before all of
        // them have passed. Only a report reader gets the keyboard check.
        const bool sent = ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
                          SupportedReaderKind(static_cast<std::uint16_t>(info.vendor),
                                              static_cast<std::uint16_t>(info.product)) == reader.kind &&
                          !(reader.kind == READER_REPORT && floors::RefusedKeyboard(fd)) &&
                          floors::SendReports(fd, reports);
        close(fd);
        configured += sent ? 1 : 0;
    }
    std::printf("%d configured\n", configured);
    // One configured reader is enough for success, even if others failed; 1 means that none was
    // configured, and 2 above a malformed word.
    return configured > 0 ? 0 : 1;
}

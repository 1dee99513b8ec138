#include "app/readerctl/provision.h"

#include <algorithm>

namespace readerctl {
namespace {

constexpr std::uint32_t kUnplugSettleMs = 100;

// The real exchange, on a simulated reader with this reader's ids and report
// lengths that accepts the command: the same packet and framing as a send.
Result DryRun(const Reader& reader, const ReaderConfig& config, std::vector<hid::sim::Exchange>& reports) {
    hid::sim::Platform dry;
    hid::sim::Interface device =
        reader.kind == READER_FEATURE ? hid::sim::FeatureReader(reader.path) : hid::sim::ReportReader(reader.path);
    device.vendorId = reader.vendorId;
    device.productId = reader.productId;
    if (reader.kind == READER_REPORT) {
        device.inputLength = static_cast<std::uint16_t>(reader.inputLength);
        device.outputLength = static_cast<std::uint16_t>(reader.outputLength);
    }
    hid::sim::Interface& shown = dry.Add(device);
    SendOutcome outcome;
    {
        const hid::ScopedActivePlatform twin(dry);
        const ReaderHandle handle = OpenReaderAt(reader.path, reader.kind);
        outcome = DeliverConfig(handle, config);
        CloseReader(handle);
    }
    reports = shown.exchanges;
    return outcome == SendOutcome::Sent ? Result::DryRun : Result::NotWritten;
}

// The configuration delivered to the reader open at `handle`, which is closed after it.
Result Exchange(const Reader& reader, ReaderHandle handle, const ReaderConfig& config, Host& host) {
    hid::Platform& platform = hid::ActivePlatform();
    const SendOutcome outcome = DeliverConfig(handle, config);
    const std::uint32_t error = platform.GetLastError();
    CloseReader(handle);
    if (outcome == SendOutcome::Sent || outcome == SendOutcome::Acknowledged || outcome == SendOutcome::Refused)
        return ResultOfDelivery(outcome, error, true);
    // A reader being unplugged fails the exchange a moment before its interface
    // goes: give it that moment before looking (the readers listed, none opened).
    // Another reader may have come at its path meanwhile: it is this one only if
    // it is the same device.
    if (host.sleep) host.sleep(kUnplugSettleMs);
    const ReaderListing now = ListReaders(ListAccess::Skip);
    const bool present = std::any_of(now.readers.begin(), now.readers.end(), [&](const Reader& r) {
        return ReaderNamedBy(r, reader.path) && SameDevice(r, reader);
    });
    return ResultOfDelivery(outcome, error, present);
}

}  // namespace

ReaderResult Provision(const Reader& reader, const ReaderConfig& config, bool dryRun, Host& host) {
    ReaderResult turn{reader, Result::NoConfiguration, {}, {}, {}, {}};
    if (!reader.configurable) return turn;
    if (reader.access != ReaderAccess::Granted && reader.access != ReaderAccess::Unchecked) {
        turn.result = ResultOfAccess(reader.access);
        return turn;
    }
    const bool shield = !dryRun && host.shieldExchange;
    if (shield) host.shieldExchange(true);
    // The one opening of the reader: it tells the access and report lengths that
    // the listing did not look at, and serves the exchange.
    Reader& opened = turn.reader;
    const ReaderHandle handle = OpenReaderAt(reader.path, reader.kind);
    opened.error = handle == hid::kInvalidHandle ? hid::ActivePlatform().GetLastError() : 0;
    opened.access = handle == hid::kInvalidHandle ? AccessFromError(opened.error) : ReaderAccess::Granted;
    if (handle != hid::kInvalidHandle && reader.kind == READER_REPORT) {
        opened.inputLength = g_nInReportLen;
        opened.outputLength = g_nOutReportLen;
        if (OutputReportTooShort(reader.kind, opened.outputLength)) opened.access = ReaderAccess::Unusable;
    }
    if (opened.access != ReaderAccess::Granted) {
        CloseReader(handle);
        turn.result = ResultOfAccess(opened.access);
    } else if (dryRun) {
        CloseReader(handle);
        turn.result = DryRun(opened, config, turn.reports);
    } else {
        turn.result = Exchange(opened, handle, config, host);
    }
    if (shield) host.shieldExchange(false);
    return turn;
}

}  // namespace readerctl

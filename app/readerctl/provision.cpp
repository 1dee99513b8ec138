#include "app/readerctl/provision.h"

#include <algorithm>

namespace readerctl {
namespace {

constexpr std::uint32_t kUnplugSettleMs = 100;

// The real exchange, on a simulated reader with this reader's ids and report
// lengths that accepts the command: the same packet and framing as a send.
ReaderResult DryRun(const Reader& reader, const ReaderConfig& config) {
    hid::Platform& active = hid::ActivePlatform();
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
    hid::SetActivePlatform(&dry);
    const ReaderHandle handle = OpenReaderAt(reader.path, reader.kind);
    const SendOutcome outcome = DeliverConfig(handle, config);
    CloseReader(handle);
    hid::SetActivePlatform(&active);
    return {reader, outcome == SendOutcome::Sent ? Result::DryRun : Result::NotWritten, {}, shown.exchanges};
}

Result Exchange(const Reader& reader, const ReaderConfig& config, Host& host) {
    hid::Platform& platform = hid::ActivePlatform();
    const ReaderHandle handle = OpenReaderAt(reader.path, reader.kind);
    if (handle == hid::kInvalidHandle) return ResultOfAccess(AccessFromError(platform.GetLastError()));
    const SendOutcome outcome = DeliverConfig(handle, config);
    const std::uint32_t error = platform.GetLastError();
    CloseReader(handle);
    if (outcome == SendOutcome::Sent || outcome == SendOutcome::Acknowledged || outcome == SendOutcome::Refused)
        return ResultOfDelivery(outcome, error, true);
    // A reader being unplugged fails the exchange a moment before its interface
    // goes: give it that moment before looking.
    if (host.sleep) host.sleep(kUnplugSettleMs);
    const ReaderListing now = ListReaders();
    const bool present = std::any_of(now.readers.begin(), now.readers.end(), [&](const Reader& r) {
        return SameInterfacePath(r.path, reader.path) && r.access != ReaderAccess::Gone;
    });
    return ResultOfDelivery(outcome, error, present);
}

}  // namespace

ReaderResult Provision(const Reader& reader, const ReaderConfig& config, bool dryRun, Host& host) {
    if (reader.access != ReaderAccess::Granted) return {reader, ResultOfAccess(reader.access), {}, {}};
    if (dryRun) return DryRun(reader, config);
    if (host.shieldExchange) host.shieldExchange(true);
    const Result result = Exchange(reader, config, host);
    if (host.shieldExchange) host.shieldExchange(false);
    return {reader, result, {}, {}};
}

}  // namespace readerctl

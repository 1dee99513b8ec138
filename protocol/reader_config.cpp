#include "protocol/reader_config.h"

#include <algorithm>
#include <array>

namespace {
constexpr int kFeaturePayloadBytes = 5;  // packet bytes 0 to 4 reach a kind-1 reader
}

std::uint8_t SendConfig(ReaderHandle handle, const ReaderConfig& config) {
    std::array<std::uint8_t, kConfigPacketSize> packet{};
    packet[0] = config.nCardNoType;
    packet[1] = config.nMode;
    packet[2] = config.nEnter;
    packet[3] = config.bPowerSave;
    if (g_nSessionKind == READER_FEATURE) return SendFeatureConfig(handle, packet.data());

    packet[4] = config.nSector;
    std::copy(std::begin(config.bySectorKey), std::end(config.bySectorKey), packet.begin() + 5);
    packet[11] = config.nBlock;
    packet[12] = config.nCardNoAddr;
    return WriteReport(handle, packet.data(), kConfigPacketSize) ? kSendDone : kSendFailed;
}

std::uint8_t SendFeatureConfig(ReaderHandle handle, const std::uint8_t* packet) {
    std::array<std::uint8_t, kFeatureReportPayload> report = {
        0x55, 0x11, 0x06, 0x05,
        kFeatureCommandFill, kFeatureCommandFill, kFeatureCommandFill, kFeatureCommandFill};
    if (!WriteReport(handle, report.data(), kFeatureReportPayload)) return kSendFailed;
    if (!ReadReport(handle, report.data())) return kSendFailed;

    if (std::all_of(report.begin(), report.end(), [](std::uint8_t b) { return b == 0xAA; }))
        return kSendFailed;
    if (report[4] == 0x02) return kSendAcknowledged;

    for (int sent = 0; sent < kFeaturePayloadBytes; sent += kFeatureReportPayload) {
        report.fill(0x00);
        std::copy_n(packet + sent, std::min(kFeatureReportPayload, kFeaturePayloadBytes - sent), report.begin());
        if (!WriteReport(handle, report.data(), kFeatureReportPayload)) return kSendFailed;
    }
    return kSendDone;
}

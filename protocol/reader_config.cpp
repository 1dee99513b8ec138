/*
 * Turns a configuration into a 16-byte packet and delivers it by one of two exchanges, chosen by
 * g_nSessionKind. Kind 1 gets a command report first and the payload only if its answer allows it;
 * otherwise the whole packet goes out in one write. Both paths yield a SendOutcome, which the Send
 * functions reduce to a byte.
 */
#include "protocol/reader_config.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {
constexpr int kFeaturePayloadBytes = 5;  // packet bytes 0 to 4 reach a kind-1 reader

// The kind-1 exchange: command report, answer, then packet bytes 0 to 4.
SendOutcome DeliverFeatureConfig(ReaderHandle handle, const std::uint8_t* packet) {
    std::array<std::uint8_t, kFeatureReportPayload> report = {
        0x55, 0x11, 0x06, 0x05,
        kFeatureCommandFill, kFeatureCommandFill, kFeatureCommandFill, kFeatureCommandFill};
    if (!WriteReport(handle, report.data(), kFeatureReportPayload)) return SendOutcome::CommandNotWritten;
    if (!ReadReport(handle, report.data())) return SendOutcome::NoAnswer;

    // Only eight 0xAA bytes count as a refusal; a single differing byte lets the exchange go on.
    if (std::all_of(report.begin(), report.end(), [](std::uint8_t b) { return b == 0xAA; }))
        return SendOutcome::Refused;
    if (report[4] == 0x02) return SendOutcome::Acknowledged;

    // With 5 payload bytes and 8-byte reports this runs once: min(8, 5) copies five bytes, bytes 5
    // to 7 stay zero, and sent = 8 ends the loop.
    for (int sent = 0; sent < kFeaturePayloadBytes; sent += kFeatureReportPayload) {
        report.fill(0x00);
        std::copy_n(packet + sent, std::min(kFeatureReportPayload, kFeaturePayloadBytes - sent), report.begin());
        if (!WriteReport(handle, report.data(), kFeatureReportPayload)) return SendOutcome::NotWritten;
    }
    return SendOutcome::Sent;
}

std::uint8_t ResultOf(SendOutcome outcome) {
    switch (outcome) {
        case SendOutcome::Sent: return kSendDone;
        case SendOutcome::Acknowledged: return kSendAcknowledged;
        // Four different failures become the same 0 here; callers needing the cause use
        // DeliverConfig.
        default: return kSendFailed;
    }
}

}  // namespace

ReaderConfig FactoryConfig() {
    ReaderConfig config;
    config.nCardNoType = 4;  // 6H10D
    config.nMode = 1;        // zero padding
    config.nEnter = 1;       // Enter after the number
    config.bPowerSave = 0;
    config.nSector = 2;
    config.nBlock = 0;
    config.nCardNoAddr = 0;
    config.bIC = 1;
    config.bID = 1;
    config.bCloseKb = 0;
    return config;
}

bool ParseSectorKey(std::string_view text, std::uint8_t (&key)[6]) {
    if (text.size() != kSectorKeyDigits) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    const auto digit = [](char c) {
        return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                      : std::tolower(c) - 'a' + 10);
    };
    // Length and digits are checked before this first write, so a rejected text leaves the key
    // untouched. "1A" gives 1 << 4 | 10 = 0x1A.
    for (std::size_t i = 0; i < 6; ++i)
        key[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    return true;
}

SendOutcome DeliverConfig(ReaderHandle handle, const ReaderConfig& config) {
    std::array<std::uint8_t, kConfigPacketSize> packet{};
    packet[0] = config.nCardNoType;
    packet[1] = config.nMode;
    packet[2] = config.nEnter;
    packet[3] = config.bPowerSave;
    // Kind 1 leaves before the sector is stored, so its packet byte 4 is the initial zero.
    if (g_nSessionKind == READER_FEATURE) return DeliverFeatureConfig(handle, packet.data());

    // The key fills bytes 5 to 10; bytes 13 to 15 stay zero.
    packet[4] = config.nSector;
    std::copy(std::begin(config.bySectorKey), std::end(config.bySectorKey), packet.begin() + 5);
    packet[11] = config.nBlock;
    packet[12] = config.nCardNoAddr;
    return WriteReport(handle, packet.data(), kConfigPacketSize) ? SendOutcome::Sent : SendOutcome::NotWritten;
}

std::uint8_t SendConfig(ReaderHandle handle, const ReaderConfig& config) {
    return ResultOf(DeliverConfig(handle, config));
}

// The packet must hold at least five readable bytes.
std::uint8_t SendFeatureConfig(ReaderHandle handle, const std::uint8_t* packet) {
    return ResultOf(DeliverFeatureConfig(handle, packet));
}

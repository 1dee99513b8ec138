// The configuration packet and its delivery to either reader kind.
#pragma once

#include <cstdint>

#include "reader/reader_link.h"

// The values of one configuration, each an unsigned byte.
struct ReaderConfig {
    std::uint8_t nCardNoType = 0;  // card-number output format, 0 to 14
    std::uint8_t nMode = 0;        // 1 zero padding, 0 none
    std::uint8_t nEnter = 0;       // 1 Enter after the number, 0 none
    std::uint8_t bPowerSave = 0;   // 1 power saving on
    std::uint8_t nSector = 0;      // sector holding the number, 0 to 31
    std::uint8_t bySectorKey[6] = {};
    std::uint8_t nBlock = 0;       // block of that sector, 0 to 3
    std::uint8_t nCardNoAddr = 0;  // start address within the block, 0 to 11
    std::uint8_t bIC = 0;          // IC cards accepted (carried by no packet byte)
    std::uint8_t bID = 0;          // ID cards accepted (carried by no packet byte)
    std::uint8_t bCloseKb = 0;     // keyboard output closed (carried by no packet byte)
};

inline constexpr int kConfigPacketSize = 16;
inline constexpr int kFeatureReportPayload = 8;

// Command report that opens a kind-1 exchange: 55 11 06 05 followed by four equal
// bytes of this value.
inline constexpr std::uint8_t kFeatureCommandFill = 0x00;

// SendConfig results.
inline constexpr std::uint8_t kSendFailed = 0;
inline constexpr std::uint8_t kSendDone = 1;
inline constexpr std::uint8_t kSendAcknowledged = 2;  // kind 1 answered 0x02: nothing sent after the command

// Builds the packet from `config` and delivers it over `handle` as g_nSessionKind
// says. 0 when not delivered, 1 when sent, 2 when a kind-1 reader stopped the
// exchange with 0x02 in answer byte 4.
std::uint8_t SendConfig(ReaderHandle handle, const ReaderConfig& config);

// The kind-1 exchange: command report, answer, then packet bytes 0 to 4.
std::uint8_t SendFeatureConfig(ReaderHandle handle, const std::uint8_t* packet);

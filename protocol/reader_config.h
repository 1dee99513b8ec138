// The configuration packet and its delivery to either reader kind.
#pragma once

#include <cstdint>
#include <string_view>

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
static_assert(kConfigPacketSize + 2 == kMinOutputReportLength, "the report path frames the packet in two bytes");
inline constexpr int kFeatureReportPayload = 8;

// Command report that opens a kind-1 exchange: 55 11 06 05 followed by four equal
// bytes of this value.
inline constexpr std::uint8_t kFeatureCommandFill = 0x00;

// SendConfig results.
inline constexpr std::uint8_t kSendFailed = 0;
inline constexpr std::uint8_t kSendDone = 1;
inline constexpr std::uint8_t kSendAcknowledged = 2;  // kind 1 answered 0x02: nothing sent after the command

// The factory configuration: what "Restore defaults" sends and the form opens with.
// Its six key bytes are zero.
ReaderConfig FactoryConfig();

// The sector key as text: exactly twelve hexadecimal digits, the first two giving
// key byte 0. False, with `key` unchanged, for any other text.
inline constexpr int kSectorKeyDigits = 12;
bool ParseSectorKey(std::string_view text, std::uint8_t (&key)[6]);

// The card-number formats: codes 0 to 7 by their list texts, codes 8 to 14 by the
// text keys of theirs.
inline constexpr int kFixedFormatCount = 8;
inline constexpr int kCardNoFormatCount = 15;
inline constexpr const char* kFixedFormats[kFixedFormatCount] = {"6H",    "8H",    "10H",    "5H10D",
                                                                 "6H10D", "8H10D", "10H10D", "2H10D+4H10D"};
inline constexpr const char* kFurtherFormatKeys[kCardNoFormatCount - kFixedFormatCount] = {
    "type_8", "type_9", "type_10", "type_11", "type_12", "type_13", "type_14"};

// How one delivery ended, step by step; SendConfig's result says less.
enum class SendOutcome {
    Sent,               // the packet went out (kind 2), or command and payload (kind 1)
    Acknowledged,       // kind 1 answered 0x02 in byte 4: nothing sent after the command
    Refused,            // kind 1 answered eight 0xAA bytes: no payload sent
    CommandNotWritten,  // kind 1: the command report did not go out
    NoAnswer,           // kind 1: no answer could be read
    NotWritten,         // the packet (kind 2) or the payload (kind 1) did not go out
};
// Delivers `config` as SendConfig does and says how it ended. The platform's
// last-error code is left as the failing step left it.
SendOutcome DeliverConfig(ReaderHandle handle, const ReaderConfig& config);

// Builds the packet from `config` and delivers it over `handle` as g_nSessionKind
// says. 0 when not delivered, 1 when sent, 2 when a kind-1 reader stopped the
// exchange with 0x02 in answer byte 4.
std::uint8_t SendConfig(ReaderHandle handle, const ReaderConfig& config);

// The kind-1 exchange: command report, answer, then packet bytes 0 to 4.
std::uint8_t SendFeatureConfig(ReaderHandle handle, const std::uint8_t* packet);

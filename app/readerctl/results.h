// How one reader fared, in the words of readerctl: the result of a reader's turn,
// made from how its delivery ended and the platform's last-error code, or from
// why it could not be opened; and the exit code that results come to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/readerctl/cards.h"
#include "protocol/reader_config.h"
#include "reader/reader_link.h"
#include "reader/sim/sim_platform.h"

namespace readerctl {

enum class Result {
    Configured, Acknowledged, DryRun, Verified,  // successes
    Refused, NoAnswer, TimedOut, Unplugged, NotWritten, Denied, Busy, Gone, Unusable, NoConfiguration, OpenFailed,
    InvalidSetting, Interrupted, Mismatch, NotTapped, NoKeyboard,
};

// The word of a result in JSON ("configured") and its words for a person.
const char* ResultWord(Result result);
const char* ResultWords(Result result);
bool Succeeded(Result result);

// The result of a reader that could not be opened, by why.
Result ResultOfAccess(ReaderAccess access);
// The result of a delivery that ended in `outcome`, with the platform's last-error
// code `error`; `present` says whether the reader was still attached after it.
Result ResultOfDelivery(SendOutcome outcome, std::uint32_t error, bool present);

// A listed reader's access in JSON and the listing: "ok", "denied", ...
const char* AccessName(ReaderAccess access);
const char* KindName(ReaderKind kind);
// Whether the report lengths of a listed reader are known: read on opening it, or
// recorded by the system (a feature reader's is fixed). 0 otherwise means unknown.
bool LengthsKnown(const Reader& reader);
// Why the system refused to open a reader, from the platform's last-error code,
// the same on every platform: a word for a program ("access-denied", ...; "other"
// for a code not told apart) and words for a person.
const char* OpenErrorWord(std::uint32_t error);
const char* OpenErrorWords(std::uint32_t error);
// "1d57:ac08"
std::string Ids(std::uint16_t vendorId, std::uint16_t productId);
std::string Ids(const Reader& reader);

struct ReaderResult {
    Reader reader;  // with the access and report lengths its opening found
    Result result;
    std::string when;  // watch only
    std::vector<hid::sim::Exchange> reports;  // dry run only
    // With a verification: what the test card typed, and what was expected of it.
    std::optional<Card> typed, expected;
};

// The exit code when none of `readers` may be opened: a matter of permissions
// when any is denied, failed readers otherwise.
int ExitWhenNoneOpens(const std::vector<Reader>& readers);
// The exit code of a run that went through `results` (interrupted or not aside),
// each with its reader's access as its turn found it.
int ExitOf(const std::vector<ReaderResult>& results);
// The readers of `results`.
std::vector<Reader> ReadersOf(const std::vector<ReaderResult>& results);

}  // namespace readerctl

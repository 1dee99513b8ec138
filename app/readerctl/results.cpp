/*
 * Turns what happened to a reader into a Result, and a Result into a JSON word, words for a person
 * and a share in the exit code. A reader that did not open comes in through ResultOfAccess, one
 * whose delivery was tried through ResultOfDelivery. The texts sit in two constant tables searched
 * by value, one for results and one for the platform's open errors. ExitOf weighs the finished
 * turns, using both the result and the access recorded with its reader. Nothing here keeps state
 * between calls.
 */
#include "app/readerctl/results.h"

#include <algorithm>
#include <cstdio>

#include "app/readerctl/readerctl.h"

namespace readerctl {
namespace {

struct ResultText {
    Result result;
    const char* json;
    const char* words;
};
// Each Result needs a row here, because TextOf dereferences what it finds without testing for the
// end of the table. The order of the rows is free, since the search compares values and does not
// index.
constexpr ResultText kResults[] = {
    {Result::Configured, "configured", "configured"},
    {Result::Acknowledged, "acknowledged",
     "acknowledged the command and took nothing after it (answer byte 4 was 0x02)"},
    {Result::DryRun, "dry-run", "nothing sent (dry run)"},
    {Result::Refused, "refused", "refused the command (answered eight 0xAA bytes)"},
    {Result::NoAnswer, "no-answer", "did not answer the command"},
    {Result::TimedOut, "timeout", "did not take the report within the time limit"},
    {Result::Unplugged, "unplugged", "was unplugged during the exchange"},
    {Result::NotWritten, "write-failed", "a report could not be written"},
    {Result::Denied, "denied", "may not be opened by this user (access denied)"},
    {Result::Busy, "busy", "is held by another program"},
    {Result::Gone, "gone", "is gone"},
    {Result::Unusable, "unusable", "not configured: its output report is too short for the configuration packet"},
    {Result::NoConfiguration, "no-configuration-interface",
     "not configured: none of its interfaces takes the configuration"},
    {Result::OpenFailed, "open-failed", "could not be opened"},
    {Result::InvalidSetting, "invalid-setting", "not configured: a setting does not apply to it"},
    {Result::Interrupted, "interrupted", "left alone: interrupted before its turn"},
    {Result::Verified, "verified", "configured, and the test card typed what was expected"},
    {Result::Mismatch, "mismatch", "configured, but the test card typed something else"},
    {Result::NotTapped, "not-tapped", "configured, but no test card was read within the time-out"},
    {Result::NoKeyboard, "no-keyboard", "configured, but no keyboard interface came to read the test card from"},
};
const ResultText& TextOf(Result result) {
    return *std::find_if(std::begin(kResults), std::end(kResults),
                         [&](const ResultText& t) { return t.result == result; });
}

struct OpenErrorText {
    std::uint32_t error;
    const char* word;
    const char* words;
};
constexpr OpenErrorText kOpenErrors[] = {
    {hid::kErrorFileNotFound, "not-found", "no such interface (any more)"},
    {hid::kErrorAccessDenied, "access-denied", "this user may not open it"},
    {hid::kErrorSharingViolation, "sharing-violation", "another program holds it open"},
    {hid::kErrorBusy, "busy", "it is in use"},
    {hid::kErrorDeviceNotConnected, "not-connected", "it was unplugged"},
    {hid::kErrorTimeout, "timeout", "it did not answer in time"},
};
constexpr OpenErrorText kOtherOpenError = {0, "other", "the system refused to open it"};
// A code without a row falls back to kOtherOpenError, so unlike TextOf this takes any number. That
// entry stays outside the table, and its 0 is not compared with anything.
const OpenErrorText& OpenErrorOf(std::uint32_t error) {
    const auto found = std::find_if(std::begin(kOpenErrors), std::end(kOpenErrors),
                                    [&](const OpenErrorText& t) { return t.error == error; });
    return found != std::end(kOpenErrors) ? *found : kOtherOpenError;
}

}  // namespace

const char* ResultWord(Result result) { return TextOf(result).json; }
const char* ResultWords(Result result) { return TextOf(result).words; }

// Mismatch, NotTapped and NoKeyboard count as failures although their words begin with
// "configured": the settings went in, but the test card did not confirm them.
bool Succeeded(Result result) {
    return result == Result::Configured || result == Result::Acknowledged || result == Result::DryRun ||
           result == Result::Verified;
}

// Meant for a reader that did not open. Failed lands in the default, and so would Granted or
// Unchecked, which have no result of their own here.
Result ResultOfAccess(ReaderAccess access) {
    switch (access) {
        case ReaderAccess::Denied: return Result::Denied;
        case ReaderAccess::Busy: return Result::Busy;
        case ReaderAccess::Gone: return Result::Gone;
        case ReaderAccess::Unusable: return Result::Unusable;
        default: return Result::OpenFailed;
    }
}

// The switch settles the outcomes that need no error code; the rest are told apart by the tests
// below it, whose order matters. With outcome NoAnswer and a time-out error, a reader still
// present gives NoAnswer, while one no longer attached gives Unplugged.
Result ResultOfDelivery(SendOutcome outcome, std::uint32_t error, bool present) {
    switch (outcome) {
        case SendOutcome::Sent: return Result::Configured;
        case SendOutcome::Acknowledged: return Result::Acknowledged;
        case SendOutcome::Refused: return Result::Refused;
        default: break;
    }
    if (error == hid::kErrorDeviceNotConnected || !present) return Result::Unplugged;
    // A feature reader that took the command and let the request for its answer
    // run out of time did not answer; it did take the report.
    if (outcome == SendOutcome::NoAnswer) return Result::NoAnswer;
    if (error == hid::kErrorTimeout) return Result::TimedOut;
    return Result::NotWritten;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new ReaderAccess value.
const char* AccessName(ReaderAccess access) {
    switch (access) {
        case ReaderAccess::Granted: return "ok";
        case ReaderAccess::Denied: return "denied";
        case ReaderAccess::Busy: return "busy";
        case ReaderAccess::Gone: return "gone";
        case ReaderAccess::Unusable: return "unusable";
        case ReaderAccess::Unchecked: return "unchecked";
        case ReaderAccess::Failed: break;
    }
    return "failed";
}

const char* KindName(ReaderKind kind) { return kind == READER_FEATURE ? "feature" : "report"; }

bool LengthsKnown(const Reader& reader) {
    if (!reader.configurable) return false;
    if (reader.kind == READER_FEATURE) return true;
    if (reader.access == ReaderAccess::Granted || reader.access == ReaderAccess::Unusable) return true;
    if (reader.access != ReaderAccess::Unchecked) return false;
    // An unchecked reader was not opened, so the lengths count as known only if the interface with
    // the reader's own path has them recorded; another interface of the same reader does not help.
    return std::any_of(reader.interfaces.begin(), reader.interfaces.end(),
                       [&](const ReaderInterface& i) { return i.path == reader.path && i.reportsKnown; });
}

const char* OpenErrorWord(std::uint32_t error) { return OpenErrorOf(error).word; }
const char* OpenErrorWords(std::uint32_t error) { return OpenErrorOf(error).words; }

std::string Ids(std::uint16_t vendorId, std::uint16_t productId) {
    char text[16];
    // Four digits, a colon, four digits and the terminator take 10 of the 16 bytes.
    std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
    return text;
}

std::string Ids(const Reader& reader) { return Ids(reader.vendorId, reader.productId); }

// One denied reader is enough for kExitNoAccess, even beside readers that failed for other
// reasons. An empty list gives kExitFailed.
int ExitWhenNoneOpens(const std::vector<Reader>& readers) {
    return std::any_of(readers.begin(), readers.end(),
                       [](const Reader& r) { return r.access == ReaderAccess::Denied; })
               ? kExitNoAccess
               : kExitFailed;
}

// An empty list counts as success, as all_of holds for it. A denied reader beside one that is gone
// gives kExitNoAccess; a denied reader beside an opened one that refused gives kExitFailed, since
// not all of them stayed shut.
int ExitOf(const std::vector<ReaderResult>& results) {
    if (std::all_of(results.begin(), results.end(), [](const ReaderResult& r) { return Succeeded(r.result); }))
        return kExitConfigured;
    // A reader left unopened (a setting it does not have, an interrupted run) is no
    // reader that may not be opened.
    const bool noneOpened = std::all_of(results.begin(), results.end(), [](const ReaderResult& r) {
        return r.reader.access != ReaderAccess::Granted && r.reader.access != ReaderAccess::Unchecked;
    });
    return noneOpened ? ExitWhenNoneOpens(ReadersOf(results)) : kExitFailed;
}

std::vector<Reader> ReadersOf(const std::vector<ReaderResult>& results) {
    std::vector<Reader> readers;
    for (const ReaderResult& r : results) readers.push_back(r.reader);
    return readers;
}

}  // namespace readerctl

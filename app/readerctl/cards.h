// Cards tapped on readers: what each reader's keyboard types, a card at a time.
// A card ends at Enter, or when the reader has typed nothing for the idle gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/readerctl/readerctl.h"
#include "reader/keyboard_text.h"

namespace readerctl {

struct Card {
    std::string text;
    bool enter = false;  // Enter ended it
    bool operator==(const Card&) const = default;
};

// How a wait for a card ended.
struct CardEvent {
    enum What { Typed, NotTapped, Gone, Failed, Interrupted } what = NotTapped;
    std::size_t reader = 0;  // which of the readers listened to (Typed, Gone, Failed)
    Card card;               // Typed
    std::uint32_t error = 0;  // Failed: the platform's last-error code
};

// The terminal kept quiet while cards are waited for: a reader types into whatever
// has the focus, often the terminal running readerctl. Quiet from the first wait
// on; what was typed into it is discarded at each wait and at the end, when it
// is given back. A desktop terminal gets a card's keys after readerctl has read
// them from the reader: the end waits until the idle gap has passed since the
// last card, so that those keys are discarded too.
class TerminalQuiet {
public:
    TerminalQuiet(Host& host, std::uint32_t graceMs) : m_host(host), m_graceMs(graceMs) {}
    ~TerminalQuiet();
    TerminalQuiet(const TerminalQuiet&) = delete;
    TerminalQuiet& operator=(const TerminalQuiet&) = delete;

    // A wait for a card begins.
    void Begin();
    // A card was read.
    void CardRead() { m_lastCardMs = m_host.clock(); }

private:
    Host& m_host;
    std::uint32_t m_graceMs;
    bool m_quiet = false;
    std::optional<std::uint64_t> m_lastCardMs;
};

// Listens to the keyboards of readers. A reader that goes away, or fails, is no
// longer listened to.
class CardListener {
public:
    CardListener(Host& host, TerminalQuiet& quiet, std::uint32_t idleGapMs)
        : m_host(host), m_quiet(quiet), m_idleGapMs(idleGapMs) {}

    // Starts listening to `reader`'s keyboard interface and returns its index among
    // the readers listened to; false, with the platform's last-error code (0: it
    // has no keyboard interface), when it cannot be listened to.
    bool Listen(const Reader& reader, std::uint32_t& error);
    // Stops listening to every reader.
    void Clear() { m_keyboards.clear(); }
    // Whether any reader is still listened to.
    bool Listening() const;

    // Waits for the next card from any reader listened to, or until `timeoutMs` has
    // passed with no card begun (a card begun is waited for to its end), or a stop
    // is requested. With no reader listened to it ends at once: NotTapped. Every
    // keyboard is waited on at once, and each key is timed as it comes; the keys
    // of other cards already come are kept for the next wait.
    CardEvent Wait(std::uint32_t timeoutMs);

private:
    struct Keyboard {
        std::unique_ptr<hid::KeyboardInput> input;
        CardTyping typing;
        std::uint64_t lastKeyMs = 0;
        std::deque<std::pair<hid::KeyState, std::uint64_t>> taken;  // come, not yet looked at, and when
        std::optional<std::uint32_t> failure;  // the keyboard can no longer be read, once `taken` is through
    };

    // Looks at the states taken from keyboard `i`: a card they end, or how the
    // keyboard failed once they are through.
    std::optional<CardEvent> Look(std::size_t i, std::uint64_t now);
    // Takes what every keyboard has typed, timed `now`.
    void TakeAll(std::uint64_t now);

    Host& m_host;
    TerminalQuiet& m_quiet;
    std::uint32_t m_idleGapMs;
    std::vector<Keyboard> m_keyboards;  // null input: no longer listened to
};

// The text of a card for a person: its characters, and Enter or not.
std::string CardWords(const Card& card);
// Why a reader's keyboard cannot be listened to, from the last-error code of
// CardListener::Listen.
std::string ListenProblem(const Reader& reader, std::uint32_t error);

}  // namespace readerctl

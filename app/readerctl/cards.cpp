/*
 * Gathers what the keyboards of several readers type into cards, and puts the reason into words
 * when a keyboard cannot be read. CardListener::Wait drives it: Look turns states already queued
 * into an event, and only when no keyboard has one does Wait block on the platform; TakeAll then
 * queues what came, stamped with one clock reading, for the next round. Each card that ends is
 * reported to TerminalQuiet, whose destructor needs the time of the last one.
 */
#include "app/readerctl/cards.h"

#include <algorithm>

namespace readerctl {
namespace {

// The longest single wait on the keyboards: a stop request is looked at in between.
constexpr std::uint32_t kStepMs = 100;

}  // namespace

// For a card read at 10000 with a grace of 500, an end at 10200 sleeps 300 ms first, and one at
// 10500 or later not at all.
TerminalQuiet::~TerminalQuiet() {
    if (!m_quiet) return;
    if (m_lastCardMs && m_host.sleep) {
        const std::uint64_t now = m_host.clock();
        if (now < *m_lastCardMs + m_graceMs) m_host.sleep(static_cast<std::uint32_t>(*m_lastCardMs + m_graceMs - now));
    }
    m_host.quietTerminal(false);
}

void TerminalQuiet::Begin() {
    if (!m_host.quietTerminal) return;
    m_host.quietTerminal(true);
    m_quiet = true;
}

bool CardListener::Listen(const Reader& reader, std::uint32_t& error) {
    if (reader.keyboardPath.empty()) {
        error = 0;
        return false;
    }
    hid::Platform& platform = hid::ActivePlatform();
    std::unique_ptr<hid::KeyboardInput> input = platform.OpenKeyboardInput(reader.keyboardPath);
    if (!input) {
        error = platform.GetLastError();
        return false;
    }
    m_keyboards.push_back({std::move(input), {}, 0, {}, std::nullopt});
    return true;
}

bool CardListener::Listening() const {
    return std::any_of(m_keyboards.begin(), m_keyboards.end(), [](const Keyboard& k) { return k.input != nullptr; });
}

// The queue comes first, then the failure, then the idle gap, so that keys typed before a keyboard
// failed can still make their card. At most one event is returned; states behind it stay queued
// for a later call.
std::optional<CardEvent> CardListener::Look(std::size_t i, std::uint64_t now) {
    Keyboard& keyboard = m_keyboards[i];
    const auto ended = [&](bool enter) {
        const Card card{keyboard.typing.Text(), enter};
        keyboard.typing = CardTyping();
        m_quiet.CardRead();
        return CardEvent{CardEvent::Typed, i, card, 0};
    };
    while (!keyboard.taken.empty()) {
        // With a gap of 500 and the last key at 1000, a state stamped 1600 ends the card and is
        // not popped: the next Look begins a new card with it.
        const auto& [state, at] = keyboard.taken.front();
        // The reader had stopped typing when this state came: the card ended before it, without Enter.
        if (keyboard.typing.Started() && at >= keyboard.lastKeyMs + m_idleGapMs) return ended(false);
        keyboard.lastKeyMs = at;
        const bool enter = keyboard.typing.Take(state);
        keyboard.taken.pop_front();
        if (enter) return ended(true);
    }
    if (keyboard.failure) {
        const std::uint32_t error = *keyboard.failure;
        // The entry stays, with a null input, instead of being erased: the indexes of the other
        // readers, which CardEvent::reader carries, must not shift.
        keyboard.input.reset();
        keyboard.failure.reset();
        return CardEvent{error == hid::kErrorDeviceNotConnected ? CardEvent::Gone : CardEvent::Failed, i, {}, error};
    }
    if (keyboard.typing.Started() && now >= keyboard.lastKeyMs + m_idleGapMs) return ended(false);
    return std::nullopt;
}

void CardListener::TakeAll(std::uint64_t now) {
    hid::Platform& platform = hid::ActivePlatform();
    std::vector<hid::KeyState> states;
    for (Keyboard& keyboard : m_keyboards) {
        if (!keyboard.input || keyboard.failure) continue;
        states.clear();
        const bool readable = keyboard.input->Take(states);
        // States delivered by the failing call are still queued below; Look reports the failure
        // once they are used up.
        if (!readable) keyboard.failure = platform.GetLastError();
        for (hid::KeyState& state : states) keyboard.taken.emplace_back(std::move(state), now);
    }
}

CardEvent CardListener::Wait(std::uint32_t timeoutMs) {
    hid::Platform& platform = hid::ActivePlatform();
    m_quiet.Begin();
    std::uint64_t now = m_host.clock();  // when the keyboards were last looked at
    const std::uint64_t deadline = now + timeoutMs;
    std::vector<hid::KeyboardInput*> inputs;
    for (;;) {
        if (StopRequested()) return {CardEvent::Interrupted, 0, {}, 0};
        // A card begun is waited for to its end: its idle gap, not the time-out.
        bool typing = false;
        std::uint64_t until = deadline;
        inputs.clear();
        for (std::size_t i = 0; i < m_keyboards.size(); ++i) {
            if (!m_keyboards[i].input) continue;
            if (std::optional<CardEvent> event = Look(i, now)) return *event;
            const Keyboard& keyboard = m_keyboards[i];
            inputs.push_back(keyboard.input.get());
            if (!keyboard.typing.Started()) continue;
            // The first keyboard found typing replaces the deadline, and further ones can only
            // bring the moment nearer. With a deadline of 30000, a last key at 29900 and a gap of
            // 500, the wait goes on to 30400.
            until = typing ? std::min(until, keyboard.lastKeyMs + m_idleGapMs) : keyboard.lastKeyMs + m_idleGapMs;
            typing = true;
        }
        // Tested after the keyboards were looked at, so that even a time-out of 0 returns a card
        // already queued.
        if (inputs.empty() || (!typing && now >= deadline)) break;
        const std::uint64_t before = m_host.clock();
        // The times are unsigned: a moment already past has to give 0 here, since the subtraction
        // would wrap to a huge number.
        platform.WaitForKeys(inputs, static_cast<std::uint32_t>(
                                         std::min<std::uint64_t>(kStepMs, until > before ? until - before : 0)));
        now = m_host.clock();
        TakeAll(now);
    }
    return {CardEvent::NotTapped, 0, {}, 0};
}

std::string CardWords(const Card& card) { return card.text + (card.enter ? "  Enter" : "  no Enter"); }

std::string ListenProblem(const Reader& reader, std::uint32_t error) {
    if (reader.keyboardPath.empty()) return reader.path + ": the reader has no keyboard interface to read a card from";
    const std::string keyboard = reader.path + ": its keyboard interface " + reader.keyboardPath;
    switch (error) {
        case hid::kErrorNotSupported: return keyboard + " cannot be read: this system does not let readerctl read a "
                                                      "reader's keyboard";
        case hid::kErrorAccessDenied: return keyboard + " may not be read by this user";
        case hid::kErrorFileNotFound:
        case hid::kErrorDeviceNotConnected: return keyboard + " is gone";
        case hid::kErrorInvalidData: return keyboard + " declares no key report that could be read";
        default: return keyboard + " cannot be read (error " + std::to_string(error) + ")";
    }
}

}  // namespace readerctl

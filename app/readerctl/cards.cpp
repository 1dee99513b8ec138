/*
 * Turns the key states of several reader keyboards into cards, one card per wait. Listen opens a
 * keyboard and appends it; Wait polls them in turn and feeds each one's states to its own
 * CardTyping, until Enter or the idle gap ends a card. A keyboard that fails loses its input but
 * keeps its place in the list, so the index in a CardEvent goes on naming the same reader until
 * Clear.
 */
#include "app/readerctl/cards.h"

#include <algorithm>

namespace readerctl {
namespace {

// The longest single wait on a keyboard: a stop request, and the other readers,
// are looked at in between.
constexpr std::uint32_t kStepMs = 100;

// The terminal kept quiet for as long as it lives.
class QuietTerminal {
public:
    // The host may leave quietTerminal empty, and then nothing is switched. The destructor undoes
    // it, so each way out of Wait restores the terminal.
    explicit QuietTerminal(Host& host) : m_host(host) {
        if (m_host.quietTerminal) m_host.quietTerminal(true);
    }
    ~QuietTerminal() {
        if (m_host.quietTerminal) m_host.quietTerminal(false);
    }
    // A copy's destructor would end the quiet while the first object still needs it.
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    Host& m_host;
};

}  // namespace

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
    m_keyboards.push_back({std::move(input), {}, 0});
    return true;
}

bool CardListener::Listening() const {
    // Failed keyboards stay in the list with a null input, so its size does not answer this.
    return std::any_of(m_keyboards.begin(), m_keyboards.end(), [](const Keyboard& k) { return k.input != nullptr; });
}

CardEvent CardListener::Wait(std::uint32_t timeoutMs) {
    hid::Platform& platform = hid::ActivePlatform();
    const QuietTerminal quiet(m_host);
    const std::uint64_t deadline = m_host.clock() + timeoutMs;
    while (Listening()) {
        if (StopRequested()) return {CardEvent::Interrupted, 0, {}, 0};
        // Set when a card is begun on some reader in this round; it holds off the deadline below.
        bool typing = false;
        for (std::size_t i = 0; i < m_keyboards.size(); ++i) {
            Keyboard& keyboard = m_keyboards[i];
            if (!keyboard.input) continue;
            const std::uint64_t now = m_host.clock();
            std::uint64_t until = deadline;
            if (keyboard.typing.Started()) {
                // Example: with the last key at 10000 and a gap of 500, `until` is 10500. At 10200
                // the wait is 100, at 10450 it is 50, and at 10500 the card is returned without
                // Enter.
                until = keyboard.lastKeyMs + m_idleGapMs;
                if (now >= until) {  // the reader has stopped typing: the card ends without Enter
                    const Card card{keyboard.typing.Text(), false};
                    keyboard.typing = CardTyping();
                    return {CardEvent::Typed, i, card, 0};
                }
            }
            // Once `until` has passed, the bound is 0 and the keyboard is only polled; a plain
            // unsigned subtraction would wrap to a huge wait.
            const std::uint32_t bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                kStepMs, until > now ? until - now : 0));
            hid::KeyState state;
            if (keyboard.input->Next(bound, state)) {
                // Each state read restarts the idle gap, whether or not it adds a character.
                keyboard.lastKeyMs = m_host.clock();
                if (keyboard.typing.Take(state)) {
                    const Card card{keyboard.typing.Text(), true};
                    // Reset before returning, or the next card would begin with this one's text.
                    keyboard.typing = CardTyping();
                    return {CardEvent::Typed, i, card, 0};
                }
            } else if (const std::uint32_t error = platform.GetLastError(); error != hid::kErrorTimeout) {
                // Only this reader is given up, and a card begun on it is dropped. A timeout is no
                // failure and does not come here.
                keyboard.input.reset();
                return {error == hid::kErrorDeviceNotConnected ? CardEvent::Gone : CardEvent::Failed, i, {}, error};
            }
            typing = typing || keyboard.typing.Started();
        }
        // Tested after a whole round, so even a timeout of 0 polls each keyboard once, unless a
        // stop was requested.
        if (!typing && m_host.clock() >= deadline) break;
    }
    return {CardEvent::NotTapped, 0, {}, 0};
}

std::string CardWords(const Card& card) { return card.text + (card.enter ? "  Enter" : "  no Enter"); }

std::string ListenProblem(const Reader& reader, std::uint32_t error) {
    // Asked first, because Listen reports this case as error 0, which the switch would word as an
    // unknown error.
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

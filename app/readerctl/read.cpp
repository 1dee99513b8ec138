// Cards: what the cards tapped on the readers type (read), and whether the test
// card tapped on a reader just configured types what it should (--verify).
#include <algorithm>

#include "app/readerctl/cards.h"
#include "app/readerctl/commands.h"

namespace readerctl {
namespace {

// How often the readers are looked at while a reader's keyboard interface is
// waited for.
constexpr std::uint32_t kKeyboardLookMs = 100;

}  // namespace

// Listing and selection can end the command early with an exit code of their own. After that, a
// reader that cannot be listened to, or is lost during the wait, does not stop the others, but it
// makes the run end in kExitFailed even when all the cards asked for were read.
int Command::Read() {
    std::optional<ReaderListing> listing = Listing(ListAccess::Skip);
    if (!listing) return m_report->Finish(kExitError);
    std::vector<Reader> selected;
    if (const std::optional<int> code = Select(*listing, selected)) return m_report->Finish(*code);

    CardListener listener(m_host, static_cast<std::uint32_t>(m_options.idleGapMs));
    std::vector<Reader> listened;
    bool allListened = true;
    for (Reader& reader : selected) {
        const KeyboardWait keyboard = AwaitKeyboard(reader, m_host.sleep);
        if (keyboard == KeyboardWait::Stopped) return m_report->Finish(kExitInterrupted);
        if (keyboard != KeyboardWait::Came) {
            allListened = false;
            continue;
        }
        std::uint32_t error = 0;
        if (listener.Listen(reader, error)) {
            // The order matters: event.reader is used below as an index into this vector, so a
            // reader goes in only after Listen has taken it. One added after a failed Listen would
            // put later cards under the wrong reader.
            listened.push_back(reader);
        } else {
            m_report->Error(ListenProblem(reader, error));
            allListened = false;
        }
    }
    if (listened.empty()) return m_report->Finish(kExitFailed);

    const int count = m_options.count == 0 ? 1 : m_options.count;
    const std::string timeout = std::to_string(m_options.timeout) + " s";
    m_report->Say("tap " + std::string(count == 1 ? "a card" : std::to_string(count) + " cards") + " on " +
                  (listened.size() == 1 ? listened.front().path : std::to_string(listened.size()) + " readers") +
                  " (each waited for up to " + timeout + "); Ctrl+C ends");
    int read = 0;
    while (read < count) {
        // The timeout starts afresh at each turn, also after a reader was lost: 3 cards at 30 s
        // each may take about 90 s in all. The option is in seconds, the listener takes
        // milliseconds.
        const CardEvent event = listener.Wait(static_cast<std::uint32_t>(m_options.timeout) * 1000);
        if (event.what == CardEvent::Typed) {
            m_report->Card(listened[event.reader], event.card);
            ++read;
            continue;
        }
        if (event.what == CardEvent::Interrupted) return m_report->Finish(kExitInterrupted);
        if (event.what == CardEvent::NotTapped) {
            // NotTapped covers two cases; Listening() tells a wait that ran out from one with no
            // reader left to wait on.
            m_report->Error(listener.Listening() ? "no card was tapped within " + timeout
                                                 : "no reader is left to read a card from");
            break;
        }
        const Reader& reader = listened[event.reader];
        m_report->Error(event.what == CardEvent::Gone
                            ? reader.path + ": unplugged while waiting for a card"
                            : ListenProblem(reader, event.error));
        allListened = false;
    }
    m_report->Readers(*listing);
    return m_report->Finish(read == count && allListened ? kExitConfigured : kExitFailed);
}

bool Command::VerificationPossible() {
    // A dry run leaves the reader as it was, so a card tapped afterwards would say nothing about
    // the new configuration.
    if (!Verifying() || !m_options.dryRun) return true;
    m_report->Error("--verify and --verify-same need the configuration sent: not with --dry-run");
    return false;
}

Command::KeyboardWait Command::AwaitKeyboard(Reader& reader, const Pause& pause) {
    const std::uint64_t deadline = m_host.clock() + m_host.configurationWaitMs;
    for (bool said = false;; said = true) {
        if (!reader.keyboardPath.empty()) return KeyboardWait::Came;
        if (StopRequested()) return KeyboardWait::Stopped;
        // Not tested on the first pass, so there is at least one look at the readers even when the
        // wait is 0 ms. With 10000 ms and a pause of 100 ms, there are at most about 100 looks.
        if (said && m_host.clock() >= deadline) {
            m_report->Error(reader.path + ": no keyboard interface came within " + Seconds(m_host.configurationWaitMs));
            return KeyboardWait::NeverCame;
        }
        if (!said)
            m_report->Say(reader.path + ": waiting up to " + Seconds(m_host.configurationWaitMs) +
                          " for its keyboard interface");
        if (pause) pause(kKeyboardLookMs);
        const ReaderListing listing = ListReaders(ListAccess::Skip);
        const auto now = std::find_if(listing.readers.begin(), listing.readers.end(), [&](const Reader& r) {
            return SameDevice(r, reader) && ReaderNamedBy(r, reader.path);
        });
        if (now == listing.readers.end()) {
            // An incomplete listing may lack a reader that is still attached, so only a complete
            // one counts as proof that it was unplugged; otherwise the next look decides.
            if (!listing.complete) continue;
            m_report->Error(reader.path + ": unplugged while waiting for its keyboard interface");
            return KeyboardWait::Gone;
        }
        // Only these two are taken over: this listing opened no reader, so the access and report
        // lengths found by an earlier opening must stay. The next pass tests the new path.
        reader.keyboardPath = now->keyboardPath;
        reader.interfaces = now->interfaces;
    }
}

void Command::Verify(ReaderResult& result, const ReaderConfig& config, const Pause& pause) {
    if (!Verifying() || !Succeeded(result.result) || StopRequested()) return;
    const Reader& reader = result.reader;
    switch (AwaitKeyboard(result.reader, pause)) {
        case KeyboardWait::Came: break;
        case KeyboardWait::NeverCame: result.result = Result::NoKeyboard; return;
        case KeyboardWait::Gone: result.result = Result::Unplugged; return;
        case KeyboardWait::Stopped: result.result = Result::Interrupted; return;
    }
    CardListener listener(m_host, static_cast<std::uint32_t>(m_options.idleGapMs));
    std::uint32_t error = 0;
    if (!listener.Listen(reader, error)) {
        m_report->Error(ListenProblem(reader, error));
        result.result = Result::NotTapped;
        return;
    }
    // Said only once the listener has taken the reader, so that a card tapped right at the prompt
    // is not missed.
    m_report->Say("tap the test card on " + reader.path + (reader.serial.empty() ? "" : " (serial " + reader.serial + ")") +
                  (reader.port.empty() ? "" : " (port " + reader.port + ")") + " within " +
                  std::to_string(m_options.timeout) + " s");
    const CardEvent event = listener.Wait(static_cast<std::uint32_t>(m_options.timeout) * 1000);
    switch (event.what) {
        case CardEvent::Typed: break;
        case CardEvent::Interrupted: result.result = Result::Interrupted; return;
        case CardEvent::NotTapped: result.result = Result::NotTapped; return;
        case CardEvent::Gone:
            m_report->Error(reader.path + ": unplugged while waiting for the test card");
            result.result = Result::Unplugged;
            return;
        case CardEvent::Failed:
            m_report->Error(ListenProblem(reader, event.error));
            result.result = Result::NotTapped;
            return;
    }
    // Enter as the configuration says; the text given, or the first reader's.
    const bool enter = config.nEnter != 0;
    // With neither a text given nor a reference yet, the card is compared with its own text and
    // only the Enter can differ: "123" typed with Enter, where nEnter is 0, is a Mismatch.
    const Card expected = m_options.verify ? Card{*m_options.verify, enter}
                                           : m_reference.value_or(Card{event.card.text, enter});
    result.typed = event.card;
    result.expected = expected;
    result.result = event.card == expected ? Result::Verified : Result::Mismatch;
    // Only a verified card becomes the reference, and only the first one; a reader that failed
    // must not set the measure for those after it.
    if (m_options.verifySame && !m_reference && result.result == Result::Verified) m_reference = expected;
}

}  // namespace readerctl

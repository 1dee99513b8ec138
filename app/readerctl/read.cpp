// read: what the cards tapped on the readers type.
#include "app/readerctl/cards.h"
#include "app/readerctl/commands.h"

namespace readerctl {

int Command::Read() {
    std::optional<ReaderListing> listing = Listing(ListAccess::Skip);
    if (!listing) return m_report->Finish(kExitError);
    std::vector<Reader> selected;
    if (const std::optional<int> code = Select(*listing, selected)) return m_report->Finish(*code);

    CardListener listener(m_host, static_cast<std::uint32_t>(m_options.idleGapMs));
    std::vector<Reader> listened;
    bool allListened = true;
    for (const Reader& reader : selected) {
        std::uint32_t error = 0;
        if (listener.Listen(reader, error)) {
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
        const CardEvent event = listener.Wait(static_cast<std::uint32_t>(m_options.timeout) * 1000);
        if (event.what == CardEvent::Typed) {
            m_report->Card(listened[event.reader], event.card);
            ++read;
            continue;
        }
        if (event.what == CardEvent::Interrupted) return m_report->Finish(kExitInterrupted);
        if (event.what == CardEvent::NotTapped) {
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

}  // namespace readerctl

// Fuzzes the sector-key field's key filter: random sequences of key messages (and
// clipboard contents) reach the field of the real form on the headless window
// system. After every message the field must hold no more than its limit, and a
// character the filter does not admit (anything but 0-9 and a-f) may appear in it
// only while Ctrl is held at the field: a Ctrl key-down reached it and its key-up
// has not. A hexadecimal digit typed without Ctrl into a field with room must
// arrive, in lower case.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "afx/headless/headless_window_system.h"
#include "reader/reader_link.h"
#include "reader/sim/sim_platform.h"
#include "resources/resource.h"
#include "ui/VAVAVARDlg.h"

namespace {

constexpr std::size_t kFieldLimit = 12;

bool Admitted(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::array<int, 256> Counts(const std::string& text) {
    std::array<int, 256> counts{};
    for (unsigned char c : text) ++counts[c];
    return counts;
}

[[noreturn]] void Fail(const char* what, const std::string& before, const std::string& after, UINT message,
                       WPARAM code) {
    std::fprintf(stderr, "hex field: %s: \"%s\" became \"%s\" on message 0x%X, code 0x%X\n", what, before.c_str(),
                 after.c_str(), message, static_cast<unsigned>(code));
    std::abort();
}

// Reads the input as a script of messages, two bytes each.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at + 1 < m_size; }
    std::uint8_t Next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void Run(afx::headless::WindowSystem& ws, HWND dialog, Script& script) {
    const HWND field = ws.GetDlgItem(dialog, IDC_EDIT_SECTOR_KEY);
    const HWND other = ws.GetDlgItem(dialog, IDC_CB_CARDNO_TYPE);
    bool ctrlHeld = false;  // at the field, as the filter's rule defines it
    while (script.More()) {
        const std::uint8_t op = script.Next() % 8;
        const std::uint8_t arg = script.Next();
        HWND target = field;
        UINT message = WM_CHAR;
        WPARAM code = arg;
        switch (op) {
            case 0: message = WM_KEYDOWN; break;
            case 1: message = WM_CHAR; break;
            case 2: message = WM_KEYUP; break;
            case 3: message = arg & 1 ? WM_KEYDOWN : WM_KEYUP; code = VK_CONTROL; break;
            case 4: message = arg & 1 ? WM_KEYDOWN : WM_KEYUP; code = VK_SHIFT; break;
            case 5:  // Ctrl pressed or released while another control has the focus
                target = other;
                message = arg & 1 ? WM_KEYDOWN : WM_KEYUP;
                code = VK_CONTROL;
                break;
            case 6: {  // the clipboard gets some of the following bytes
                std::string clipboard;
                for (int n = arg % 24; n > 0 && script.More(); --n) clipboard += static_cast<char>(script.Next());
                ws.clipboard = clipboard;
                continue;
            }
            default: message = WM_CHAR; code = arg & 0x7F; break;  // plain typing
        }
        const std::string before = ws.GetWindowText(field).str();
        const bool ctrlBefore = ctrlHeld;
        if (target == field && code == VK_CONTROL && message != WM_CHAR) ctrlHeld = message == WM_KEYDOWN;

        ws.SendMessage(target, message, code, 1);
        ws.PumpMessages();

        const std::string after = ws.GetWindowText(field).str();
        if (after.size() > kFieldLimit) Fail("longer than its limit", before, after, message, code);
        if (ctrlBefore) continue;
        const auto was = Counts(before), now = Counts(after);
        for (int c = 0; c < 256; ++c)
            if (now[c] > was[c] && !Admitted(static_cast<unsigned char>(c)))
                Fail("a character the filter refuses got in", before, after, message, code);
        if (message == WM_CHAR && std::isxdigit(static_cast<int>(code)) && before.size() < kFieldLimit) {
            const auto lower = static_cast<unsigned char>(std::tolower(static_cast<int>(code)));
            if (after.size() != before.size() + 1 || now[lower] != was[lower] + 1)
                Fail("a hexadecimal digit was not taken", before, after, message, code);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    afx::headless::WindowSystem ws;
    afx::SetActiveWindowSystem(&ws);
    hid::sim::Platform sim;
    sim.Add(hid::sim::ReportReader("reader"));
    hid::SetActivePlatform(&sim);
    g_nReaderKind = g_nSessionKind = READER_NONE;

    Script script(data, size);
    {
        CVAVAVARDlg dialog;
        ws.modalSession = [&](HWND window) { Run(ws, window, script); };
        dialog.DoModal();
    }
    hid::SetActivePlatform(nullptr);
    afx::SetActiveWindowSystem(nullptr);
    return 0;
}

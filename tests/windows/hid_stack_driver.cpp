// hid_stack_driver.exe: what a user of the Windows system sees of the HID stack
// and of the program, told a line at a time, for a script that runs it as a child
// process and reads its output. Two commands:
//
//   hid_stack_driver present [--timeout SECONDS] [ID...]
//
// ID is VVVV:PPPP, a vendor and a product id of four hex digits each. Waits until
// the present HID interfaces of the IDs' vendors, each asked for its ids (an open
// without data access), are exactly the IDs, each as often as it is given:
// "1d57:ac08 1d57:ac08" wants two interfaces 1d57:ac08 and no other interface of
// vendor 1d57 (the readers of those ids are all there, each with its interfaces,
// and nothing else of their makers). With no IDs, nothing is waited for. A
// listing counts only when every interface in it told its ids: an interface that
// is still arriving may not open yet. The interfaces are listed every 200 ms
// until SECONDS (default 300; 0 for one listing) have passed. Prints the last
// listing, one line per present HID interface (of any vendor) in the platform's
// order,
//   interface vvvv:pppp PATH     (lower-case hex)
//   unreadable PATH              (its ids could not be read)
// and exits 0 when the wait is over, or prints `timeout` after it and exits 1.
//
//   hid_stack_driver form PROGRAM [ARGUMENT...] [-- STEP...]
//
// Starts PROGRAM (a Windows path) with the ARGUMENTs and watches its windows as a
// user does. Once its form shows, performs the STEPs in order, then closes the form
// with its close box. A STEP is
//   format N    chooses entry N (from 0) of the card number format box
//   settings    presses "Settings" and answers the message box that follows
//   restore     presses "Restore defaults" and answers the message box that follows
// Prints
//   form CAPTION             the form has shown
//   format N                 entry N is chosen
//   message TEXT             a message box (answered with OK): after a press its
//                            answer, before the form one shown instead of it
//   window CLASS "CAPTION"   any other visible window of the program, once each
//   exit N                   the program has ended with status N; the driver exits 0
//   failed STEP              the step cannot be done: its control is missing,
//                            disabled or hidden, or the box has no entry N
//   timeout WHAT             WHAT did not come within 5 minutes: `form` (neither
//                            the form nor the program's end), the STEP (`format N`,
//                            `settings`: its message box shown and answered), or
//                            `exit` (the end after the close box)
// After `failed` or `timeout` the program is ended, and the driver exits 1.
//
// Every line ends with a line feed and is written out at once; a line break within
// a text is printed as the two characters \n. Texts are in the system's ANSI code
// page, as the windows give them. What the program itself writes out goes to the
// driver's error output. Bad arguments, and a program that cannot be started: a
// message on the error output, exit 2.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/interface_walk.h"
#include "reader/win32/win32_platform.h"
#include "resources/resource.h"
#include "tests/windows/window_watch.h"

namespace {

// How long the driver waits for each thing it waits for: a program's start, a
// message box, its end. Under emulation on a busy machine a start alone can take a
// minute.
constexpr DWORD kPatienceMs = 5 * 60 * 1000;
// How often the HID interfaces are listed while `present` waits.
constexpr DWORD kListingIntervalMs = 200;
constexpr unsigned long kDefaultPresentSeconds = 300;
constexpr unsigned long kMostSeconds = 24 * 60 * 60;

constexpr int kUsage = 2;

void Say(const std::string& line) {
    std::string text;
    for (char c : line) {
        if (c == '\r') continue;
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    text += '\n';
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int Usage(const char* problem) {
    std::fprintf(stderr,
                 "hid_stack_driver: %s\n"
                 "usage: hid_stack_driver present [--timeout SECONDS] [ID...]\n"
                 "       hid_stack_driver form PROGRAM [ARGUMENT...] [-- STEP...]\n"
                 "  ID       VVVV:PPPP, vendor and product id in hex\n"
                 "  SECONDS  0 to %lu (default %lu)\n"
                 "  STEP     format N | settings | restore\n",
                 problem, kMostSeconds, kDefaultPresentSeconds);
    return kUsage;
}

// --- present -------------------------------------------------------------------------

struct Ids {
    std::uint16_t vendorId = 0, productId = 0;
    auto operator<=>(const Ids&) const = default;
};

// "VVVV:PPPP", four hex digits each.
std::optional<Ids> ParseIds(std::string_view text) {
    const auto hex = [](std::string_view digits, std::uint16_t& value) {
        if (digits.size() != 4) return false;
        value = 0;
        for (char c : digits) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = static_cast<std::uint16_t>(value * 16 + digit);
        }
        return true;
    };
    Ids ids;
    if (text.size() != 9 || text[4] != ':' || !hex(text.substr(0, 4), ids.vendorId) ||
        !hex(text.substr(5), ids.productId))
        return std::nullopt;
    return ids;
}

// A decimal number of at most `most`.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long most) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), digit))
        return std::nullopt;
    const unsigned long value = std::strtoul(std::string(text).c_str(), nullptr, 10);
    if (value > most) return std::nullopt;
    return value;
}

struct ListedInterface {
    std::string path;
    std::optional<Ids> ids;  // none when the interface did not tell them
};

struct Listing {
    bool complete = false;  // every present interface listed, each with its ids
    std::vector<ListedInterface> interfaces;
};

Listing ListInterfaces(hid::Platform& platform) {
    Listing listing;
    const hid::WalkEnd end = hid::WalkInterfaces(platform, [&](const std::string& path) {
        ListedInterface listed{path, Ids{}};
        if (!hid::QueriedIds(platform, path, listed.ids->vendorId, listed.ids->productId)) listed.ids.reset();
        listing.interfaces.push_back(std::move(listed));
        return false;
    });
    listing.complete = end == hid::WalkEnd::Finished &&
                       std::all_of(listing.interfaces.begin(), listing.interfaces.end(),
                                   [](const ListedInterface& listed) { return listed.ids.has_value(); });
    return listing;
}

// Whether `listing` is what `present` waits for (see the head of the file).
bool Meets(const Listing& listing, const std::vector<Ids>& wanted) {
    if (!listing.complete) return false;
    std::set<std::uint16_t> vendors;
    for (const Ids& ids : wanted) vendors.insert(ids.vendorId);
    std::vector<Ids> found;
    for (const ListedInterface& listed : listing.interfaces) {
        if (vendors.contains(listed.ids->vendorId)) found.push_back(*listed.ids);
    }
    std::vector<Ids> sortedWanted = wanted;
    std::sort(sortedWanted.begin(), sortedWanted.end());
    std::sort(found.begin(), found.end());
    return found == sortedWanted;
}

void Print(const Listing& listing) {
    for (const ListedInterface& listed : listing.interfaces) {
        if (!listed.ids) {
            Say("unreadable " + listed.path);
            continue;
        }
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", listed.ids->vendorId, listed.ids->productId);
        Say("interface " + std::string(ids) + " " + listed.path);
    }
}

int Present(const std::vector<std::string>& arguments) {
    unsigned long seconds = kDefaultPresentSeconds;
    std::vector<Ids> wanted;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--timeout") {
            if (i + 1 == arguments.size()) return Usage("--timeout wants a value");
            const std::string& value = arguments[++i];
            const std::optional<unsigned long> number = ParseNumber(value, kMostSeconds);
            if (!number) return Usage(("not a timeout: " + value).c_str());
            seconds = *number;
            continue;
        }
        const std::optional<Ids> ids = ParseIds(argument);
        if (!ids) return Usage(("not VVVV:PPPP: " + argument).c_str());
        wanted.push_back(*ids);
    }

    hid::win32::Platform platform;
    const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
    for (;;) {
        const Listing listing = ListInterfaces(platform);
        if (Meets(listing, wanted)) {
            Print(listing);
            return 0;
        }
        if (GetTickCount64() >= deadline) {
            Print(listing);
            Say("timeout");
            return 1;
        }
        Sleep(kListingIntervalMs);
    }
}

// --- form ----------------------------------------------------------------------------

struct Step {
    enum Kind { Format, Settings, Restore } kind;
    int entry = 0;     // of Format
    std::string text;  // as written
};

// `argument` as the C runtime's parsing of a command line gives it back.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');  // before the closing quote
    return quoted + "\"";
}

std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "unknown error";
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

// A control that a user can use.
bool Usable(HWND control) { return control != nullptr && IsWindowVisible(control) && IsWindowEnabled(control); }

// The user at the program's windows: each message box is read and answered with
// OK, each other window told once, and the form, once it shows, used step by step.
class FormDriver {
public:
    explicit FormDriver(watch::WatchedProgram& program) : m_program(program) {}

    // The driver's exit status.
    int Run(const std::vector<Step>& steps) {
        if (const std::optional<int> status = Await("form", [&] { return m_form != nullptr; })) return *status;
        for (const Step& step : steps)
            if (const std::optional<int> status = Perform(step)) return *status;
        PostMessageA(m_form, WM_SYSCOMMAND, SC_CLOSE, 0);
        return *Await("exit", [] { return false; });
    }

private:
    // Watches the program until `done` holds after a round. Nothing when it does;
    // else the driver's exit status, the program's end or the time-out told.
    std::optional<int> Await(const std::string& what, const std::function<bool()>& done) {
        const watch::WatchEnd end = m_program.Watch(kPatienceMs, [&](const std::vector<watch::WatchedWindow>& windows) {
            Notice(windows);
            return done();
        });
        switch (end) {
            case watch::WatchEnd::Done: return std::nullopt;
            case watch::WatchEnd::Ended: Say("exit " + std::to_string(m_program.ExitCode())); return 0;
            case watch::WatchEnd::TimedOut: break;
        }
        return Fail("timeout " + what);
    }

    int Fail(const std::string& line) {
        Say(line);
        m_program.Terminate();
        return 1;
    }

    // What the user sees in one round, and the answers to the message boxes.
    void Notice(const std::vector<watch::WatchedWindow>& windows) {
        for (const watch::WatchedWindow& window : windows) {
            if (window.handle == m_form) continue;
            if (m_form == nullptr && watch::IsForm(window.seen)) {
                m_form = window.handle;
                Say("form " + window.seen.caption);
            } else if (watch::IsMessageBox(window.seen)) {
                if (!m_answered.insert(window.handle).second) continue;
                Say("message " + window.seen.message);
                PostMessageA(window.handle, WM_COMMAND, IDOK, 0);
                ++m_boxesAnswered;
            } else if (m_told.insert(window.handle).second) {
                Say("window " + window.seen.className + " \"" + window.seen.caption + "\"");
            }
        }
        // Only after the round: a box that went while the round was read would
        // otherwise be taken for a new one.
        std::erase_if(m_answered, [](HWND box) { return !IsWindow(box) || !IsWindowVisible(box); });
    }

    // Nothing when the step is done; else the driver's exit status.
    std::optional<int> Perform(const Step& step) {
        if (step.kind == Step::Format) {
            const HWND box = GetDlgItem(m_form, IDC_CB_CARDNO_TYPE);
            if (!Usable(box)) return Fail("failed " + step.text);
            LRESULT chosen = CB_ERR;
            const std::optional<int> status = Await(step.text, [&] {
                DWORD_PTR result = 0;
                if (SendMessageTimeoutA(box, CB_SETCURSEL, static_cast<WPARAM>(step.entry), 0, SMTO_ABORTIFHUNG,
                                        watch::kAnswerMs, &result) != 0) {
                    chosen = static_cast<LRESULT>(result);
                    return true;
                }
                return !IsWindow(box);  // a busy program is asked again next round
            });
            if (status) return status;
            if (chosen != step.entry) return Fail("failed " + step.text);
            Say(step.text);
            return std::nullopt;
        }
        const int id = step.kind == Step::Settings ? IDC_BTN_SET_CONFIG : IDC_BTN_RESTORE_CONFIG;
        const HWND button = GetDlgItem(m_form, id);
        if (!Usable(button)) return Fail("failed " + step.text);
        const int before = m_boxesAnswered;
        PostMessageA(m_form, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return Await(step.text, [&] { return m_boxesAnswered > before && m_answered.empty(); });
    }

    watch::WatchedProgram& m_program;
    HWND m_form = nullptr;
    std::set<HWND> m_answered;  // the message boxes answered, until they go
    int m_boxesAnswered = 0;
    std::set<HWND> m_told;  // the other windows told
};

int Form(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.front() == "--") return Usage("form wants a program");
    const std::string& program = arguments.front();
    std::string commandLine;
    std::size_t i = 1;
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += Quoted(arguments[i]);
    }
    std::vector<Step> steps;
    for (++i; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "settings") {
            steps.push_back({Step::Settings, 0, word});
        } else if (word == "restore") {
            steps.push_back({Step::Restore, 0, word});
        } else if (word == "format") {
            const std::optional<unsigned long> entry =
                i + 1 < arguments.size() ? ParseNumber(arguments[i + 1], 9999) : std::nullopt;
            if (!entry) return Usage("format wants an entry number");
            steps.push_back({Step::Format, static_cast<int>(*entry), word + " " + std::to_string(*entry)});
            ++i;
        } else {
            return Usage(("not a step: " + word).c_str());
        }
    }

    watch::WatchedProgram watched;
    DWORD error = 0;
    if (!watched.Start(program, commandLine, error)) {
        std::fprintf(stderr, "hid_stack_driver: cannot start %s: %s (error %lu)\n", program.c_str(),
                     SystemMessage(error).c_str(), static_cast<unsigned long>(error));
        return kUsage;
    }
    return FormDriver(watched).Run(steps);
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end with a line feed alone, for the script that reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) return Usage("a command is wanted");
    const std::string command = argv[1];
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    if (command == "present") return Present(arguments);
    if (command == "form") return Form(arguments);
    return Usage(("not a command: " + command).c_str());
}

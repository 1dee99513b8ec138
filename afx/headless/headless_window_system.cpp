/*
 * Runs dialogs entirely in memory: a template becomes a tree of window records, and messages
 * change those records. SendMessage gives a message to the window's wrapper if it has one and
 * otherwise to DefWindowProc, which picks combo box, button or edit behaviour by class name;
 * wrappers return there for what they do not handle. RunModalDialog drives a dialog from building
 * its records through WM_INITDIALOG and the modalSession callback to destroying them. Posted
 * messages wait in one queue, shared by nested dialogs, until PumpMessages drains it. Shown
 * dialogs, message boxes and drawn icons are recorded as they occur.
 */
#include "afx/headless/headless_window_system.h"

#include <algorithm>
#include <cstring>

#include "afx/dbcs_text.h"

namespace afx::headless {
namespace {

constexpr std::size_t kDefaultEditLimit = 30000;
constexpr int kDialogUnitX = 2;  // pixels per horizontal dialog unit
constexpr int kDialogUnitY = 2;  // pixels per vertical dialog unit
constexpr int kIconSize = 32;

}  // namespace

// One record type serves dialogs and controls alike; the fields grouped under a control class
// matter only to that class.
struct WindowSystem::Window {
    HWND handle = nullptr;
    Window* parent = nullptr;
    int id = 0;
    std::string windowClass;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    bool visible = false;
    bool enabled = true;
    bool iconic = false;
    int width = 0;
    int height = 0;
    // A plain pointer: the CWnd destructor detaches itself, or messages would go to a dead object.
    CWnd* wrapper = nullptr;
    // Combo box.
    std::vector<std::string> items;
    // Either -1 for no selection or a valid index into items; ComboProc keeps it so when entries
    // are removed.
    int curSel = -1;
    // Button.
    int check = BST_UNCHECKED;
    // Edit.
    std::size_t limit = kDefaultEditLimit;
    // Equal ends mean no selection. EM_SETSEL can leave the start behind the end, so code that
    // needs the range takes the smaller and the larger of the two. The caret stands at selEnd.
    std::size_t selStart = 0;
    std::size_t selEnd = 0;
    // Kept per edit control, so a lead byte waiting here is not completed by a byte typed into
    // another one.
    CharacterAssembler characters{IsGbkLeadByte};
    // Dialog.
    HICON icons[2] = {nullptr, nullptr};
};

WindowSystem::WindowSystem() = default;
WindowSystem::~WindowSystem() = default;

WindowSystem::Window* WindowSystem::Find(HWND window) const { return m_windows.Find(window); }

void WindowSystem::InitApplication(CWinApp&) {}

// Returns once the dialog has ended and its records are destroyed. A handler may open another
// dialog meanwhile; each call pops the m_modals entry it pushed, so back() is this dialog's entry
// whenever control is in this function.
INT_PTR WindowSystem::RunModalDialog(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    // This reference and the children's parent pointers are used until the end, across later
    // additions and nested dialogs, so m_windows must keep its records at fixed addresses.
    auto& frame = m_windows.Add(Find(owner), 0);
    // The Win32 class name of dialogs; DefWindowProc, ShowWindow and MessageBox recognise a dialog
    // by it.
    frame.windowClass = "#32770";
    frame.style = dialogTemplate.style;
    frame.exStyle = dialogTemplate.exStyle;
    frame.text = dialogTemplate.caption;
    frame.width = dialogTemplate.cx * kDialogUnitX;
    frame.height = dialogTemplate.cy * kDialogUnitY;
    for (const DialogControlTemplate& control : dialogTemplate.controls) {
        auto& child = m_windows.Add(&frame, control.id);
        child.windowClass = control.windowClass;
        child.style = control.style;
        child.exStyle = control.exStyle;
        child.text = control.caption;
        child.visible = (control.style & WS_VISIBLE) != 0;
        child.enabled = (control.style & WS_DISABLED) == 0;
        child.width = control.cx * kDialogUnitX;
        child.height = control.cy * kDialogUnitY;
    }
    const HWND handle = frame.handle;
    // The handle and the wrapper must be linked before WM_INITDIALOG: OnInitDialog needs the
    // handle to reach its controls, and SendMessage needs the wrapper to reach the dialog.
    dialog.m_hWnd = handle;
    frame.wrapper = &dialog;
    // Pushed before WM_INITDIALOG so that EndDialog already works during initialisation.
    m_modals.push_back({handle, false, IDCANCEL});

    if (SendMessage(handle, WM_INITDIALOG, 0, 0)) {
        // The focus goes to the first visible, enabled tab stop.
        for (const auto& [child, window] : m_windows) {
            // Looks at the control's own flag, because IsWindowVisible also asks the dialog, which
            // is normally still hidden here.
            if (window->parent == &frame && window->visible && window->enabled && (window->style & WS_TABSTOP)) {
                m_focus = child;
                break;
            }
        }
    }
    // Messages posted during initialisation run before the dialog is shown. If one of them, or
    // OnInitDialog, ended the dialog, the session is skipped.
    PumpMessages();
    if (!m_modals.back().ended) {
        frame.visible = true;
        dialogsShown.push_back(handle);
        if (modalSession) modalSession(handle);
        // Handles what the session posted before deciding whether the dialog is still open.
        PumpMessages();
        // A session that leaves the dialog open, or none at all, gets it cancelled. Should the
        // cancel handler not end it either, the IDCANCEL stored at the start is the result.
        if (!m_modals.back().ended) SendMessage(handle, WM_COMMAND, IDCANCEL, 0);
    }
    const INT_PTR result = m_modals.back().result;
    m_modals.pop_back();

    // Destroy the dialog and its controls; their wrappers let go of them.
    std::erase_if(m_queue, [&](const MSG& msg) {
        const Window* target = Find(msg.hwnd);
        return target == nullptr || target == &frame || target->parent == &frame;
    });
    if (Window* focused = Find(m_focus); focused == &frame || (focused != nullptr && focused->parent == &frame))
        m_focus = nullptr;
    m_windows.Destroy(frame);
    return result;
}

// Only marks and hides the dialog. The records live on until RunModalDialog regains control, so
// the handler that called this can still read its controls.
void WindowSystem::EndDialog(HWND dialog, int result) {
    for (Modal& modal : m_modals) {
        if (modal.dialog == dialog) {
            modal.ended = true;
            modal.result = result;
            if (Window* frame = Find(dialog)) frame->visible = false;
        }
    }
}

HWND WindowSystem::GetDlgItem(HWND dialog, int id) { return m_windows.Child(dialog, id); }

int WindowSystem::GetDlgCtrlID(HWND window) { return m_windows.Id(window); }

void WindowSystem::Attach(HWND window, CWnd* wrapper) { m_windows.Attach(window, wrapper); }

void WindowSystem::Detach(HWND window, CWnd* wrapper) { m_windows.Detach(window, wrapper); }

LRESULT WindowSystem::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* target = Find(window);
    if (target == nullptr) return 0;
    // The keyboard state follows the key messages, as the system's does.
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && (wParam == VK_CONTROL || wParam == VK_SHIFT))
        (wParam == VK_CONTROL ? m_ctrlDown : m_shiftDown) = message == WM_KEYDOWN;
    // The wrapper goes first and calls DefWindowProc itself for what it does not handle; a
    // SendMessage from there would come straight back to it.
    if (target->wrapper != nullptr) return target->wrapper->WindowProc(message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

// The message runs at the next PumpMessages. lParam is stored as it is, so whatever it points to
// must live until then.
BOOL WindowSystem::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Find(window) == nullptr) return FALSE;
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    m_queue.push_back(msg);
    return TRUE;
}

void WindowSystem::PumpMessages() {
    while (!m_queue.empty()) {
        // Copied and removed before it is sent, because its handler may post more messages or open
        // a dialog or message box that pumps this same queue. Messages posted meanwhile are
        // handled in this loop too.
        const MSG msg = m_queue.front();
        m_queue.pop_front();
        SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
}

LRESULT WindowSystem::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* target = Find(window);
    if (target == nullptr) return 0;
    if (target->windowClass == "COMBOBOX") return ComboProc(*target, message, wParam, lParam);
    if (target->windowClass == "BUTTON") return ButtonProc(*target, message, wParam, lParam);
    if (target->windowClass == "EDIT") return EditProc(*target, message, wParam, lParam);
    switch (message) {
        case WM_SETICON: {
            // ICON_BIG has the second slot and other values share the first. The previous icon is
            // returned, and CWnd::SetIcon passes it to its caller.
            HICON& slot = target->icons[wParam == ICON_BIG ? 1 : 0];
            HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(target->icons[wParam == ICON_BIG ? 1 : 0]);
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a system command itself, so they are masked
            // off: 0xF023 still counts as SC_MINIMIZE, 0xF020.
            if ((wParam & 0xFFF0) == SC_MINIMIZE) target->iconic = true;
            if ((wParam & 0xFFF0) == SC_RESTORE) target->iconic = false;
            // Sent as a message so that the dialog's own WM_CLOSE handler can act first.
            // Unhandled, it becomes IDCANCEL below, and that reaches CDialog::OnCancel, which ends
            // the dialog.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_CLOSE:
            // A dialog treats closing as its cancel command.
            if (target->windowClass == "#32770") SendMessage(window, WM_COMMAND, IDCANCEL, 0);
            return 0;
        case WM_KEYDOWN:
            if (target->windowClass == "#32770" && wParam == VK_ESCAPE) SendMessage(window, WM_COMMAND, IDCANCEL, 0);
            return 0;
        default:
            return 0;
    }
}

LRESULT WindowSystem::ComboProc(Window& combo, UINT message, WPARAM wParam, LPARAM lParam) {
    // Used only by messages that carry an index. A -1 widened to WPARAM comes back as -1 here and
    // counts as not valid.
    const auto index = static_cast<int>(wParam);
    const bool valid = index >= 0 && index < static_cast<int>(combo.items.size());
    switch (message) {
        case CB_ADDSTRING:
            combo.items.emplace_back(reinterpret_cast<const char*>(lParam));
            // Entries stay in the order they were added, so the new one's index is the last.
            return static_cast<LRESULT>(combo.items.size() - 1);
        case CB_DELETESTRING:
            if (!valid) return CB_ERR;
            combo.items.erase(combo.items.begin() + index);
            // Keeps the same entry selected: with entry 3 selected, deleting 1 moves the selection
            // to 2, deleting 3 clears it and deleting 4 leaves it alone.
            if (combo.curSel == index) combo.curSel = -1;
            else if (combo.curSel > index) --combo.curSel;
            return static_cast<LRESULT>(combo.items.size());
        case CB_GETCOUNT:
            return static_cast<LRESULT>(combo.items.size());
        case CB_GETCURSEL:
            return combo.curSel;
        case CB_SETCURSEL:
            // An index of -1 is the way to clear the selection; it answers CB_ERR just as a bad
            // index does.
            combo.curSel = valid ? index : -1;
            return valid ? index : CB_ERR;
        case CB_GETLBTEXTLEN:
            return valid ? static_cast<LRESULT>(combo.items[static_cast<std::size_t>(index)].size()) : CB_ERR;
        case CB_GETLBTEXT:
            if (!valid) return CB_ERR;
            std::strcpy(reinterpret_cast<char*>(lParam), combo.items[static_cast<std::size_t>(index)].c_str());
            return static_cast<LRESULT>(combo.items[static_cast<std::size_t>(index)].size());
        case CB_RESETCONTENT:
            combo.items.clear();
            combo.curSel = -1;
            return 0;
        default:
            return 0;
    }
}

LRESULT WindowSystem::ButtonProc(Window& button, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case BM_GETCHECK:
            return button.check;
        case BM_SETCHECK:
            // Setting the state this way tells the parent nothing; only a click sends a command.
            button.check = static_cast<int>(wParam);
            return 0;
        case BM_CLICK:
            // A user could not click a disabled or hidden button, so the message does nothing
            // then.
            if (!button.enabled || !button.visible) return 0;
            // The state changes before the parent is told, so its handler already reads the new
            // value.
            if ((button.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
                button.check = button.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            if (button.parent != nullptr)
                SendMessage(button.parent->handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button.id), BN_CLICKED),
                            reinterpret_cast<LPARAM>(button.handle));
            return 0;
        default:
            return 0;
    }
}

// The one place where an edit's text changes through input: typing and pasting insert, while
// cutting and deleting replace the selection with an empty text.
void WindowSystem::ReplaceSelection(Window& edit, const std::string& text) {
    const std::size_t start = std::min(edit.selStart, edit.selEnd);
    const std::size_t end = std::max(edit.selStart, edit.selEnd);
    // As much of the text as fits within the limit, cut at a character boundary.
    const std::size_t room = edit.limit - std::min(edit.limit, edit.text.size() - (end - start));
    // Example: with limit 10, 8 bytes of text and 3 of them selected, 5 remain and there is room
    // for 5. A paste of 7 bytes is cut to 5, or to 4 if a double-byte character starts at the
    // fifth. Text already over the limit, which SetWindowText permits, leaves room 0 instead of
    // wrapping below zero.
    const std::string inserted = text.substr(0, FittingLength(text, room, IsGbkLeadByte));
    edit.text.replace(start, end - start, inserted);
    edit.selStart = edit.selEnd = start + inserted.size();
}

LRESULT WindowSystem::EditProc(Window& edit, UINT message, WPARAM wParam, LPARAM lParam) {
    // Both values describe the edit before the message; after a ReplaceSelection they no longer
    // hold.
    const std::size_t length = edit.text.size();
    const bool hasSelection = edit.selStart != edit.selEnd;
    switch (message) {
        case EM_LIMITTEXT:
            // For EM_LIMITTEXT, 0 asks for the largest limit and not for an empty edit.
            edit.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<std::size_t>(wParam);
            return 0;
        case EM_SETSEL: {
            // A negative position stands for the end of the text, so 0 and -1, as
            // CDataExchange::Fail sends them, select everything.
            const auto clamp = [&](std::intptr_t position) {
                return position < 0 ? length : std::min(static_cast<std::size_t>(position), length);
            };
            edit.selStart = clamp(static_cast<std::intptr_t>(wParam));
            edit.selEnd = clamp(lParam);
            return 0;
        }
        case WM_PASTE:
            ReplaceSelection(edit, clipboard);
            return 0;
        case WM_CHAR: {
            // Assembled before the control codes are tested: after a lead byte, the next byte is
            // the second half of a character whatever its value.
            const std::string character = edit.characters.Take(static_cast<unsigned char>(wParam));
            if (character.size() != 1) {  // a double-byte character, or its lead byte that waits
                if (!character.empty()) ReplaceSelection(edit, character);
                return 0;
            }
            const auto code = static_cast<unsigned char>(character[0]);
            if (code == 0x16) {  // Ctrl+V
                ReplaceSelection(edit, clipboard);
            } else if (code == 0x03 || code == 0x18) {  // Ctrl+C, Ctrl+X
                const std::size_t start = std::min(edit.selStart, edit.selEnd);
                clipboard = edit.text.substr(start, std::max(edit.selStart, edit.selEnd) - start);
                // The copy above must come first, since this removes the selected text.
                if (code == 0x18) ReplaceSelection(edit, "");
            } else if (code == VK_BACK) {
                if (!hasSelection && edit.selStart > 0) edit.selStart -= 1;
                ReplaceSelection(edit, "");
            } else if (code >= 0x20) {
                // Other control codes, such as 0x0D for Enter, match no branch and insert nothing.
                ReplaceSelection(edit, character);
            }
            return 0;
        }
        case WM_KEYUP:
            edit.characters.KeyMessage();
            return 0;
        case WM_KEYDOWN:
            edit.characters.KeyMessage();
            switch (wParam) {
                case VK_DELETE:
                    if (!hasSelection && edit.selEnd < length) edit.selEnd += 1;
                    ReplaceSelection(edit, "");
                    break;
                case VK_LEFT: {
                    // With Ctrl, to the start of the word before the caret.
                    std::size_t caret = edit.selEnd > 0 ? edit.selEnd - 1 : 0;
                    // In "one two" with the caret at 7, the search starts at 6 and stops at 4,
                    // after the space. From 4 it starts on the space at 3, skips it and ends at 0.
                    if (m_ctrlDown) {
                        while (caret > 0 && edit.text[caret] == ' ') --caret;
                        while (caret > 0 && edit.text[caret - 1] != ' ') --caret;
                    }
                    edit.selStart = edit.selEnd = caret;
                    break;
                }
                case VK_RIGHT: {
                    // With Ctrl, past the word after the caret and the spaces that follow it.
                    std::size_t caret = std::min(edit.selEnd + 1, length);
                    // In "one two" with the caret at 0, the search starts at 1, reaches the space
                    // at 3 and ends at 4, where the next word begins.
                    if (m_ctrlDown) {
                        while (caret < length && edit.text[caret] != ' ') ++caret;
                        while (caret < length && edit.text[caret] == ' ') ++caret;
                    }
                    edit.selStart = edit.selEnd = caret;
                    break;
                }
                case VK_HOME:
                    edit.selStart = edit.selEnd = 0;
                    break;
                case VK_END:
                    edit.selStart = edit.selEnd = length;
                    break;
                case VK_INSERT:
                    // SendMessage tracks the Shift key, so its WM_KEYDOWN must be sent before that
                    // of Insert.
                    if (m_shiftDown) ReplaceSelection(edit, clipboard);
                    break;
                default:
                    break;
            }
            return 0;
        default:
            return 0;
    }
}

void WindowSystem::SetWindowText(HWND window, const char* text) {
    if (Window* target = Find(window)) {
        target->text = text != nullptr ? text : "";
        // The old positions may lie past the end of the new text, where std::string::replace would
        // throw in ReplaceSelection.
        target->selStart = target->selEnd = 0;
    }
}

CString WindowSystem::GetWindowText(HWND window) {
    const Window* target = Find(window);
    return target != nullptr ? CString(target->text) : CString();
}

// The result is the earlier visibility, not success. A dialog is recorded only when it goes from
// hidden to shown.
BOOL WindowSystem::ShowWindow(HWND window, int command) {
    Window* target = Find(window);
    if (target == nullptr) return FALSE;
    const BOOL wasVisible = target->visible;
    target->visible = command != SW_HIDE;
    if (!wasVisible && target->visible && target->windowClass == "#32770") dialogsShown.push_back(window);
    return wasVisible;
}

BOOL WindowSystem::EnableWindow(HWND window, BOOL enable) {
    Window* target = Find(window);
    if (target == nullptr) return FALSE;
    // The result tells whether the window was disabled before, so enabling an enabled window gives
    // FALSE.
    const BOOL wasDisabled = !target->enabled;
    target->enabled = enable != FALSE;
    return wasDisabled;
}

BOOL WindowSystem::IsWindowVisible(HWND window) {
    // A control is visible only while its dialog is.
    for (const Window* target = Find(window); target != nullptr; target = target->parent)
        if (!target->visible) return FALSE;
    // The loop also falls through for an unknown handle, which must answer FALSE.
    return Find(window) != nullptr;
}

BOOL WindowSystem::IsWindowEnabled(HWND window) {
    const Window* target = Find(window);
    return target != nullptr && target->enabled;
}

BOOL WindowSystem::IsIconic(HWND window) {
    const Window* target = Find(window);
    return target != nullptr && target->iconic;
}

// Changes the state without a message, unlike WM_SYSCOMMAND, so no handler sees it.
void WindowSystem::SetIconic(HWND window, bool iconic) {
    if (Window* target = Find(window)) target->iconic = iconic;
}

void WindowSystem::SetFocus(HWND window) {
    if (Find(window) != nullptr) m_focus = window;
}

void WindowSystem::GetClientRect(HWND window, RECT* rect) {
    const Window* target = Find(window);
    *rect = RECT{0, 0, target != nullptr ? target->width : 0, target != nullptr ? target->height : 0};
}

int WindowSystem::MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    MessageBoxShown shown{owner, WindowClass(owner) == "#32770", text != nullptr ? text : "",
                          caption != nullptr ? caption : "", type};
    // Recorded before the queue runs, so a box that a handler opens meanwhile is listed after this
    // one.
    messageBoxes.push_back(shown);
    // A message box runs its own message loop while it is up.
    PumpMessages();
    // Without a callback the answer is IDOK, whatever buttons the type asks for.
    return answerMessageBox ? answerMessageBox(shown) : IDOK;
}

// The handle is just a number made from the resource id, so equal ids give equal handles and id 0
// is not null: id 128 gives 0x10080.
HICON WindowSystem::LoadIcon(UINT id) { return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x10000 + id)); }

int WindowSystem::GetSystemMetrics(int index) {
    return index == SM_CXICON || index == SM_CYICON ? kIconSize : 0;
}

// Drawing needs no surface here, so the window's own handle serves as the device context and
// EndPaint has nothing to release.
HDC WindowSystem::BeginPaint(HWND window) { return reinterpret_cast<HDC>(window); }
void WindowSystem::EndPaint(HWND, HDC) {}

BOOL WindowSystem::DrawIcon(HDC, int x, int y, HICON icon) {
    iconsDrawn.push_back({x, y, icon});
    return TRUE;
}

std::vector<std::string> WindowSystem::ListItems(HWND list) const {
    const Window* target = Find(list);
    return target != nullptr ? target->items : std::vector<std::string>{};
}

// Gives the end that the arrow keys start from, or -1 for an unknown handle.
int WindowSystem::CaretPosition(HWND edit) const {
    const Window* target = Find(edit);
    return target != nullptr ? static_cast<int>(target->selEnd) : -1;
}

std::string WindowSystem::WindowClass(HWND window) const {
    const Window* target = Find(window);
    return target != nullptr ? target->windowClass : std::string();
}

// A dialog's owner is its parent, so for a dialog opened from another one this gives the outer
// dialog.
HWND WindowSystem::Parent(HWND window) const {
    const Window* target = Find(window);
    return target != nullptr && target->parent != nullptr ? target->parent->handle : nullptr;
}

DWORD WindowSystem::Style(HWND window) const {
    const Window* target = Find(window);
    return target != nullptr ? target->style : 0;
}

}  // namespace afx::headless

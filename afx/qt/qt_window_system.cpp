#include "afx/qt/qt_window_system.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QValidator>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "afx/dbcs_text.h"
#include "afx/qt/code_page.h"

namespace afx::qt {
namespace {

// Windows' MulDiv: number * numerator / denominator, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator) {
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// The dialog base units of a font, as Windows measures them: the average width of
// the 52 letters, rounded, and the font's height (its Windows ascent and descent).
QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

// The font a template names, sized for the screen as Windows sizes it: an em of
// pointSize * dpi / 72 pixels.
QFont TemplateFont(const DialogTemplate& dialogTemplate) {
    QFont font(FromCodePage(dialogTemplate.codePage, dialogTemplate.fontFace));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
    font.setPixelSize(MulDiv(dialogTemplate.pointSize, dpi, 72));
    font.setWeight(static_cast<QFont::Weight>(dialogTemplate.fontWeight));
    font.setItalic(dialogTemplate.italic);
    return font;
}

Qt::WindowFlags DialogWindowFlags(DWORD style, DWORD exStyle) {
    // A dialog with its own task-bar button is a window of its own rather than a
    // transient one.
    Qt::WindowFlags flags = (exStyle & WS_EX_APPWINDOW) != 0 ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if ((style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((style & WS_SYSMENU) != 0 && (style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

constexpr DWORD kStaticTypeMask = 0x1F;
// Version 6 of the common controls opens a drop-down list to up to 30 entries,
// whatever height the template gives it.
constexpr int kDropDownEntries = 30;
// QLineEdit's longest text.
constexpr int kLongestEditText = 32767;

// Keeps a line edit's text within a limit counted in bytes of the program's code
// page, as an ANSI edit control counts it, whichever way the user changes the text
// (keys, the clipboard keys, the context menu, a drop): of what a change inserts,
// the text before the cursor that the field did not hold, only as much is kept as
// fits, cut at a character boundary.
class ByteLimit final : public QValidator {
public:
    explicit ByteLimit(QLineEdit& field) : QValidator(&field), m_held(field.text()) {
        connect(&field, &QLineEdit::textChanged, this, [this](const QString& text) { m_held = text; });
    }
    std::size_t limit = kLongestEditText;

    State validate(QString& input, int& pos) const override {
        const auto bytes = [](const QString& text) { return ToCodePage(kProgramCodePage, text); };
        if (bytes(input).size() <= limit) return Acceptable;
        // The change put input[start, pos) in place of m_held[start, end).
        const qsizetype end = m_held.size() - std::min<qsizetype>(input.size() - pos, m_held.size());
        qsizetype start = 0;
        while (start < std::min<qsizetype>(pos, end) && input[start] == m_held[start]) ++start;
        const std::size_t kept = bytes(input.left(start)).size() + bytes(input.mid(pos)).size();
        const std::string inserted = bytes(input.mid(start, pos - start));
        const std::size_t fitting = FittingLength(inserted, limit > kept ? limit - kept : 0, IsGbkLeadByte);
        const QString insertedFitting = FromCodePage(kProgramCodePage, std::string_view(inserted).substr(0, fitting));
        input = input.left(start) + insertedFitting + input.mid(pos);
        pos = static_cast<int>(start + insertedFitting.size());
        return Acceptable;
    }

private:
    QString m_held;  // the text before the change
};

// Tab, Enter and Esc belong to the dialog: its dialog manager takes them before an
// edit field sees them.
bool IsDialogKey(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

struct NamedKey {
    int qtKey;
    UINT virtualKey;
};
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Shift, VK_SHIFT}, {Qt::Key_Control, VK_CONTROL},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},   {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Insert, VK_INSERT}, {Qt::Key_Delete, VK_DELETE},
};

// The key-message lParam: repeat count 1, the scan code, the previous key state and
// the transition state.
LPARAM KeyLParam(const QKeyEvent& event) {
    const bool release = event.type() == QEvent::KeyRelease;
    std::uintptr_t value = 1 | ((event.nativeScanCode() & 0xFF) << 16);
    if (release || event.isAutoRepeat()) value |= 1u << 30;
    if (release) value |= 1u << 31;
    return static_cast<LPARAM>(value);
}

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedMessage final : QEvent {
    explicit PostedMessage(const MSG& queued) : QEvent(kPostedMessage), msg(queued) {}
    MSG msg;
};

// A check box that the whole of its rectangle clicks, as on Windows.
class CheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The window of a dialog: the keys, closing and painting reach the framework as
// the dialog manager's messages.
class DialogWindow final : public QDialog {
public:
    DialogWindow(WindowSystem& windowSystem, QWidget* owner, Qt::WindowFlags flags)
        : QDialog(owner, flags), m_windowSystem(windowSystem) {}
    HWND handle = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Escape:
                m_windowSystem.SendMessage(handle, WM_COMMAND, IDCANCEL, 0);
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // A push button with the focus is pressed; anywhere else Enter is the dialog's OK.
                if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
                    button->click();
                else
                    m_windowSystem.SendMessage(handle, WM_COMMAND, IDOK, 0);
                return;
            default:
                QWidget::keyPressEvent(event);
        }
    }
    void closeEvent(QCloseEvent* event) override {
        // The close box is a system command; the dialog decides whether it ends.
        event->ignore();
        m_windowSystem.SendMessage(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    void paintEvent(QPaintEvent*) override { m_windowSystem.Paint(handle); }

private:
    WindowSystem& m_windowSystem;
};

}  // namespace

// Qt's side of the back end: delivers posted messages and translates the key events
// of edit fields.
class WindowSystem::Bridge final : public QObject {
public:
    explicit Bridge(WindowSystem& windowSystem) : m_windowSystem(windowSystem) {}

protected:
    void customEvent(QEvent* event) override {
        if (event->type() != kPostedMessage) return;
        const MSG& msg = static_cast<PostedMessage*>(event)->msg;
        m_windowSystem.SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (IsDialogKey(key.key())) return false;
        const HWND window = m_windowSystem.Handle(static_cast<QWidget*>(watched));
        if (window == nullptr) return false;
        m_windowSystem.TranslateKey(window, key);
        return true;
    }

private:
    WindowSystem& m_windowSystem;
};

struct WindowSystem::Window {
    HWND handle = nullptr;
    Window* parent = nullptr;
    int id = 0;
    std::string windowClass;
    DWORD style = 0;
    QWidget* widget = nullptr;
    CWnd* wrapper = nullptr;
    // Dialog.
    HICON icons[2] = {nullptr, nullptr};
    bool painting = false;              // inside Qt's paint event
    std::unique_ptr<QPainter> painter;  // from BeginPaint to EndPaint
    // Edit: the limit in bytes, and the character being typed.
    ByteLimit* byteLimit = nullptr;
    CharacterAssembler characters{IsGbkLeadByte};
};

WindowSystem::WindowSystem() : m_bridge(std::make_unique<Bridge>(*this)) {
    // Carlito has Calibri's metrics, so forms laid out in Calibri keep their layout.
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
}

WindowSystem::~WindowSystem() = default;

WindowSystem::Window* WindowSystem::Find(HWND window) const { return m_windows.Find(window); }

QWidget* WindowSystem::Widget(HWND window) const {
    const Window* found = Find(window);
    return found != nullptr ? found->widget : nullptr;
}

HWND WindowSystem::Handle(const QWidget* widget) const {
    if (widget == nullptr) return nullptr;
    for (const auto& [handle, window] : m_windows)
        if (window->widget == widget) return handle;
    return nullptr;
}

WindowSystem::Window& WindowSystem::AddWindow(QWidget* widget, Window* parent, int id, const char* windowClass,
                                              DWORD style) {
    Window& window = m_windows.Add(parent, id);
    window.windowClass = windowClass;
    window.style = style;
    window.widget = widget;
    return window;
}

void WindowSystem::InitApplication(CWinApp&) {}

WindowSystem::Window& WindowSystem::CreateControl(Window& dialog, const DialogControlTemplate& control, UINT codePage,
                                                  QSize baseUnits) {
    QWidget* parent = dialog.widget;
    const QString caption = FromCodePage(codePage, control.caption);
    const std::string_view windowClass = control.windowClass;
    QWidget* widget = nullptr;
    int height = MulDiv(control.cy, baseUnits.height(), 8);
    if (windowClass == "COMBOBOX") {
        auto* combo = new QComboBox(parent);
        combo->setMaxVisibleItems(kDropDownEntries);
        // The template's height is that of the opened list; the closed box is one
        // line of the font high.
        height = combo->sizeHint().height();
        widget = combo;
    } else if (windowClass == "BUTTON" && (control.style & BS_TYPEMASK) == BS_GROUPBOX) {
        widget = new QGroupBox(caption, parent);
        // A group box only frames; clicks go to the controls inside it.
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (windowClass == "BUTTON" && (control.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        widget = new CheckBox(caption, parent);
    } else if (windowClass == "BUTTON") {
        auto* button = new QPushButton(caption, parent);
        // Windows marks no push button as the default unless it has the focus.
        button->setAutoDefault(false);
        widget = button;
    } else if (windowClass == "STATIC") {
        auto* label = new QLabel(caption, parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        const bool right = (control.style & kStaticTypeMask) == SS_RIGHT || (control.exStyle & WS_EX_RIGHT) != 0;
        label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        widget = label;
    } else if (windowClass == "EDIT") {
        auto* edit = new QLineEdit(caption, parent);
        edit->setFrame((control.style & WS_BORDER) != 0);
        edit->setCursorPosition(0);
        // Every character comes as a key event, for the key translation to see it.
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        edit->installEventFilter(m_bridge.get());
        widget = edit;
    } else {
        widget = new QWidget(parent);  // a class this back end does not know: an empty window
    }
    widget->setGeometry(MulDiv(control.x, baseUnits.width(), 4), MulDiv(control.y, baseUnits.height(), 8),
                        MulDiv(control.cx, baseUnits.width(), 4), height);
    widget->setVisible((control.style & WS_VISIBLE) != 0);
    widget->setEnabled((control.style & WS_DISABLED) == 0);
    if ((control.style & WS_TABSTOP) != 0)
        widget->setFocusPolicy(Qt::StrongFocus);
    else if (widget->focusPolicy() != Qt::NoFocus)
        widget->setFocusPolicy(Qt::ClickFocus);

    Window& window = AddWindow(widget, &dialog, control.id, control.windowClass, control.style);
    const HWND handle = window.handle;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        window.byteLimit = new ByteLimit(*edit);
        edit->setValidator(window.byteLimit);
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        QObject::connect(combo, &QComboBox::activated, combo, [this, handle] { Notify(handle, CBN_SELCHANGE); });
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QObject::connect(button, &QAbstractButton::clicked, button, [this, handle] { Notify(handle, BN_CLICKED); });
    return window;
}

void WindowSystem::Notify(HWND control, WORD code) {
    const Window* window = Find(control);
    if (window == nullptr || window->parent == nullptr) return;
    SendMessage(window->parent->handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(window->id), code),
                reinterpret_cast<LPARAM>(control));
}

INT_PTR WindowSystem::RunModalDialog(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return -1;  // no widgets without it
    auto form = std::make_unique<DialogWindow>(*this, Widget(owner),
                                               DialogWindowFlags(dialogTemplate.style, dialogTemplate.exStyle));
    Window& frame = AddWindow(form.get(), nullptr, 0, "#32770", dialogTemplate.style);
    form->handle = frame.handle;
    form->setFont((dialogTemplate.style & DS_SETFONT) != 0 ? TemplateFont(dialogTemplate) : QApplication::font());
    const QSize baseUnits = DialogBaseUnits(form->font());
    form->setFixedSize(MulDiv(dialogTemplate.cx, baseUnits.width(), 4), MulDiv(dialogTemplate.cy, baseUnits.height(), 8));
    form->setWindowTitle(FromCodePage(dialogTemplate.codePage, dialogTemplate.caption));
    form->setWindowModality(Qt::ApplicationModal);

    std::vector<Window*> controls;
    for (const DialogControlTemplate& control : dialogTemplate.controls)
        controls.push_back(&CreateControl(frame, control, dialogTemplate.codePage, baseUnits));
    // Template order is the tab order and the z order, the first control on top.
    QWidget* previousStop = nullptr;
    for (const Window* control : controls) {
        if ((control->style & WS_TABSTOP) == 0) continue;
        if (previousStop != nullptr) QWidget::setTabOrder(previousStop, control->widget);
        previousStop = control->widget;
    }
    for (auto control = controls.rbegin(); control != controls.rend(); ++control) (*control)->widget->raise();
    // Centred on the screen.
    if (const QScreen* screen = form->screen())
        form->move(screen->availableGeometry().center() - form->rect().center());

    dialog.m_hWnd = frame.handle;
    frame.wrapper = &dialog;
    QEventLoop loop;
    m_modals.push_back({frame.handle, false, IDCANCEL, &loop});

    if (SendMessage(frame.handle, WM_INITDIALOG, 0, 0)) {
        // The focus goes to the first visible, enabled tab stop.
        const auto first = std::find_if(controls.begin(), controls.end(), [](const Window* control) {
            return (control->style & WS_TABSTOP) != 0 && !control->widget->isHidden() &&
                   !control->widget->testAttribute(Qt::WA_ForceDisabled);
        });
        if (first != controls.end()) (*first)->widget->setFocus(Qt::OtherFocusReason);
    }
    if (!m_modals.back().ended) {
        form->show();
        const HWND handle = frame.handle;
        QMetaObject::invokeMethod(
            m_bridge.get(),
            [this, handle] {
                const bool running = std::any_of(m_modals.begin(), m_modals.end(),
                                                 [&](const Modal& modal) { return modal.dialog == handle && !modal.ended; });
                if (running && onModalShown) onModalShown(handle);
            },
            Qt::QueuedConnection);
        loop.exec();
    }
    const INT_PTR result = m_modals.back().result;
    m_modals.pop_back();

    // Destroy the dialog and its controls; their wrappers let go of them. Messages
    // still queued for them find no window and are dropped.
    m_windows.Destroy(frame);
    return result;
}

void WindowSystem::EndDialog(HWND dialog, int result) {
    for (Modal& modal : m_modals) {
        if (modal.dialog != dialog) continue;
        modal.ended = true;
        modal.result = result;
        if (QWidget* widget = Widget(dialog)) widget->hide();
        modal.loop->exit();
    }
}

HWND WindowSystem::GetDlgItem(HWND dialog, int id) { return m_windows.Child(dialog, id); }

int WindowSystem::GetDlgCtrlID(HWND window) { return m_windows.Id(window); }

void WindowSystem::Attach(HWND window, CWnd* wrapper) { m_windows.Attach(window, wrapper); }

void WindowSystem::Detach(HWND window, CWnd* wrapper) { m_windows.Detach(window, wrapper); }

LRESULT WindowSystem::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* target = Find(window);
    if (target == nullptr) return 0;
    if (target->wrapper != nullptr) return target->wrapper->WindowProc(message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

BOOL WindowSystem::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Find(window) == nullptr) return FALSE;
    QCoreApplication::postEvent(m_bridge.get(), new PostedMessage(MSG{window, message, wParam, lParam}));
    return TRUE;
}

LRESULT WindowSystem::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* target = Find(window);
    if (target == nullptr) return 0;
    if (auto* combo = qobject_cast<QComboBox*>(target->widget)) return ComboProc(*combo, message, wParam, lParam);
    if (auto* edit = qobject_cast<QLineEdit*>(target->widget)) return EditProc(*target, *edit, message, wParam, lParam);
    if (target->windowClass == "BUTTON") return ButtonProc(*target, message, wParam);
    if (target->windowClass == "#32770") return DialogProc(*target, message, wParam, lParam);
    return 0;
}

LRESULT WindowSystem::DialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETICON: {
            HICON& slot = dialog.icons[wParam == ICON_BIG ? 1 : 0];
            const HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            if (slot != nullptr) dialog.widget->setWindowIcon(*reinterpret_cast<const QIcon*>(slot));
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(dialog.icons[wParam == ICON_BIG ? 1 : 0]);
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE) dialog.widget->showMinimized();
            if ((wParam & 0xFFF0) == SC_RESTORE) dialog.widget->showNormal();
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(dialog.handle, WM_CLOSE, 0, 0);
            return 0;
        case WM_CLOSE:
            // A dialog treats closing as its cancel command.
            SendMessage(dialog.handle, WM_COMMAND, IDCANCEL, 0);
            return 0;
        default:
            return 0;
    }
}

LRESULT WindowSystem::ComboProc(QComboBox& combo, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto index = static_cast<int>(wParam);
    const bool valid = index >= 0 && index < combo.count();
    switch (message) {
        case CB_ADDSTRING: {
            // Qt selects the first entry added to an empty list; Windows selects nothing.
            const int selection = combo.currentIndex();
            combo.addItem(FromCodePage(kProgramCodePage, reinterpret_cast<const char*>(lParam)));
            combo.setCurrentIndex(selection);
            return combo.count() - 1;
        }
        case CB_DELETESTRING: {
            if (!valid) return CB_ERR;
            // Deleting the selected entry leaves no selection (Qt would select a neighbour).
            const bool wasSelected = combo.currentIndex() == index;
            combo.removeItem(index);
            if (wasSelected) combo.setCurrentIndex(-1);
            return combo.count();
        }
        case CB_GETCOUNT:
            return combo.count();
        case CB_GETCURSEL:
            return combo.currentIndex();
        case CB_SETCURSEL:
            combo.setCurrentIndex(valid ? index : -1);
            return valid ? index : CB_ERR;
        case CB_GETLBTEXTLEN:
            return valid ? static_cast<LRESULT>(ToCodePage(kProgramCodePage, combo.itemText(index)).size()) : CB_ERR;
        case CB_GETLBTEXT: {
            if (!valid) return CB_ERR;
            const std::string text = ToCodePage(kProgramCodePage, combo.itemText(index));
            std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
            return static_cast<LRESULT>(text.size());
        }
        case CB_RESETCONTENT:
            combo.clear();
            return 0;
        default:
            return 0;
    }
}

LRESULT WindowSystem::ButtonProc(Window& button, UINT message, WPARAM wParam) {
    auto* widget = qobject_cast<QAbstractButton*>(button.widget);
    if (widget == nullptr) return 0;  // a group box answers no button message
    switch (message) {
        case BM_GETCHECK:
            return widget->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            widget->setChecked(static_cast<int>(wParam) == BST_CHECKED);
            return 0;
        case BM_CLICK:
            widget->click();  // a disabled button ignores it
            return 0;
        default:
            return 0;
    }
}

LRESULT WindowSystem::EditProc(Window& edit, QLineEdit& field, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool shift = m_keyModifiers.testFlag(Qt::ShiftModifier);
    const bool ctrl = m_keyModifiers.testFlag(Qt::ControlModifier);
    switch (message) {
        case EM_LIMITTEXT:
            // The limit counts bytes (ByteLimit); as a number of characters, which
            // never outnumber the bytes, it holds as well.
            field.setMaxLength(wParam == 0 || wParam > kLongestEditText ? kLongestEditText : static_cast<int>(wParam));
            if (edit.byteLimit != nullptr) edit.byteLimit->limit = static_cast<std::size_t>(field.maxLength());
            return 0;
        case EM_SETSEL: {
            const int length = static_cast<int>(field.text().size());
            const auto clamp = [&](std::intptr_t position) {
                return position < 0 ? length : static_cast<int>(std::min<std::intptr_t>(position, length));
            };
            if (static_cast<std::intptr_t>(wParam) == -1) {
                field.deselect();
                return 0;
            }
            const int start = clamp(static_cast<std::intptr_t>(wParam));
            field.setSelection(start, clamp(lParam) - start);
            return 0;
        }
        case WM_PASTE:
            field.paste();
            return 0;
        case WM_CHAR: {
            const std::string character = edit.characters.Take(static_cast<unsigned char>(wParam & 0xFF));
            if (character.empty()) return 0;  // a lead byte waits for the byte after it
            const auto code = static_cast<unsigned char>(character[0]);
            if (character.size() == 2) {
                field.insert(FromCodePage(kProgramCodePage, character));
            } else if (code == VK_BACK) {
                field.backspace();
            } else if (code == 0x01) {  // Ctrl+A
                field.selectAll();
            } else if (code == 0x03) {  // Ctrl+C
                field.copy();
            } else if (code == 0x16) {  // Ctrl+V
                field.paste();
            } else if (code == 0x18) {  // Ctrl+X
                field.cut();
            } else if (code >= 0x20 && code != 0x7F) {
                field.insert(FromCodePage(kProgramCodePage, character));
            }
            return 0;
        }
        case WM_KEYUP:
            edit.characters.KeyMessage();
            return 0;
        case WM_KEYDOWN:
            edit.characters.KeyMessage();
            switch (wParam) {
                case VK_LEFT:
                    ctrl ? field.cursorWordBackward(shift) : field.cursorBackward(shift);
                    break;
                case VK_RIGHT:
                    ctrl ? field.cursorWordForward(shift) : field.cursorForward(shift);
                    break;
                case VK_HOME:
                    field.home(shift);
                    break;
                case VK_END:
                    field.end(shift);
                    break;
                case VK_DELETE:
                    shift ? field.cut() : field.del();
                    break;
                case VK_INSERT:
                    if (shift) field.paste();
                    else if (ctrl) field.copy();
                    break;
                default:
                    break;
            }
            return 0;
        default:
            return 0;
    }
}

void WindowSystem::TranslateKey(HWND window, const QKeyEvent& event) {
    const bool press = event.type() == QEvent::KeyPress;
    // The keyboard state as of this key; the event of a modifier key may not yet,
    // or still, carry that modifier.
    m_keyModifiers = event.modifiers();
    if (event.key() == Qt::Key_Control) m_keyModifiers.setFlag(Qt::ControlModifier, press);
    if (event.key() == Qt::Key_Shift) m_keyModifiers.setFlag(Qt::ShiftModifier, press);

    const UINT virtualKey = VirtualKeyFromQt(event.key(), event.modifiers());
    const LPARAM lParam = KeyLParam(event);
    if (!press) {
        if (virtualKey != 0 && !event.isAutoRepeat()) SendMessage(window, WM_KEYUP, virtualKey, lParam);
        return;
    }
    if (virtualKey != 0) SendMessage(window, WM_KEYDOWN, virtualKey, lParam);
    // Delete types no character on Windows (X11 gives it U+007F), nor does a key
    // pressed with Alt (Windows makes it a system key).
    if (event.key() == Qt::Key_Delete || event.modifiers().testFlag(Qt::AltModifier)) return;
    for (const char byte : ToCodePage(kProgramCodePage, event.text()))
        SendMessage(window, WM_CHAR, static_cast<unsigned char>(byte), lParam);
}

void WindowSystem::Paint(HWND window) {
    Window* target = Find(window);
    if (target == nullptr) return;
    target->painting = true;
    SendMessage(window, WM_PAINT, 0, 0);
    target = Find(window);
    if (target == nullptr) return;
    target->painting = false;
    target->painter.reset();
}

void WindowSystem::SetWindowText(HWND window, const char* text) {
    const Window* target = Find(window);
    if (target == nullptr) return;
    const QString value = FromCodePage(kProgramCodePage, text != nullptr ? text : "");
    QWidget* widget = target->widget;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Setting the text is not entering it: the limit in bytes does not apply.
        const QValidator* limit = edit->validator();
        edit->setValidator(nullptr);
        edit->setText(value);
        edit->setValidator(limit);
        edit->setCursorPosition(0);
    } else if (widget->isWindow()) {
        widget->setWindowTitle(value);
    }
    // A drop-down list has no text of its own to set.
}

CString WindowSystem::GetWindowText(HWND window) {
    const Window* target = Find(window);
    if (target == nullptr) return CString();
    QWidget* widget = target->widget;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        text = group->title();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        text = edit->text();
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        text = combo->currentText();
    else if (widget->isWindow())
        text = widget->windowTitle();
    return CString(ToCodePage(kProgramCodePage, text));
}

BOOL WindowSystem::ShowWindow(HWND window, int command) {
    QWidget* widget = Widget(window);
    if (widget == nullptr) return FALSE;
    const BOOL wasVisible = !widget->isHidden();
    widget->setVisible(command != SW_HIDE);
    return wasVisible;
}

BOOL WindowSystem::EnableWindow(HWND window, BOOL enable) {
    QWidget* widget = Widget(window);
    if (widget == nullptr) return FALSE;
    const BOOL wasDisabled = widget->testAttribute(Qt::WA_ForceDisabled);
    widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL WindowSystem::IsWindowVisible(HWND window) {
    // A control is visible only while its dialog is.
    const QWidget* widget = Widget(window);
    return widget != nullptr && widget->isVisible();
}

BOOL WindowSystem::IsWindowEnabled(HWND window) {
    const QWidget* widget = Widget(window);
    return widget != nullptr && !widget->testAttribute(Qt::WA_ForceDisabled);
}

BOOL WindowSystem::IsIconic(HWND window) {
    const QWidget* widget = Widget(window);
    return widget != nullptr && widget->isMinimized();
}

void WindowSystem::SetFocus(HWND window) {
    if (QWidget* widget = Widget(window)) widget->setFocus(Qt::OtherFocusReason);
}

void WindowSystem::GetClientRect(HWND window, RECT* rect) {
    const QWidget* widget = Widget(window);
    *rect = RECT{0, 0, widget != nullptr ? widget->width() : 0, widget != nullptr ? widget->height() : 0};
}

int WindowSystem::MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    QMessageBox box(Widget(owner));
    box.setWindowTitle(FromCodePage(kProgramCodePage, caption != nullptr ? caption : ""));
    box.setTextFormat(Qt::PlainText);
    box.setText(FromCodePage(kProgramCodePage, text != nullptr ? text : ""));
    box.setIcon((type & MB_ICONEXCLAMATION) == MB_ICONEXCLAMATION ? QMessageBox::Warning : QMessageBox::NoIcon);
    // The program asks only for an OK button; OK is also what Esc and the close box give.
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setIcon(QIcon());  // a plain button, without the desktop theme's picture
    box.exec();
    return IDOK;
}

HICON WindowSystem::LoadIcon(UINT id) {
    auto found = m_icons.find(id);
    if (found == m_icons.end()) {
        QIcon icon;
        const QString folder = QStringLiteral(":/icons/%1/").arg(id);
        for (const QString& image : QDir(folder).entryList(QDir::Files)) icon.addFile(folder + image);
        if (icon.isNull()) return nullptr;
        found = m_icons.emplace(id, icon).first;
    }
    return reinterpret_cast<HICON>(&found->second);
}

int WindowSystem::GetSystemMetrics(int index) {
    return index == SM_CXICON || index == SM_CYICON ? QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize) : 0;
}

HDC WindowSystem::BeginPaint(HWND window) {
    // Qt paints a widget only inside its paint event.
    Window* target = Find(window);
    if (target == nullptr || !target->painting || target->painter != nullptr) return nullptr;
    target->painter = std::make_unique<QPainter>(target->widget);
    return reinterpret_cast<HDC>(target->painter.get());
}

void WindowSystem::EndPaint(HWND window, HDC) {
    if (Window* target = Find(window)) target->painter.reset();
}

BOOL WindowSystem::DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (dc == nullptr || icon == nullptr) return FALSE;
    const int size = GetSystemMetrics(SM_CXICON);
    reinterpret_cast<QPainter*>(dc)->drawPixmap(x, y, reinterpret_cast<const QIcon*>(icon)->pixmap(size));
    return TRUE;
}

UINT VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return modifiers.testFlag(Qt::KeypadModifier) ? VK_NUMPAD0 + static_cast<UINT>(key - Qt::Key_0)
                                                       : static_cast<UINT>(key);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>(key);  // the same codes
    for (const NamedKey& named : kNamedKeys)
        if (named.qtKey == key) return named.virtualKey;
    return 0;
}

std::pair<int, Qt::KeyboardModifiers> QtKeyFromVirtualKey(UINT virtualKey) {
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        return {Qt::Key_0 + static_cast<int>(virtualKey - VK_NUMPAD0), Qt::KeypadModifier};
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
        return {static_cast<int>(virtualKey), Qt::NoModifier};
    for (const NamedKey& named : kNamedKeys)
        if (named.virtualKey == virtualKey) return {named.qtKey, Qt::NoModifier};
    return {Qt::Key_unknown, Qt::NoModifier};
}

}  // namespace afx::qt

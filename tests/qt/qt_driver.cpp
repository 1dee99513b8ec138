// The form scenarios on the Qt window system, through real widgets: clicks are
// mouse clicks on the window, list choices are made in the opened list, keys are Qt key events
// that pass the back end's key translation, and message boxes are read off the
// QMessageBox shown and answered with a click on its OK button.
#include "tests/qt/qt_driver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "afx/qt/code_page.h"

namespace {

QApplication* g_application = nullptr;

// Ends the application after the last test, before the program's static objects
// (some of Qt's among them) are destroyed.
class ApplicationEnvironment final : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_application;
        g_application = nullptr;
    }
};
[[maybe_unused]] const ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    if (g_application == nullptr) g_application = new QApplication(argc, argv);
    return *g_application;
}

namespace {

// Message boxes with exactly one OK button; any other set of buttons reads as this.
constexpr UINT kOtherButtons = 0x0F;

class QtDriver final : public UiDriver, public QObject {
public:
    QtDriver() {
        TestApplication().installEventFilter(this);
        afx::SetActiveWindowSystem(&m_ws);
    }
    ~QtDriver() override {
        afx::SetActiveWindowSystem(nullptr);
        TestApplication().removeEventFilter(this);
    }

    void OnNextModal(std::function<void()> session) override {
        m_ws.onModalShown = [this, session = std::move(session)](HWND dialog) {
            // Clearing the hook destroys this closure: keep what it holds first.
            QtDriver* const self = this;
            const std::function<void()> run = session;
            self->m_ws.onModalShown = nullptr;
            run();
            QWidget* window = self->m_ws.Widget(dialog);
            if (window != nullptr && window->isVisible()) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus != nullptr ? focus : window, Qt::Key_Escape);
            }
        };
    }
    std::vector<ShownMessageBox> MessageBoxes() override { return m_boxes; }
    int DialogsShown() override { return m_dialogsShown; }

    void Click(HWND control) override {
        // At the control's centre in its window, so that the click goes to whatever
        // the window shows on top there.
        const QWidget* widget = m_ws.Widget(control);
        const QWidget* window = widget->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window, widget->rect().center()));
    }
    void Choose(HWND list, int index) override {
        auto* combo = qobject_cast<QComboBox*>(m_ws.Widget(list));
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        view->setCurrentIndex(combo->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
    }
    void Key(HWND control, UINT message, WPARAM code) override {
        QWidget* widget = m_ws.Widget(control);
        if (message == WM_CHAR) {
            // A character on its own: a key event that carries only text.
            const char character = static_cast<char>(code);
            QKeyEvent event(QEvent::KeyPress, 0, m_modifiers,
                            afx::qt::FromCodePage(afx::qt::kProgramCodePage, std::string_view(&character, 1)));
            QApplication::sendEvent(widget, &event);
        } else {
            const bool press = message == WM_KEYDOWN;
            const auto [key, keypad] = afx::qt::QtKeyFromVirtualKey(static_cast<UINT>(code));
            if (key == Qt::Key_Control) m_modifiers.setFlag(Qt::ControlModifier, press);
            if (key == Qt::Key_Shift) m_modifiers.setFlag(Qt::ShiftModifier, press);
            QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, m_modifiers | keypad);
            QApplication::sendEvent(widget, &event);
        }
        QCoreApplication::sendPostedEvents();
    }
    void SetClipboardText(const std::string& text) override {
        QGuiApplication::clipboard()->setText(afx::qt::FromCodePage(afx::qt::kProgramCodePage, text));
    }
    bool CodePageIsGbk() override { return afx::qt::kProgramCodePage == afx::kGbkCodePage; }
    HWND Focus() override {
        // The window system activates a window shortly after it is shown or the box
        // over it closes; until then the focus is the one it will give the window.
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr && QApplication::activeModalWidget() != nullptr)
            focus = QApplication::activeModalWidget()->focusWidget();
        return m_ws.Handle(focus);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        // A dialog of the window system's own, as it appears on the screen.
        if (const auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isWindow() &&
                                                                  m_ws.Handle(widget) != nullptr)
            ++m_dialogsShown;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box == nullptr) return false;
        const QWidget* owner = box->parentWidget();
        UINT type = box->standardButtons() == QMessageBox::Ok && box->buttons().size() == 1 ? MB_OK : kOtherButtons;
        if (box->icon() == QMessageBox::Warning) type |= MB_ICONEXCLAMATION;
        m_boxes.push_back({owner != nullptr && owner->isWindow() && m_ws.Handle(owner) != nullptr,
                           afx::qt::ToCodePage(afx::qt::kProgramCodePage, box->text()),
                           afx::qt::ToCodePage(afx::qt::kProgramCodePage, box->windowTitle()), type});
        QMetaObject::invokeMethod(
            box, [box] { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); }, Qt::QueuedConnection);
        return false;
    }

private:
    afx::qt::WindowSystem m_ws;
    std::vector<ShownMessageBox> m_boxes;
    int m_dialogsShown = 0;
    Qt::KeyboardModifiers m_modifiers;
};

}  // namespace

std::unique_ptr<UiDriver> MakeUiDriver() {
    TestApplication();
    return std::make_unique<QtDriver>();
}

// What only the Qt window system can get wrong: the form's size in pixels, key
// events as the desktop delivers them, and the dialog keys that end the form.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "afx/dialog_template.h"
#include "reader/reader_link.h"
#include "reader/sim/sim_platform.h"
#include "resources/resource.h"
#include "tests/qt/qt_driver.h"
#include "ui/VAVAVARDlg.h"

namespace {

class QtForm : public ::testing::Test {
protected:
    void SetUp() override {
        driver = MakeUiDriver();
        hid::SetActivePlatform(&sim);
        sim.Add(hid::sim::ReportReader("reader"));
        g_nReaderKind = g_nSessionKind = READER_NONE;
        g_bConfigReady = false;
    }
    void TearDown() override {
        EXPECT_EQ(sim.OpenHandles(), 0);
        hid::SetActivePlatform(nullptr);
    }

    afx::qt::WindowSystem& Ws() { return static_cast<afx::qt::WindowSystem&>(afx::ActiveWindowSystem()); }
    QWidget* Item(HWND dialog, int id) { return Ws().Widget(Ws().GetDlgItem(dialog, id)); }

    // Starts the form and runs `session` while it is shown; returns DoModal's result.
    INT_PTR Run(const std::function<void(HWND)>& session) {
        CVAVAVARDlg dlg;
        driver->OnNextModal([&] { session(dlg.m_hWnd); });
        return dlg.DoModal();
    }

    hid::sim::Platform sim;
    std::unique_ptr<UiDriver> driver;
};

// A length in dialog units, in pixels for `baseUnit` pixels per `unitsPerBase`.
int Pixels(int dialogUnits, int baseUnit, int unitsPerBase) {
    return (dialogUnits * baseUnit + unitsPerBase / 2) / unitsPerBase;
}

TEST_F(QtForm, IsLaidOutInTheDialogUnitsOfItsFont) {
    // Calibri 14 pt bold (Carlito has its metrics) at 96 dpi has a 19-pixel em.
    // Windows measures its dialog base units as 10 x 23 pixels: the 52 letters are
    // 510 pixels wide, (510 / 26 + 1) / 2 = 10; the font is 18 + 5 pixels high, its
    // Windows ascent and descent of 1950 and 550 units of 2048.
    constexpr int kBaseX = 10;
    constexpr int kBaseY = 23;
    const DialogTemplate& form = *AfxFindDialogTemplate(IDD_VAVAVAR_DIALOG);
    Run([&](HWND dialog) {
        QWidget* window = Ws().Widget(dialog);
        const QFontInfo font(window->font());
        EXPECT_EQ(font.family(), "Carlito");
        EXPECT_TRUE(font.bold());
        EXPECT_EQ(font.pixelSize(), 19);
        EXPECT_EQ(window->size(), QSize(Pixels(form.cx, kBaseX, 4), Pixels(form.cy, kBaseY, 8)));

        for (const DialogControlTemplate& control : form.controls) {
            const QWidget* widget = Item(dialog, control.id);
            const QRect expected(Pixels(control.x, kBaseX, 4), Pixels(control.y, kBaseY, 8),
                                 Pixels(control.cx, kBaseX, 4), Pixels(control.cy, kBaseY, 8));
            EXPECT_EQ(widget->pos(), expected.topLeft()) << control.id;
            EXPECT_EQ(widget->width(), expected.width()) << control.id;
            // A drop-down list's template height is that of its opened list.
            if (std::string_view(control.windowClass) != "COMBOBOX") {
                EXPECT_EQ(widget->height(), expected.height()) << control.id;
            }
        }

        // Every English caption fits its control, as it does on Windows.
        for (const DialogControlTemplate& control : form.controls) {
            const QWidget* widget = Item(dialog, control.id);
            const QFontMetrics metrics(widget->font());
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                const QStringList lines = label->text().split('\n');
                for (const QString& line : lines)
                    EXPECT_LE(metrics.horizontalAdvance(line), widget->width()) << line.toStdString();
                EXPECT_LE(metrics.height() * lines.size(), widget->height()) << control.id;
            } else if (qobject_cast<const QCheckBox*>(widget) != nullptr) {
                EXPECT_LE(widget->sizeHint().width(), widget->width()) << control.id;
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                EXPECT_LE(metrics.horizontalAdvance(button->text()), widget->width()) << control.id;
            }
        }
        Ws().EndDialog(dialog, IDCANCEL);
    });
}

TEST_F(QtForm, ListsAnswerAsWindowsListsDo) {
    Run([&](HWND dialog) {
        const HWND list = Ws().GetDlgItem(dialog, IDC_CB_SECTOR);
        const auto send = [&](UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
            return Ws().SendMessage(list, message, wParam, lParam);
        };
        const char* const kSector = "\xC9\xC8\xC7\xF8";  // 扇区 in code page 936
        send(CB_RESETCONTENT);
        EXPECT_EQ(send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("0")), 0);
        EXPECT_EQ(send(CB_GETCURSEL), -1);  // adding selects nothing
        EXPECT_EQ(send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kSector)), 1);
        EXPECT_EQ(qobject_cast<QComboBox*>(Ws().Widget(list))->itemText(1), QString::fromUtf8("扇区"));
        std::string text(static_cast<std::size_t>(send(CB_GETLBTEXTLEN, 1)), '\0');
        send(CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text.data()));
        EXPECT_EQ(text, kSector);

        EXPECT_EQ(send(CB_SETCURSEL, 1), 1);
        EXPECT_EQ(send(CB_DELETESTRING, 1), 1);
        EXPECT_EQ(send(CB_GETCURSEL), -1);  // the selected entry went, and the selection with it
        EXPECT_EQ(send(CB_SETCURSEL, 0), 0);
        EXPECT_EQ(send(CB_SETCURSEL, 5), CB_ERR);
        EXPECT_EQ(send(CB_GETCURSEL), -1);
        EXPECT_EQ(send(CB_DELETESTRING, 5), CB_ERR);
        Ws().EndDialog(dialog, IDCANCEL);
    });
}

// --- Keys as the desktop sends them --------------------------------------------

// One key event: a press or release of `key`, with the text it types.
struct KeyEvent {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};
std::vector<KeyEvent> Stroke(int key, const char* text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return {{QEvent::KeyPress, key, modifiers, text}, {QEvent::KeyRelease, key, modifiers, text}};
}
std::vector<KeyEvent> Then(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// X11 gives Ctrl+letter its control character, and Delete the character DEL.
const std::vector<KeyEvent> kCtrlDown = {{QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, ""}};
const std::vector<KeyEvent> kCtrlUp = {{QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, ""}};

struct DesktopKeysCase {
    const char* name;
    const char* clipboard;
    std::vector<KeyEvent> keys;
    const char* text;
};
void PrintTo(const DesktopKeysCase& c, std::ostream* os) { *os << c.name; }

class DesktopKeys : public QtForm, public ::testing::WithParamInterface<DesktopKeysCase> {};

TEST_P(DesktopKeys, ReachTheHexFieldAsWindowsMessages) {
    const DesktopKeysCase& c = GetParam();
    Run([&](HWND dialog) {
        driver->Click(Ws().GetDlgItem(dialog, IDC_CHK_SECTOR_MODE));
        driver->SetClipboardText(c.clipboard);
        QWidget* field = Item(dialog, IDC_EDIT_SECTOR_KEY);
        for (const KeyEvent& key : c.keys) {
            QKeyEvent event(key.type, key.key, key.modifiers, QString::fromUtf8(key.text));
            QApplication::sendEvent(field, &event);
            QCoreApplication::sendPostedEvents();  // as the event loop does before the next key
        }
        EXPECT_EQ(Ws().GetWindowText(Ws().Handle(field)).str(), c.text);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopKeys,
    ::testing::Values(
        DesktopKeysCase{"ShiftedLettersInLowerCase", "",
                        Then(Then(Stroke(Qt::Key_1, "1"), Stroke(Qt::Key_A, "A", Qt::ShiftModifier)),
                             Then(Stroke(Qt::Key_2, "2"), Stroke(Qt::Key_B, "B", Qt::ShiftModifier))),
                        "1a2b"},
        DesktopKeysCase{"CapsLockLettersInLowerCase", "", Then(Stroke(Qt::Key_C, "C"), Stroke(Qt::Key_G, "G")), "c"},
        DesktopKeysCase{"KeypadDigits", "", Stroke(Qt::Key_7, "7", Qt::KeypadModifier), "7"},
        DesktopKeysCase{"AltChordsTypeNothing", "", Then(Stroke(Qt::Key_A, "a", Qt::AltModifier), Stroke(Qt::Key_1, "1")),
                        "1"},
        DesktopKeysCase{"CtrlVPastesOnce", "C0FFEE",
                        Then(Then(kCtrlDown, Stroke(Qt::Key_V, "\x16", Qt::ControlModifier)), kCtrlUp), "C0FFEE"},
        // A Chinese character (typed with Ctrl held, which the field lets through)
        // takes two bytes of the limit, or is refused whole.
        DesktopKeysCase{"WideCharacterTakesTwoBytes", "0123456789",
                        Then(Then(kCtrlDown, Stroke(Qt::Key_V, "\x16", Qt::ControlModifier)),
                             Then(Stroke(Qt::Key_unknown, "\u4e2d", Qt::ControlModifier), kCtrlUp)),
                        "0123456789\xd6\xd0"},
        DesktopKeysCase{"WideCharacterPastTheLimitIsRefused", "0123456789a",
                        Then(Then(kCtrlDown, Stroke(Qt::Key_V, "\x16", Qt::ControlModifier)),
                             Then(Stroke(Qt::Key_unknown, "\u4e2d", Qt::ControlModifier), kCtrlUp)),
                        "0123456789a"},
        DesktopKeysCase{"DeleteTypesNoCharacter", "",
                        Then(Then(Stroke(Qt::Key_A, "a"), Stroke(Qt::Key_B, "b")),
                             Then(Then(kCtrlDown, Stroke(Qt::Key_Left, "", Qt::ControlModifier)),
                                  Then(Stroke(Qt::Key_Delete, "\x7f", Qt::ControlModifier), kCtrlUp))),
                        "b"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(QtForm, ContextMenuPasteKeepsTheLimitInBytes) {
    Run([&](HWND dialog) {
        driver->Click(Ws().GetDlgItem(dialog, IDC_CHK_SECTOR_MODE));
        // Twelve Chinese characters, 24 bytes in the program's code page.
        driver->SetClipboardText("\xc9\xc8\xc7\xf8\xc3\xdc\xc2\xeb\xc9\xc8\xc7\xf8\xc3\xdc\xc2\xeb\xc9\xc8\xc7\xf8\xc3\xdc\xc2\xeb");
        auto* field = qobject_cast<QLineEdit*>(Item(dialog, IDC_EDIT_SECTOR_KEY));
        ASSERT_NE(field, nullptr);
        const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        const QList<QAction*> actions = menu->actions();
        const auto paste = std::find_if(actions.begin(), actions.end(), [](const QAction* action) {
            return action->text().remove(QLatin1Char('&')).startsWith(QStringLiteral("Paste"));
        });
        ASSERT_NE(paste, actions.end());
        (*paste)->trigger();
        EXPECT_EQ(Ws().GetWindowText(Ws().Handle(field)).str(), "\xc9\xc8\xc7\xf8\xc3\xdc\xc2\xeb\xc9\xc8\xc7\xf8");
    });
}

TEST_F(QtForm, UpperCaseLettersComeBackThroughTheEventQueue) {
    Run([&](HWND dialog) {
        driver->Click(Ws().GetDlgItem(dialog, IDC_CHK_SECTOR_MODE));
        QWidget* field = Item(dialog, IDC_EDIT_SECTOR_KEY);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ShiftModifier, QStringLiteral("F"));
        QApplication::sendEvent(field, &press);
        EXPECT_EQ(Ws().GetWindowText(Ws().Handle(field)).str(), "");  // posted, not yet delivered
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Ws().GetWindowText(Ws().Handle(field)).str(), "f");
    });
}

// --- Dialog keys and the close box ----------------------------------------------

enum class Ending { Escape, Enter, CloseBox };
struct EndCase {
    const char* name;
    int focus;  // the control with the focus
    Ending ending;
    INT_PTR result;
    std::vector<std::string> messages;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DialogKeys : public QtForm, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DialogKeys, EndTheFormOrPressTheFocusedButton) {
    const EndCase& c = GetParam();
    EXPECT_EQ(Run([&](HWND dialog) {
                  QWidget* focus = Item(dialog, c.focus);
                  focus->setFocus();
                  switch (c.ending) {
                      case Ending::Escape: QTest::keyClick(focus, Qt::Key_Escape); break;
                      case Ending::Enter: QTest::keyClick(focus, Qt::Key_Return); break;
                      case Ending::CloseBox: Ws().Widget(dialog)->close(); break;
                  }
              }),
              c.result);
    std::vector<std::string> messages;
    for (const ShownMessageBox& box : driver->MessageBoxes()) messages.push_back(box.text);
    EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DialogKeys,
    ::testing::Values(EndCase{"EscapeOnAList", IDC_CB_CARDNO_TYPE, Ending::Escape, IDCANCEL, {}},
                      EndCase{"EscapeInTheHexField", IDC_EDIT_SECTOR_KEY, Ending::Escape, IDCANCEL, {}},
                      EndCase{"EnterOnAList", IDC_CB_CARDNO_TYPE, Ending::Enter, IDOK, {}},
                      EndCase{"EnterOnACheckBox", IDC_CHK_IC, Ending::Enter, IDOK, {}},
                      // The button is pressed and the form stays; the session then ends it as by Esc.
                      EndCase{"EnterOnSettings", IDC_BTN_SET_CONFIG, Ending::Enter, IDCANCEL, {"Send success!"}},
                      EndCase{"CloseBox", IDC_CB_CARDNO_TYPE, Ending::CloseBox, IDCANCEL, {}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

// The fair reference of the Qt start-up benchmark: the form's 28 controls made
// directly with Qt widgets, without the program's window-system layer, its dialog
// class or its reader search, ending once painted (see qt_first_paint.h):
// usbrt-direct-form WIDTH HEIGHT [Qt options], the form's size in pixels.
//
// The controls are those of the form's template (class, style, place, size), in
// the template's font, with the texts of form_texts.h. No window icon: the form's
// icon is part of what is measured against this.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "afx/dialog_template.h"
#include "bench/form_texts.h"
#include "bench/qt_first_paint.h"
#include "resources/resource.h"
#include "text/lang_text.h"

namespace {

QString Caption(const DialogControlTemplate& control) {
    const auto key = bench::kTextKeys.find(control.id);
    return QString::fromLatin1(key != bench::kTextKeys.end() ? LangText(key->second).GetString() : control.caption);
}

QWidget* MakeControl(const DialogControlTemplate& control, QWidget* parent) {
    const std::string_view windowClass = control.windowClass;
    const DWORD buttonType = control.style & 0xF;
    if (windowClass == "COMBOBOX") {
        auto* combo = new QComboBox(parent);
        if (const auto shown = bench::kShownEntries.find(control.id); shown != bench::kShownEntries.end())
            combo->addItem(QString::fromLatin1(shown->second));
        return combo;
    }
    if (windowClass == "BUTTON" && buttonType == 7) return new QGroupBox(Caption(control), parent);
    if (windowClass == "BUTTON" && buttonType == 3) return new QCheckBox(Caption(control), parent);
    if (windowClass == "BUTTON") return new QPushButton(Caption(control), parent);
    if (windowClass == "EDIT") return new QLineEdit(parent);
    auto* label = new QLabel(Caption(control), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(((control.exStyle & WS_EX_RIGHT) != 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    return label;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: usbrt-direct-form WIDTH HEIGHT\n");
        return 2;
    }
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
    const DialogTemplate& form = *AfxFindDialogTemplate(IDD_VAVAVAR_DIALOG);

    QDialog dialog;
    dialog.setWindowTitle(QString::fromLatin1(LangText("form_title").GetString()));
    QFont font(QString::fromLatin1(form.fontFace));
    const QScreen* screen = QGuiApplication::primaryScreen();
    font.setPixelSize(form.pointSize * (screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96) / 72);
    font.setWeight(static_cast<QFont::Weight>(form.fontWeight));
    dialog.setFont(font);
    // The form's size in pixels, as the form measured its dialog units, gives them.
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    dialog.setFixedSize(width, height);
    const int unitX = width * 4 / form.cx, unitY = height * 8 / form.cy;
    for (const DialogControlTemplate& control : form.controls) {
        QWidget* widget = MakeControl(control, &dialog);
        widget->setGeometry(control.x * unitX / 4, control.y * unitY / 8, control.cx * unitX / 4,
                            std::string_view(control.windowClass) == "COMBOBOX" ? widget->sizeHint().height() : control.cy * unitY / 8);
        widget->setVisible((control.style & WS_VISIBLE) != 0);
        widget->setEnabled((control.style & WS_DISABLED) == 0);
    }
    bench::ExitAfterFirstPaint(application);
    return dialog.exec();
}

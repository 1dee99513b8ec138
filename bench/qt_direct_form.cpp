// The fair reference of the Qt start-up benchmark: the form's 28 controls made
// directly with Qt widgets, without the program's window-system layer, its dialog
// class or its reader search, ending once painted (see qt_first_paint.h):
// usbrt-direct-form WIDTH HEIGHT [Qt options], the form's size in pixels.
//
// The controls are those of the form's template (class, style, place, size), in
// the template's font, showing the texts the form shows on an English desktop;
// each closed drop-down list shows the entry the form selects. No window icon: the
// form's icon is part of what is measured against this.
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
#include "bench/qt_first_paint.h"
#include "resources/resource.h"
#include "text/lang_text.h"

namespace {

// The texts the form puts on its controls at start, by their text keys.
const std::map<int, const char*> kTextKeys = {
    {IDC_GRP_READER, "box_reader"},           {IDC_LBL_CARD_TYPE, "lbl_card_type"},
    {IDC_LBL_CARDNO_TYPE, "lbl_cardno_type"}, {IDC_LBL_MODE, "lbl_mode"},
    {IDC_LBL_ENTER, "lbl_enter"},             {IDC_LBL_SUPPORT_CARD_TYPE, "lbl_support_card_type"},
    {IDC_CHK_SECTOR_MODE, "cardtype_2"},      {IDC_LBL_CLOSE_KB, "lbl_close_kb_output"},
    {IDC_LBL_SECTOR, "lbl_section"},          {IDC_LBL_BLOCK, "lbl_block"},
    {IDC_LBL_SECTOR_KEY, "lbl_section_pass"}, {IDC_LBL_CARDNO_ADDR, "lbl_cardno_addr"},
    {IDC_LBL_POWER_SAVE, "btn_pending"},      {IDC_BTN_SET_CONFIG, "btn_set_config"},
    {IDC_BTN_RESTORE_CONFIG, "btn_restore_config"},
};

// The entry each drop-down list shows once the form has filled it.
const std::map<int, const char*> kShownEntries = {
    {IDC_CB_CARD_TYPE, "Sector mode"}, {IDC_CB_CARDNO_TYPE, "10D"}, {IDC_CB_MODE, "0-Padding"},
    {IDC_CB_ENTER, "Enter"},           {IDC_CB_SECTOR, "2"},         {IDC_CB_BLOCK, "0"},
    {IDC_CB_CARDNO_ADDR, "0"},
};

QString Caption(const DialogControlTemplate& control) {
    const auto key = kTextKeys.find(control.id);
    return QString::fromLatin1(key != kTextKeys.end() ? LangText(key->second).GetString() : control.caption);
}

QWidget* MakeControl(const DialogControlTemplate& control, QWidget* parent) {
    const std::string_view windowClass = control.windowClass;
    const DWORD buttonType = control.style & 0xF;
    if (windowClass == "COMBOBOX") {
        auto* combo = new QComboBox(parent);
        if (const auto shown = kShownEntries.find(control.id); shown != kShownEntries.end())
            combo->addItem(QString::fromLatin1(shown->second));
        return combo;
    }
    if (windowClass == "BUTTON" && buttonType == 7) return new QGroupBox(Caption(control), parent);
    if (windowClass == "BUTTON" && buttonType == 3) return new QCheckBox(Caption(control), parent);
    if (windowClass == "BUTTON") return new QPushButton(Caption(control), parent);
    if (windowClass == "EDIT") return new QLineEdit(parent);
    auto* label = new QLabel(Caption(control), parent);
    label->setWordWrap(true);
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

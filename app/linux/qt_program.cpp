#include "app/linux/qt_program.h"

#include "afx/afx.h"

namespace desktop {

QtProgram::QtProgram(int& argc, char** argv) : m_application(argc, argv) {
    // The desktop links the windows to the desktop entry (and its icon) by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    afx::SetActiveWindowSystem(&m_windowSystem);
}

QtProgram::~QtProgram() { afx::SetActiveWindowSystem(nullptr); }

int QtProgram::Run() { return AfxWinMain(); }

}  // namespace desktop

// What the Linux programs share: the Qt application with the program's desktop
// identity, and the Qt window system installed for the application object.
#pragma once

#include <QApplication>

#include "afx/qt/qt_window_system.h"

namespace desktop {

// The desktop entry, AppStream and icon name of the program.
inline constexpr const char* kApplicationId = "org.usbreadertool.UsbReaderTool";

// Answers --help and --version before the window system starts, so that they need
// no display, and ends the process; every other argument is left to Qt.
// `description`, a line or more, stands at the top of the help.
void AnswerInformationOptions(int argc, char** argv, const char* name, const char* description);

class QtProgram {
public:
    // Takes Qt's own options (such as -platform) out of the arguments. Without a
    // display, or when Qt's window system does not start, it says that no display
    // is available and ends the process with status 1.
    QtProgram(int& argc, char** argv);
    ~QtProgram();
    QtProgram(const QtProgram&) = delete;
    QtProgram& operator=(const QtProgram&) = delete;

    afx::qt::WindowSystem& windowSystem() { return m_windowSystem; }
    // Runs the application object; its status.
    int Run();

private:
    // Stands before the application: checks that a window system may be reached,
    // and turns Qt's failure to start one into the same plain word.
    struct DisplayCheck {
        DisplayCheck(int argc, char** argv);
    };
    DisplayCheck m_displayCheck;
    QApplication m_application;
    afx::qt::WindowSystem m_windowSystem;
};

}  // namespace desktop

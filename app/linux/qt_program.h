// What the Linux programs share: the Qt application with the program's desktop
// identity, and the Qt window system installed for the application object.
#pragma once

#include <QApplication>

#include "afx/qt/qt_window_system.h"

namespace desktop {

// The desktop entry, AppStream and icon name of the program.
inline constexpr const char* kApplicationId = "org.usbreadertool.UsbReaderTool";

class QtProgram {
public:
    // Takes Qt's own options (such as -platform) out of the arguments.
    QtProgram(int& argc, char** argv);
    ~QtProgram();
    QtProgram(const QtProgram&) = delete;
    QtProgram& operator=(const QtProgram&) = delete;

    afx::qt::WindowSystem& windowSystem() { return m_windowSystem; }
    // Runs the application object; its status.
    int Run();

private:
    QApplication m_application;
    afx::qt::WindowSystem m_windowSystem;
};

}  // namespace desktop

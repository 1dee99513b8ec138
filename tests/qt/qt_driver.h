// The Qt test programs' application object and the driver of the form scenarios on
// the Qt window system.
#pragma once

#include <QApplication>

#include "afx/qt/qt_window_system.h"
#include "tests/ui/ui_driver.h"

// The one QApplication of the test program, made on first use.
QApplication& TestApplication();

// The reference of the Qt start-up benchmark: the least Qt program that shows an
// empty dialog of a given size, ending once it has been painted (see
// qt_first_paint.h): usbrt-empty-dialog WIDTH HEIGHT [Qt options].
#include <QApplication>
#include <QDialog>

#include <cstdlib>

#include "bench/qt_first_paint.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: usbrt-empty-dialog WIDTH HEIGHT\n");
        return 2;
    }
    QDialog dialog;
    dialog.setWindowTitle("USB Reader Tool");
    dialog.setFixedSize(std::atoi(argv[1]), std::atoi(argv[2]));
    bench::ExitAfterFirstPaint(application);
    return dialog.exec();
}

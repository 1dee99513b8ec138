// The Linux demo program, ending once its form has been painted (see
// qt_first_paint.h): usbrt-form-startup [feature|report|none] [Qt options].
#include "app/demo_readers.h"
#include "app/linux/qt_program.h"
#include "bench/qt_first_paint.h"

int main(int argc, char** argv) {
    desktop::QtProgram program(argc, argv);
    hid::sim::Platform readers;
    if (!demo::InstallReaders(argc, argv, readers)) return 2;
    bench::ExitAfterFirstPaint(*qApp);
    return program.Run();
}

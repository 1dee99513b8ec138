// The Linux demo program: the application on the Qt window system, with a simulated
// reader chosen on the command line (usb-reader-tool-demo [feature|report|none]).
#include "app/demo_readers.h"
#include "app/linux/qt_program.h"

int main(int argc, char** argv) {
    desktop::QtProgram program(argc, argv);
    hid::sim::Platform readers;
    if (!demo::InstallReaders(argc, argv, readers)) return 2;
    const int status = program.Run();
    hid::SetActivePlatform(nullptr);
    return status;
}

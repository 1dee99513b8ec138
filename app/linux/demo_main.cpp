// The Linux demo program: the application on the Qt window system, with a simulated
// reader chosen on the command line (usb-reader-tool-demo [feature|report|none]).
#include "app/demo_readers.h"
#include "app/linux/qt_program.h"

int main(int argc, char** argv) {
    desktop::AnswerInformationOptions(
        argc, argv, "usb-reader-tool-demo",
        "The form of usb-reader-tool with a simulated reader, to be tried without one:\n"
        "usb-reader-tool-demo [feature|report|none] (report by default). Each report the\n"
        "reader receives is printed on standard error.");
    desktop::QtProgram program(argc, argv);
    hid::sim::Platform readers;
    if (!demo::InstallReaders(argc, argv, readers)) return 2;
    const int status = program.Run();
    hid::SetActivePlatform(nullptr);
    return status;
}

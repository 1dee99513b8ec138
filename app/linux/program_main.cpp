// The Linux program: the application on the Qt window system and the kernel's
// hidraw devices.
#include "app/linux/access_notice.h"
#include "app/linux/form_notice.h"
#include "app/linux/qt_program.h"

int main(int argc, char** argv) {
    desktop::AnswerInformationOptions(argc, argv, "usb-reader-tool",
                                      "Configures the USB card reader attached to this computer.");
    desktop::QtProgram program(argc, argv);
    hid::LinuxPlatform hidraw;
    desktop::NoticingPlatform platform(hidraw, desktop::TellOnTheForm);
    hid::SetActivePlatform(&platform);
    const int status = program.Run();
    hid::SetActivePlatform(nullptr);
    return status;
}

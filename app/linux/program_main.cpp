// The Linux program: the application on the Qt window system and the kernel's
// hidraw devices.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "app/linux/access_notice.h"
#include "app/linux/form_notice.h"
#include "app/linux/qt_program.h"

namespace {

// --help and --version are answered before the window system starts, so that they
// need no display; every other argument is left to Qt.
void AnswerInformationOptions(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("usb-reader-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(USBRT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configures the USB card reader attached to this computer.\n"
                       "Qt's own options, such as -platform, are accepted as well."));
    parser.addHelpOption();
    parser.addVersionOption();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);  // unknown options are Qt's
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    if (parser.isSet(QStringLiteral("help"))) {
        // Without an application object, the parser knows the program by no name.
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                        QCoreApplication::applicationName())),
                   stdout);
        std::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    AnswerInformationOptions(argc, argv);
    desktop::QtProgram program(argc, argv);
    hid::LinuxPlatform hidraw;
    desktop::NoticingPlatform platform(hidraw, desktop::TellOnTheForm);
    hid::SetActivePlatform(&platform);
    const int status = program.Run();
    hid::SetActivePlatform(nullptr);
    return status;
}

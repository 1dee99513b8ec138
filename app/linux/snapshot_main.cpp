// Draws the form of the demo program into a PNG file, off screen, without a display:
//
//   usb-reader-tool-snapshot FILE.png [feature|report]
//
// The form is that of a start with a simulated reader of the chosen kind (report
// by default), as the user first sees it; it is then closed.
#include <QWidget>

#include <cstdio>
#include <string_view>

#include "app/demo_readers.h"
#include "app/linux/qt_program.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Off screen, Qt's warnings about what the missing window system cannot do
    // mean nothing; its errors still show.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    desktop::QtProgram program(argc, argv);
    const std::string_view choice = argc == 3 ? argv[2] : "report";
    if (argc < 2 || argc > 3 || (choice != "feature" && choice != "report")) {
        std::fprintf(stderr, "usage: %s FILE.png [feature|report]\n", argc > 0 ? argv[0] : "usb-reader-tool-snapshot");
        return 2;
    }
    hid::sim::Platform readers;
    char* readerArguments[] = {argv[0], argc == 3 ? argv[2] : nullptr};
    demo::InstallReaders(argc - 1, readerArguments, readers);

    afx::qt::WindowSystem& windowSystem = program.windowSystem();
    bool saved = false;
    windowSystem.onModalShown = [&](HWND dialog) {
        saved = windowSystem.Widget(dialog)->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        windowSystem.EndDialog(dialog, IDCANCEL);
    };
    program.Run();
    hid::SetActivePlatform(nullptr);
    if (!saved) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}

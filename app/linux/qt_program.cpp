#include "app/linux/qt_program.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "afx/afx.h"

namespace desktop {
namespace {

std::string g_programName = "usb-reader-tool";
QtMessageHandler g_previousHandler = nullptr;

[[noreturn]] void NoDisplay(const char* why) {
    std::fprintf(stderr, "%s: no display is available (%s); start it from the desktop, or set DISPLAY or "
                         "WAYLAND_DISPLAY\n",
                 g_programName.c_str(), why);
    std::fflush(stderr);
    std::_Exit(1);
}

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Whether Qt is told which window system to use, in the environment or by -platform.
bool PlatformForced(int argc, char** argv) {
    if (Set("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform") return true;
    }
    return false;
}

// While the application starts: Qt's fatal message that no window system could be
// started would end the process with an abort and advice to reinstall.
void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) NoDisplay("the window system did not start");
    if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

QtProgram::DisplayCheck::DisplayCheck(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) {
        const char* slash = std::strrchr(argv[0], '/');
        g_programName = slash != nullptr ? slash + 1 : argv[0];
    }
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !PlatformForced(argc, argv))
        NoDisplay("DISPLAY and WAYLAND_DISPLAY are not set");
    g_previousHandler = qInstallMessageHandler(OnStartMessage);
}

QtProgram::QtProgram(int& argc, char** argv) : m_displayCheck(argc, argv), m_application(argc, argv) {
    qInstallMessageHandler(g_previousHandler);
    // The desktop links the windows to the desktop entry (and its icon) by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    afx::SetActiveWindowSystem(&m_windowSystem);
}

QtProgram::~QtProgram() { afx::SetActiveWindowSystem(nullptr); }

int QtProgram::Run() { return AfxWinMain(); }

void AnswerInformationOptions(int argc, char** argv, const char* name, const char* description) {
    QCoreApplication::setApplicationName(QString::fromUtf8(name));
    QCoreApplication::setApplicationVersion(QStringLiteral(USBRT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description) +
                                     QStringLiteral("\nQt's own options, such as -platform, are accepted as well."));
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

}  // namespace desktop

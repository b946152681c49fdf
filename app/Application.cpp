// The application's entry: options, display check, launch, the event loop, and a clean
// termination that ends the process with _exit.
#include "app/Application.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "platform/Addresses.h"
#include "app/ApplicationOptions.h"
#include "common/Log.h"
#include "platform/pictures/PictureWriter.h"
#include "platform/UserDefaults.h"

namespace corvilux::app {
namespace {

// SIGTERM, SIGINT and SIGHUP end the event loop like closing the window does; the
// handler only writes one byte to this pair.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

void installTerminationSignals(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
        sstvLog("termination signal");
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// Qt's own warnings (plugins, a missing sound server) belong to the log as well.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg || logEnabled.load())
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int runApplication(int argc, char** argv) {
    ApplicationOptions options;
    std::string error;
    if (!parseApplicationOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "corvilux: %s\n%s", error.c_str(), applicationUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(applicationUsage(), stdout);
        return 0;
    }
    if (!displayAvailable(argc, argv)) {
        std::fprintf(stderr,
                     "corvilux: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                     "to receive without a window run 'corvilux listen'\n");
        return 2;
    }
    if (options.verbose) logEnabled.store(true);
    qInstallMessageHandler(logQtMessage);

    QApplication::setOrganizationName(QStringLiteral("Corvilux"));
    QApplication::setApplicationName(QStringLiteral("Corvilux"));
    QApplication::setApplicationVersion(QStringLiteral(CORVILUX_VERSION));
    QApplication::setDesktopFileName(QLatin1String(kApplicationId));
    int qtArgc = argc;
    QApplication application(qtArgc, argv);
    installTerminationSignals(&application);

    LaunchOptions launch;
    // No screen at all: the launch keeps its phone default.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (options.idiom || screen) {
        switch (startIdiom(options, screen ? screen->availableSize() : QSize())) {
        case ApplicationOptions::Idiom::Phone: launch.idiom = Idiom::Phone; break;
        case ApplicationOptions::Idiom::Tablet: launch.idiom = Idiom::Tablet; break;
        case ApplicationOptions::Idiom::Desktop: launch.idiom = Idiom::Desktop; break;
        }
    }
    if (launch.idiom == Idiom::Tablet) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            launch.landscape = screen->availableSize().height() < 1024;
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    launch.defaults = &defaults;
    launch.documentsFolder = documentsFolder(defaults);
    launch.picturesFolder = defaultPicturesFolder();

    int status = 0;
    {
        std::unique_ptr<AppDelegate> delegate = makeAppDelegate(launch);
        delegate->didFinishLaunchingWithOptions();
        status = application.exec();
        // aboutToQuit has saved the settings and stopped both audio directions; every
        // sink and source is deleted with the controller before the process ends.
        delegate->applicationWillTerminate();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Qt's PulseAudio engine may still run a thread: leaving through exit() can crash
    // in its teardown, so the process ends here after the clean shutdown.
    ::_exit(status);
}

} // namespace corvilux::app

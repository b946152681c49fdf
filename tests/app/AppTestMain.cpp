// Test main for the application: a QApplication on the offscreen platform with a private
// home folder; "--launch ARGS" runs the application itself as a second process would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/Application.h"
#include "support/PulseServer.h"

namespace {

// Qt's PulseAudio engine can abort while it is torn down at exit; after a clean
// shutdown the process ends without running the static destructors.
[[noreturn]] void endProcess(int status) {
    corvilux::test::PulseServer::stopShared();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--launch") == 0) {
        argv[1] = argv[0];
        return corvilux::app::runApplication(argc - 1, argv + 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Nothing of the user's: settings, documents and pictures, session bus.
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit().constData(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("Corvilux"));
        QApplication::setApplicationName(QStringLiteral("Corvilux"));
        status = RUN_ALL_TESTS();
    }
    home.remove();
    endProcess(status);
}

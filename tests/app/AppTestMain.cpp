// Test main for the application: a QApplication on the offscreen platform with a private
// home folder; "--launch ARGS" runs the application itself as a second process would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/Application.h"
#include "support/PulseServer.h"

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
    corvilux::test::endTestProcess(status);
}

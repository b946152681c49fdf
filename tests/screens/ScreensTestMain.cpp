// Test main for the screens: an offscreen QApplication, a private sound server when one
// can be started (the main screen captures and plays as in use), and an exit that Qt's
// PulseAudio engine survives.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ScreensFixture.h"
#include "support/PulseServer.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (corvilux::test::PulseServer::available() && corvilux::test::PulseServer::shared(&error)) {
        corvilux::test::soundServerRunning = true;
    } else {
        if (!error.empty()) std::fprintf(stderr, "no sound server: %s\n", error.c_str());
        corvilux::test::useNoSoundServer();
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("CorviluxTest"));
        QApplication::setApplicationName(QStringLiteral("screens_tests"));
        status = RUN_ALL_TESTS();
    }
    corvilux::test::endTestProcess(status);
}

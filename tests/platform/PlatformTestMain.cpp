// Test main for the platform layer: a QCoreApplication for the Qt audio and settings
// classes, the child-process checks, and an exit that Qt's PulseAudio engine survives.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ChildProcess.h"
#include "support/PulseServer.h"

namespace corvilux::test {

ChildResult runChild(const QString& name, const QProcessEnvironment& env, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), name});
    ChildResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = "child did not finish: " + process.readAll().toStdString();
        return result;
    }
    result.output = process.readAll().toStdString();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

} // namespace corvilux::test

namespace {

int runChildByName(const std::string& name) {
    using namespace corvilux::test;
    if (name == "settings-writer") return settingsWriterChild();
    if (name == "settings-reader") return settingsReaderChild();
    if (name == "no-sound-server") return noSoundServerChild();
    if (name == "sound-server-dies") return soundServerDiesChild();
    if (name == "sound-server-abandoned") return soundServerAbandonedChild();
    std::fprintf(stderr, "unknown child %s\n", name.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        int status = 0;
        {
            QCoreApplication app(argc, argv);
            status = runChildByName(argv[2]);
        }
        corvilux::test::endTestProcess(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    corvilux::test::endTestProcess(status);
}

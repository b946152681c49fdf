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

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
    std::fprintf(stderr, "unknown child %s\n", name.c_str());
    return 2;
}

// Qt's PulseAudio engine can abort while it is torn down at exit; after a clean
// shutdown the process ends without running the static destructors.
[[noreturn]] void endProcess(int status) {
    corvilux::test::cleanUpSoundServers();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(status);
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
        endProcess(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    endProcess(status);
}

// `corvilux listen`: the receiver on live audio without a window. Status texts go to
// standard output as they are posted; completed pictures are saved as PNG.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/Commands.h"
#include "cli/Options.h"
#include "engine/SSTVEngine.h"
#include "platform/pictures/PictureWriter.h"
#include "platform/QtMainThreadPoster.h"
#include "platform/audio/SoundCapture.h"

namespace corvilux::cli {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void onListenInterrupt(int) { interrupted.store(true); }

struct ListenOptions {
    std::optional<std::string> device;
    std::optional<std::string> out;
    std::optional<int32_t> mode;
    bool autoMode = true;
    bool autoStart = true;
    bool listDevices = false;
};

void printListenUsage() {
    std::printf(
        "usage: corvilux listen [--device NAME] [--out DIR] [--mode NAME|VIS] [--no-auto-mode] [--no-auto-start]\n"
        "       corvilux listen --list-devices\n"
        "Receives SSTV from an audio input (the default one unless --device names another) until\n"
        "Ctrl-C, printing the receiver's status texts as they come. Every completed picture is\n"
        "saved as PNG in DIR (default: the Corvilux folder in your pictures folder).\n"
        "  --mode NAME|VIS   the mode to start in (a received header changes it unless --no-auto-mode)\n"
        "  --no-auto-mode    keep the mode whatever a header says\n"
        "  --no-auto-start   a header sets the mode but starts no picture\n");
}

ListenOptions parseListenOptions(const Args& args, bool* help) {
    ListenOptions o;
    const SSTVModeTable modes = builtModeTable();
    ArgReader in(args);
    while (!in.atEnd()) {
        if (in.takeFlag({"--help", "-h"})) {
            *help = true;
            return o;
        }
        if (in.takeFlag({"--list-devices"})) {
            o.listDevices = true;
        } else if (in.takeFlag({"--no-auto-mode"})) {
            o.autoMode = false;
        } else if (in.takeFlag({"--no-auto-start"})) {
            o.autoStart = false;
        } else if (auto v = in.takeValue({"--device", "-d"})) {
            o.device = *v;
        } else if (auto v = in.takeValue({"--out", "--output", "-o"})) {
            if (v->empty()) throw UsageError("--out needs a folder name");
            o.out = *v;
        } else if (auto v = in.takeValue({"--mode", "-m"})) {
            o.mode = parseMode(modes, *v);
        } else if (in.isOption()) {
            in.rejectOption();
        } else {
            throw UsageError("listen takes no file ('" + in.current() + "'); corvilux decode reads recordings");
        }
    }
    return o;
}

// Status lines on standard output. On a terminal the line progress overwrites itself.
class StatusPrinter {
public:
    StatusPrinter() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

    void print(const char* text, bool progress) {
        if (terminal_ && progress) {
            std::printf("\r%s\033[K", text);
            pending_ = true;
        } else {
            if (pending_) std::printf("\n");
            pending_ = false;
            std::printf("%s\n", text);
        }
        std::fflush(stdout);
    }

    void finish() {
        if (pending_) std::printf("\n");
        pending_ = false;
        std::fflush(stdout);
    }

private:
    bool terminal_;
    bool pending_ = false;
};

int listDevices() {
    const QList<QAudioDevice> devices = SoundCapture::inputDevices();
    if (devices.isEmpty()) {
        std::fprintf(stderr, "corvilux: no audio inputs (is the sound server running?)\n");
        return 2;
    }
    const QAudioDevice fallback = QMediaDevices::defaultAudioInput();
    for (const QAudioDevice& d : devices) {
        std::printf("%s\t%s%s\n", d.id().constData(), d.description().toLocal8Bit().constData(),
                    d.id() == fallback.id() ? "\t(default)" : "");
    }
    return 0;
}

// Ends the process without running static destructors: Qt's sound-server connection is
// torn down at exit while its thread still runs, which sometimes aborts. Everything that
// matters (capture, the worker, saved pictures, output) has been shut down or flushed.
[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

} // namespace

int runListen(const Args& args) {
    bool help = false;
    const ListenOptions options = parseListenOptions(args, &help);
    if (help) {
        printListenUsage();
        return 0;
    }

    int qtArgc = 1;
    char arg0[] = "corvilux";
    char* qtArgv[] = {arg0, nullptr};
    QCoreApplication app(qtArgc, qtArgv);

    if (options.listDevices) leave(listDevices());

    const QString folder = options.out ? QFile::decodeName(QByteArray::fromStdString(*options.out)) : defaultPicturesFolder();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "corvilux: cannot create the folder %s\n", folder.toLocal8Bit().constData());
        leave(2);
    }

    StatusPrinter status;
    QtMainThreadPoster poster([&status](const EngineMessage& m) {
        if (m.kind == MessageKind::SetSSTVTitle) status.print(m.text, m.event == EngineEvent::LineProgress);
    });
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setAutoType(options.autoMode);
    engine->receiver().setAutoStart(options.autoStart);
    engine->receiver().setAutoSave(true);
    if (options.mode) engine->setVISCode(*options.mode);
    SSTVEngine& e = *engine;
    // Auto Save runs on the worker thread; the status text travels to the main thread.
    e.receiver().setSaveImage([&e, folder] { postSaveResult(e.poster(), saveImage(e, folder)); });

    QAudioDevice device;
    if (options.device) {
        const std::optional<QAudioDevice> found = SoundCapture::findInput(QString::fromStdString(*options.device));
        if (!found) {
            std::fprintf(stderr, "corvilux: no audio input named '%s' (corvilux listen --list-devices lists them)\n",
                         options.device->c_str());
            leave(2);
        }
        device = *found;
    }
    SoundCapture capture(e.receiver().inputRing(), nullptr);
    if (!capture.startSound(device)) {
        std::fprintf(stderr, "corvilux: %s (corvilux listen --list-devices lists the inputs)\n",
                     capture.errorString().toLocal8Bit().constData());
        leave(2);
    }

    SoundInputThread worker(e);
    worker.start();

    struct sigaction action {};
    action.sa_handler = onListenInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // a second Ctrl-C ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int exitStatus = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (interrupted.load()) {
            app.quit();
        } else if (!capture.isRunning()) {
            status.finish();
            std::fprintf(stderr, "corvilux: %s\n", capture.errorString().isEmpty()
                                                       ? "the audio input stopped"
                                                       : capture.errorString().toLocal8Bit().constData());
            exitStatus = 2;
            app.quit();
        }
    });
    watch.start(50);
    app.exec();

    // Capture first, then the worker: stopping the worker waits for a save in progress.
    capture.stopSound();
    worker.stop();
    poster.drain();
    status.finish();
    leave(exitStatus);
}

} // namespace corvilux::cli

// `corvilux listen`: the receiver on live audio without a window. Status texts go to
// standard output as they are posted; completed pictures are saved as PNG.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/Commands.h"
#include "cli/HeadlessReceiver.h"
#include "cli/Options.h"
#include "pictures/PictureInfo.h"
#include "platform/UserDefaults.h"
#include "platform/audio/SoundCapture.h"
#include "platform/pictures/PictureWriter.h"

namespace corvilux::cli {
namespace {

std::atomic<bool> interrupted{false};

// How often a lost sound server is looked for again.
constexpr std::chrono::seconds kRetryInterval{1};

extern "C" void onListenInterrupt(int) { interrupted.store(true); }

struct ListenOptions {
    std::optional<std::string> device;
    std::optional<std::string> out;
    std::optional<int32_t> mode;
    bool autoMode = true;
    bool autoStart = true;
    bool listDevices = false;
    ReceiverOptions receiver;
};

// What was measured of a saved picture, as listen prints it after the picture.
std::string measurementLine(const PictureInfo& info) {
    // Signed, and a figure that rounds to zero reads "+0.0", not "-0.0".
    auto signedFigure = [](double v) {
        const std::string text = decimalText(v, 1);
        return text[0] == '-' ? text : "+" + text;
    };
    const std::string offset = info.offsetHz ? signedFigure(*info.offsetHz) + " Hz" : "not measured";
    const std::string clock = info.clockPpm ? signedFigure(*info.clockPpm) + " ppm" : "not measured";
    return "Offset: " + offset + ", clock: " + clock;
}

void printListenUsage() {
    std::printf(
        "usage: corvilux listen [--device NAME] [--out DIR] [--mode NAME|VIS] [--no-auto-mode] [--no-auto-start]\n"
        "                       [--classic] [--no-header-check] [--no-offset-correction] [--no-header-watch]\n"
        "       corvilux listen --list-devices\n"
        "Receives SSTV from an audio input (the default one unless --device names another) until\n"
        "Ctrl-C, printing the receiver's status texts as they come. Every completed picture is\n"
        "saved as PNG in DIR (default: where the window saves and lists them, ~/Documents/Corvilux\n"
        "or the window's documents folder; ~/Pictures/Corvilux with Save To Photos on). When the input\n"
        "ends (Ctrl-C, or the sound server goes away) the picture under way is completed with\n"
        "silence and saved; a lost sound server is waited for and receiving resumes when it returns.\n"
        "  --mode NAME|VIS   the mode to start in (a received header changes it unless --no-auto-mode)\n"
        "  --no-auto-mode    keep the mode whatever a header says\n"
        "  --no-auto-start   a header sets the mode but starts no picture\n"
        "  --classic         the plain receiver: every improvement below off, headers searched\n"
        "                    over six tones\n"
        "  --no-header-check take a header without testing its leader, parity and stop bit\n"
        "  --no-offset-correction  find headers only on their nominal tones and correct no\n"
        "                    picture by its header's tone offset\n"
        "  --no-header-watch do not search for headers while a picture is received\n"
        "  --plain-demodulator  paint from the plain 2-per-ms level store, not the band-limited fine one\n"
        "  --no-headerless   start no picture from its line syncs alone (without a header)\n"
        "After each saved picture a line says what was measured of it (\"Offset: +80.0 Hz\").\n");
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
        } else if (takeReceiverOption(in, o.receiver)) {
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

} // namespace

int runListen(const Args& args) {
    bool help = false;
    const ListenOptions options = parseListenOptions(args, &help);
    if (help) {
        printListenUsage();
        return 0;
    }

    const CommandQt qt(QtNeeds::Audio);
    if (options.listDevices) leave(listDevices());

    const QString folder = options.out ? QFile::decodeName(QByteArray::fromStdString(*options.out))
                                       : windowSaveFolder(UserDefaults::standardUserDefaults());
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "corvilux: cannot create the folder %s\n", folder.toLocal8Bit().constData());
        leave(2);
    }

    StatusPrinter status;
    ReceiverSetup setup;
    setup.autoMode = options.autoMode;
    setup.autoStart = options.autoStart;
    setup.mode = options.mode;
    setup.options = options.receiver;
    HeadlessReceiver receiver(setup, Delivery::EventLoop, [&status](const EngineMessage& m) {
        if (m.kind == MessageKind::SetSSTVTitle) status.print(m.text, m.event == EngineEvent::LineProgress);
    });
    SSTVEngine& e = receiver.engine();
    // The saved-picture lines say "to Photos" as the window's do.
    if (!options.out) e.setSaveToPhotos(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("saveToPhotos")));
    // Auto Save runs on the worker thread; the status text travels to the main thread.
    // What was measured is read here, before the next header can start another picture.
    e.receiver().setSaveImage([&e, folder] {
        const PictureInfo info = e.pictureInfo();
        postSaveResult(e.poster(), saveImage(e, folder, info));
        e.poster().postTitle(measurementLine(info).c_str());
    });

    // The input asked for, looked up again after the sound server has come back.
    auto findDevice = [&options](QAudioDevice* device) {
        if (!options.device) return true;
        const std::optional<QAudioDevice> found = SoundCapture::findInput(QString::fromStdString(*options.device));
        if (found) *device = *found;
        return found.has_value();
    };
    QAudioDevice device;
    if (!findDevice(&device)) {
        std::fprintf(stderr, "corvilux: no audio input named '%s' (corvilux listen --list-devices lists them)\n",
                     options.device->c_str());
        leave(2);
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

    // The input has ended: capture first, then the worker (stopping it waits for a save in
    // progress); the picture under way is finished on silence and saved, as decode does.
    bool receiving = true;
    auto endOfInput = [&] {
        capture.stopSound();
        worker.stop();
        receiver.drain();
        receiver.finishOnSilence();
        receiving = false;
    };

    using Clock = std::chrono::steady_clock;
    Clock::time_point nextAttempt{};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (interrupted.load()) {
            QCoreApplication::quit();
        } else if (receiving && !capture.isRunning()) {
            const QByteArray why = capture.errorString().toLocal8Bit();
            endOfInput();
            status.finish();
            std::fprintf(stderr, "corvilux: %s; waiting for it to come back (Ctrl-C ends)\n",
                         why.isEmpty() ? "the audio input stopped" : why.constData());
            nextAttempt = Clock::now() + kRetryInterval;
        } else if (!receiving && Clock::now() >= nextAttempt) {
            nextAttempt = Clock::now() + kRetryInterval;
            if (findDevice(&device) && capture.startSound(device)) {
                receiving = true;
                worker.start();
                std::fprintf(stderr, "corvilux: the audio input is back; receiving again\n");
            }
        }
    });
    watch.start(50);
    QCoreApplication::exec();

    if (receiving) endOfInput();
    status.finish();
    leave(0);
}

} // namespace corvilux::cli

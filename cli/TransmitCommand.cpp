// `corvilux transmit`: a picture played live on an output device, with the outgoing audio
// decoded by the receiver as the app does it, and that decoded picture saved at the end.
#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/HeadlessReceiver.h"
#include "cli/Options.h"
#include "cli/TransmitSetup.h"
#include "common/SampleRate.h"
#include "engine/SSTVEngine.h"
#include "modes/LineLayout.h"
#include "platform/UserDefaults.h"
#include "platform/pictures/PictureWriter.h"
#include "platform/audio/SoundPlayback.h"
#include "platform/rig/PttSession.h"
#include "transmitter/ToneSynth.h"

namespace corvilux::cli {

namespace {

constexpr int kExitInterrupted = 130; // 128 + SIGINT, as a shell reports it
constexpr double kPrimingSeconds = 3.0 * frameCount / kSampleRateHz;

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted.store(true); }

void printTransmitUsage() {
    std::fprintf(stdout,
                 "usage: corvilux transmit IMAGE -m MODE [--device NAME] [--text T] [--text-color #RRGGBB]\n"
                 "                         [--text-size large|medium|small|tiny] [--skew S] [--level DB]\n"
                 "                         [--standard-timing] [--classic] [--save-loopback FILE]\n"
                 "                         [--ptt none|vox|rigctld:HOST:PORT|rig:MODEL:DEVICE[:BAUD]|rts:DEVICE|dtr:DEVICE]\n"
                 "                         [--ptt-lead MS] [--ptt-tail MS]\n"
                 "                         [--callsign CALL [--fsk-id] [--cw-id [--cw-wpm N] [--cw-tone HZ]]]\n"
                 "Plays a transmission of IMAGE on an output device (the default one unless --device names\n"
                 "another) while the receiver decodes the outgoing sound. At the end the decoded picture is\n"
                 "saved as PNG to FILE, or without --save-loopback in the pictures folder. --list-devices\n"
                 "lists the outputs. Ctrl-C stops at once, discards what is queued and exits with 130.\n"
                 "--ptt keys the rig: by hamlib's rigctld, a hamlib rig model on a serial device by CAT,\n"
                 "or a serial port's RTS or DTR line, MS (default 200) before the header, released MS\n"
                 "(default 50) after the last sample has been played, and at once on any other end;\n"
                 "vox sends a 1900 Hz lead tone of the lead's length instead. DB is the level below\n"
                 "full scale (default 1). --fsk-id and --cw-id identify the station after the picture,\n"
                 "as encode's do.\n"
                 "--classic sends a 0 in the header's eighth bit instead of even parity, and decodes the\n"
                 "loopback with the plain receiver.\n"
                 "Exit status: 0 sent and saved, 2 bad input, no output device, or the device or the\n"
                 "sound server went away mid-way.\n");
}

void listOutputDevices() {
    const QList<QAudioDevice> devices = SoundPlayback::outputDevices();
    if (devices.isEmpty()) std::fprintf(stdout, "no output devices\n");
    for (const QAudioDevice& d : devices)
        std::fprintf(stdout, "%s\t%s\n", d.id().toStdString().c_str(), d.description().toStdString().c_str());
}

} // namespace

int runTransmit(const Args& args) {
    PictureOptions options;
    std::string deviceName;
    std::string loopbackPath;
    bool listDevices = false;
    PttSetting pttSetting;
    try {
        ArgReader in(args);
        while (!in.atEnd()) {
            if (in.takeFlag({"--help", "-h"})) {
                printTransmitUsage();
                return 0;
            }
            if (auto device = in.takeValue({"--device"})) deviceName = *device;
            else if (auto file = in.takeValue({"--save-loopback"})) loopbackPath = *file;
            else if (in.takeFlag({"--list-devices"})) listDevices = true;
            else if (auto method = in.takeValue({"--ptt"})) {
                std::string why;
                if (!parsePttMethod(*method, pttSetting, &why)) throw UsageError("--ptt: " + why);
            } else if (auto lead = in.takeValue({"--ptt-lead"}))
                pttSetting.leadMs = parseNumber("--ptt-lead", *lead, 0.0, kMaximumPttDelayMs);
            else if (auto tail = in.takeValue({"--ptt-tail"}))
                pttSetting.tailMs = parseNumber("--ptt-tail", *tail, 0.0, kMaximumPttDelayMs);
            else if (!takePictureOption(in, options)) in.rejectOption();
        }
        if (!listDevices) checkPictureOptions(options);
        // Found out now rather than after minutes of sending.
        if (!loopbackPath.empty() && std::filesystem::is_directory(loopbackPath))
            throw UsageError("--save-loopback: '" + loopbackPath + "' is a folder; give a file name");
    } catch (const UsageError& e) {
        return reportUsageError(e);
    }

    // Audio needs the real platform's sound server, the text the GUI's fonts; no window is opened.
    const CommandQt qt(QtNeeds::Drawing);

    if (listDevices) {
        listOutputDevices();
        leave(0);
    }

    std::string error;
    const std::optional<QImage> picture = pictureToTransmit(options, &error);
    if (!picture) {
        std::fprintf(stderr, "corvilux: %s\n", error.c_str());
        leave(2);
    }

    // The rig is reached (and found released) before any sound is made.
    std::unique_ptr<Ptt> line = openPtt(pttSetting, &error);
    if (!line) {
        std::fprintf(stderr, "corvilux: %s\n", error.c_str());
        leave(2);
    }
    PttSession ptt(std::move(line), pttSetting);
    // leave() skips destructors: every way out after keying releases first.
    auto releaseOrLeave = [&] {
        if (!ptt.release(&error)) {
            std::fprintf(stderr, "corvilux: %s\n", error.c_str());
            leave(2);
        }
    };

    QAudioDevice device;
    if (!deviceName.empty()) {
        const std::optional<QAudioDevice> found = SoundPlayback::findOutput(QString::fromStdString(deviceName));
        if (!found) {
            std::fprintf(stderr, "corvilux: no output device \"%s\" (see --list-devices)\n",
                         deviceName.c_str());
            leave(2);
        }
        device = *found;
    } else if (SoundPlayback::outputDevices().isEmpty()) {
        std::fprintf(stderr, "corvilux: no output device (is a sound server running?)\n");
        leave(2);
    }

    // The end arrives as the worker's two posts; a repeated end notice finds nothing to do.
    bool transmitting = false;
    bool ended = false;
    SSTVEngine* enginePtr = nullptr;
    SoundPlayback* playbackPtr = nullptr;
    ReceiverSetup setup;
    setup.autoSave = false;
    if (options.classic) setup.options = ReceiverOptions::classic();
    HeadlessReceiver receiver(setup, Delivery::EventLoop, [&](const EngineMessage& m) {
        switch (m.kind) {
        case MessageKind::switchToRxMode:
            if (transmitting) {
                transmitting = false;
                playbackPtr->stopSoundOutput();
                enginePtr->transmitter().cancelTransmission();
            }
            break;
        case MessageKind::cleanUpFromSendingSSTV:
            enginePtr->cleanUpFromSendingSSTV();
            if (!ended) {
                ended = true;
                QCoreApplication::quit();
            }
            break;
        default:
            break;
        }
    });

    SSTVEngine* engine = &receiver.engine();
    enginePtr = engine;
    initialiseEngineForTransmission(*engine, options);
    if (pttSetting.method == PttMethod::Vox) engine->transmitter().setVoxLeadMs(pttSetting.leadMs);
    SoundPlayback playback(engine->transmitter().outputRing(), engine->receiver().inputRing());
    playbackPtr = &playback;
    SoundInputThread worker(*engine);

    // The transmit menu stops the receiver's picture first, so it waits for our header.
    engine->stopButton();
    if (!beginTransmission(*engine, *picture)) {
        std::fprintf(stderr, "corvilux: cannot prepare the picture \"%s\" for sending\n",
                     options.imagePath.c_str());
        leave(2);
    }
    const SSTVMode& mode = engine->currentMode();
    const double totalSeconds =
        (engine->transmitter().outputRing().samplesGenerated.load() +
         (transmittedLines(mode) * mode.lineTime + engine->transmitter().leadInStillToSend() / 1000 +
          engine->transmitter().stationIdMicroseconds() / 1000) * options.skew * kSamplesPerMs +
         kDeadTimeSamples) /
        kSampleRateHz;

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    int delayMs = 0;
    if (!ptt.keyBeforeStart(kPrimingSeconds, &delayMs, &error)) {
        std::string ignored;
        ptt.release(&ignored);
        std::fprintf(stderr, "corvilux: %s\n", error.c_str());
        leave(2);
    }
    for (int waited = 0; waited < delayMs && !interrupted.load(); waited += 5) ::usleep(5000);
    if (interrupted.load()) {
        releaseOrLeave();
        std::fprintf(stderr, "corvilux: stopped\n");
        leave(kExitInterrupted);
    }
    worker.start();
    if (!playback.startSoundOutput(device)) {
        releaseOrLeave();
        worker.stop();
        std::fprintf(stderr, "corvilux: %s\n", playback.errorString().toStdString().c_str());
        leave(2);
    }
    transmitting = true;

    ProgressBar progress(options.imagePath, totalSeconds, 0.0);
    // The device may die under us (sound server gone): give up well after the nominal end.
    const double deadlineSeconds = kPrimingSeconds + totalSeconds + 15.0;
    bool stalled = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (interrupted.load()) {
            QCoreApplication::quit();
            return;
        }
        // The device starts with the 0.75 s of priming silence, which is not part of the stream.
        const double played = static_cast<double>(playback.processedUSecs()) * 1e-6 - kPrimingSeconds;
        if (transmitting) progress.update(played);
        if (transmitting && !playback.isRunning()) {
            stalled = true;
            QCoreApplication::quit();
        }
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!ended) {
            stalled = true;
            QCoreApplication::quit();
        }
    });
    // Key and release follow the played sound; a signal or a dying device silences the
    // output and releases within a few ms.
    QTimer pttTick;
    QObject::connect(&pttTick, &QTimer::timeout, [&] {
        if (interrupted.load() || !playback.isRunning()) {
            playback.stopSoundOutput();
            releaseOrLeave();
            return;
        }
        const int32_t samplesOfSound = engine->transmitter().outputRing().samplesOfSound.load();
        if (!ptt.wantsPosition(samplesOfSound)) return;
        if (!ptt.update(static_cast<double>(playback.processedUSecs()) * 1e-6, kPrimingSeconds, samplesOfSound,
                        &error)) {
            playback.stopSoundOutput();
            std::string ignored;
            ptt.release(&ignored);
            std::fprintf(stderr, "corvilux: %s\n", error.c_str());
            leave(2);
        }
    });
    if (ptt.keys()) pttTick.start(10);
    tick.start(100);
    watchdog.start(static_cast<int>(deadlineSeconds * 1000));
    QCoreApplication::exec();
    tick.stop();
    watchdog.stop();
    pttTick.stop();

    // Whatever ended the loop, nothing more goes to the device and nothing more is encoded.
    playback.stopSoundOutput();
    releaseOrLeave();
    engine->transmitter().cancelTransmission();
    worker.stop();
    receiver.drain();
    progress.clear();

    if (interrupted.load() && !ended) {
        std::fprintf(stderr, "corvilux: stopped\n");
        leave(kExitInterrupted);
    }
    if (stalled || !ended) {
        const QString why = playback.errorString();
        std::fprintf(stderr, "corvilux: %s\n",
                     why.isEmpty() ? "the output device stopped playing before the end"
                                   : why.toStdString().c_str());
        // The device, like a missing one, is a matter of the sound set-up: not "nothing found".
        leave(2);
    }

    receiver.finishOnSilence();
    const SSTVMode& sent = engine->sstvModes()[static_cast<size_t>(options.visCode)];
    std::string savedTo;
    if (!loopbackPath.empty()) {
        QString writeError;
        const QImage decoded = canvasImage(*engine, sent.displayWidth, sent.displayHeight);
        if (!writePngAtomically(decoded, engine->pictureInfo(), QString::fromStdString(loopbackPath), &writeError)) {
            std::fprintf(stderr, "corvilux: cannot save the decoded picture: %s\n",
                         writeError.toStdString().c_str());
            leave(2);
        }
        savedTo = loopbackPath;
    } else {
        const SaveResult saved =
            saveImage(*engine, windowSaveFolder(UserDefaults::standardUserDefaults()), engine->pictureInfo());
        if (!saved.ok) {
            std::fprintf(stderr, "corvilux: %s\n", saved.statusText.toStdString().c_str());
            leave(2);
        }
        savedTo = saved.path.toStdString();
    }
    std::fprintf(stdout, "%s (VIS %d): sent %.1f s; decoded picture saved to %s\n", sent.name, options.visCode,
                 totalSeconds, savedTo.c_str());
    leave(0);
}

} // namespace corvilux::cli

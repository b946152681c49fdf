// Capture and playback for the main screen, the sound server's interruptions, and the
// picture completed on silence when capture is lost.
#include "screens/main/MainAudio.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QThread>
#include <QTimer>

#include <functional>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "engine/SSTVEngine.h"
#include "platform/audio/SoundCapture.h"
#include "platform/audio/SoundPlayback.h"
#include "platform/rig/PttSession.h"
#include "platform/rig/StationSettings.h"

namespace corvilux {
namespace {

// Silence fed to complete a picture cut short, at most: the inserted 2.15 s, the longest
// wait and start delay, a full level store and two blocks (what decoding a file allows).
constexpr int64_t kMaxCompletionSamples =
    95000 + 50000 + 110000 + static_cast<int64_t>(kLevelStoreSize * kSamplesPerLevel) + 2 * kInputBlockSize;
// The worker takes one block per pass: a few waiting keep it busy without lapping it.
constexpr int32_t kSilenceBlocksAhead = 4;
constexpr int kFeedIntervalMs = 20;
// Playback starts with three buffers of silence.
constexpr double kPrimingSeconds = 3.0 * frameCount / kSampleRateHz;
constexpr int kPttIntervalMs = 10;
// The level bar follows the played sound at this pace while sending.
constexpr int kOutputLevelIntervalMs = 50;

} // namespace

MainScreenAudio::MainScreenAudio(SSTVEngine& engine, std::function<void(float)> levelShown, QObject* parent)
    : QObject(parent), engine_(engine), levelShown_(std::move(levelShown)) {
    capture_ = new SoundCapture(engine_.receiver().inputRing(), levelShown_, this);
    playback_ = new SoundPlayback(engine_.transmitter().outputRing(), engine_.receiver().inputRing(), this);
    finishTimer_ = new QTimer(this);
    finishTimer_->setInterval(kFeedIntervalMs);
    connect(finishTimer_, &QTimer::timeout, this, &MainScreenAudio::feedSilence);
    retryTimer_ = new QTimer(this);
    retryTimer_->setInterval(kRetryMs);
    connect(retryTimer_, &QTimer::timeout, this, &MainScreenAudio::retryCapture);
    pttTimer_ = new QTimer(this);
    pttTimer_->setInterval(kPttIntervalMs);
    connect(pttTimer_, &QTimer::timeout, this, &MainScreenAudio::followPtt);
    outputLevelTimer_ = new QTimer(this);
    outputLevelTimer_->setInterval(kOutputLevelIntervalMs);
    connect(outputLevelTimer_, &QTimer::timeout, this, &MainScreenAudio::showOutputLevel);
}

MainScreenAudio::~MainScreenAudio() {
    finishTimer_->stop();
    retryTimer_->stop();
    pttTimer_->stop();
    outputLevelTimer_->stop();
    delete capture_;
    capture_ = nullptr;
    delete playback_;
    playback_ = nullptr;
    releasePtt(); // after the sound has stopped
}

bool MainScreenAudio::startCapture() {
    captureWanted_ = true;
    if (finishing_) return false; // the silence goes in first; capture follows
    if (!capture_->startSound(input_)) {
        if (lost_ && !retryTimer_->isActive()) retryTimer_->start();
        return false;
    }
    watch(capture_->findChild<QAudioSource*>());
    if (lost_) {
        lost_ = false;
        retryTimer_->stop();
        sstvLog("capture back");
        emit inputBack();
    }
    return true;
}

void MainScreenAudio::stopCapture() {
    captureWanted_ = false;
    // Nothing else may write into the input ring once capture is stopped (playback does).
    finishTimer_->stop();
    finishing_ = false; // the picture stays as far as it came
    retryTimer_->stop();
    capture_->stopSound();
    // A picture whose save waits for its FSK ID is saved now: no more input will come.
    engine_.receiver().releaseHeldSave();
}

QString MainScreenAudio::prepareTransmission(const UserDefaults& defaults) {
    std::string idProblem;
    engine_.transmitter().setStationId(stationIdFromDefaults(defaults, &idProblem));
    pttSetting_ = pttSettingFromDefaults(defaults);
    engine_.transmitter().setOutputLevel(transmitLevelFromDefaults(defaults));
    engine_.transmitter().setVoxLeadMs(pttSetting_.method == PttMethod::Vox ? pttSetting_.leadMs : 0.0);
    return QString::fromStdString(idProblem);
}

bool MainScreenAudio::startPlayback() {
    if (playback_->isRunning()) return true;
    pttError_.clear();
    releasePtt();
    const PttSetting setting = pttSetting_;
    std::string error;
    std::unique_ptr<Ptt> line = openPtt(setting, &error);
    if (!line) {
        pttError_ = QStringLiteral("PTT: %1").arg(QString::fromStdString(error));
        return false;
    }
    ptt_ = std::make_unique<PttSession>(std::move(line), setting);
    int delayMs = 0;
    if (!ptt_->keyBeforeStart(kPrimingSeconds, &delayMs, &error)) {
        pttError_ = QStringLiteral("PTT: %1").arg(QString::fromStdString(error));
        releasePtt();
        return false;
    }
    // Only a lead longer than the priming silence waits here.
    if (delayMs > 0) QThread::msleep(static_cast<unsigned long>(delayMs));
    if (!playback_->startSoundOutput(output_)) {
        releasePtt();
        return false;
    }
    watch(playback_->findChild<QAudioSink*>());
    if (ptt_->keys()) pttTimer_->start();
    outputLevelTimer_->start();
    return true;
}

void MainScreenAudio::stopPlayback() {
    playback_->stopSoundOutput();
    releasePtt();
    showOutputLevel(); // the bar falls back to nothing until capture reports again
}

// While sending, the bar shows the peak of what is being played; capture is stopped then,
// and takes the bar back once it runs again.
void MainScreenAudio::showOutputLevel() {
    const bool playing = playback_->isRunning();
    if (!playing) outputLevelTimer_->stop();
    if (levelShown_) levelShown_(playing ? playback_->playingPeak() : 0.0f);
}

// Keys the lead before the header and releases after the played sound; a stream the
// server has stopped releases at once.
void MainScreenAudio::followPtt() {
    if (!ptt_) return;
    std::string error;
    bool ok = true;
    const int32_t samplesOfSound = engine_.transmitter().outputRing().samplesOfSound.load();
    if (!playback_->isRunning()) ok = ptt_->release(&error);
    else if (ptt_->wantsPosition(samplesOfSound))
        ok = ptt_->update(static_cast<double>(playback_->processedUSecs()) * 1e-6, kPrimingSeconds, samplesOfSound,
                          &error);
    if (!ok) {
        // A rig that does not follow gets no more sound.
        sstvLog("PTT: %s", error.c_str());
        pttError_ = QStringLiteral("PTT: %1").arg(QString::fromStdString(error));
        playback_->stopSoundOutput();
        std::string ignored;
        ptt_->release(&ignored);
        emit interrupted();
        emit streamStopped(pttError_);
    }
}

void MainScreenAudio::releasePtt() {
    if (pttTimer_ != nullptr) pttTimer_->stop();
    if (!ptt_) return;
    std::string error;
    if (!ptt_->release(&error)) {
        sstvLog("PTT: %s", error.c_str());
        pttError_ = QStringLiteral("PTT: %1").arg(QString::fromStdString(error));
    }
    ptt_.reset();
}

QString MainScreenAudio::captureError() const { return capture_->errorString(); }

QString MainScreenAudio::playbackError() const {
    return pttError_.isEmpty() ? playback_->errorString() : pttError_;
}

void MainScreenAudio::chooseInput(const QAudioDevice& device) {
    input_ = device;
    sstvLog("audio input %s", device.description().toLocal8Bit().constData());
    if (captureWanted_ && !finishing_) {
        capture_->stopSound();
        startCapture();
    }
}

void MainScreenAudio::chooseOutput(const QAudioDevice& device) {
    output_ = device;
    sstvLog("audio output %s", device.description().toLocal8Bit().constData());
}

// The sound server's interruptions reach us only as the stream's state: suspended, or
// stopped with an error while we did not stop it.
void MainScreenAudio::watch(QObject* stream) {
    auto report = [this](QAudio::State state, QAudio::Error error, bool isCapture) {
        if (state == QAudio::SuspendedState || (state == QAudio::StoppedState && error != QAudio::NoError)) {
            emit interrupted();
            if (error != QAudio::NoError) {
                const QString reason = capture_->errorString().isEmpty() ? playback_->errorString()
                                                                          : capture_->errorString();
                if (!reason.isEmpty()) emit streamStopped(reason);
                // Queued: the source is still inside its own notification.
                if (isCapture && captureWanted_) QTimer::singleShot(0, this, &MainScreenAudio::loseCapture);
            }
        }
    };
    if (auto* source = qobject_cast<QAudioSource*>(stream)) {
        connect(source, &QAudioSource::stateChanged, this,
                [source, report](QAudio::State state) { report(state, source->error(), true); });
    } else if (auto* sink = qobject_cast<QAudioSink*>(stream)) {
        connect(sink, &QAudioSink::stateChanged, this,
                [sink, report](QAudio::State state) { report(state, sink->error(), false); });
    }
}

bool MainScreenAudio::pictureUnderWay() const {
    const int32_t s = engine_.receiver().decodeState();
    return s == kDecodeHeaderRead || s == kDecodePictureStart || s == kDecodeReceiving ||
           s == kDecodePictureComplete || s == kDecodeDone || engine_.receiver().saveHeld();
}

void MainScreenAudio::loseCapture() {
    if (!captureWanted_ || lost_ || capture_->isRunning()) return;
    lost_ = true;
    failedRetries_ = 0;
    capture_->stopSound(); // the dead source goes; a new one is made when the server is back
    const bool underWay = pictureUnderWay();
    sstvLog("capture lost, picture under way %d", underWay ? 1 : 0);
    emit inputLost(underWay);
    if (underWay) {
        finishing_ = true;
        silenceFed_ = 0;
        finishTimer_->start();
    } else {
        retryTimer_->start();
    }
}

// The main thread is the ring's only producer while capture is gone.
void MainScreenAudio::feedSilence() {
    static constexpr int16_t silence[kInputBlockSize]{};
    const bool underWay = pictureUnderWay();
    if (underWay && silenceFed_ < kMaxCompletionSamples) {
        while (waitingSamples(engine_.receiver().inputRing()) < kSilenceBlocksAhead * kInputBlockSize) {
            soundInputCallback(engine_.receiver().inputRing(), silence, kInputBlockSize);
            silenceFed_ += kInputBlockSize;
        }
        return;
    }
    // Done once the worker has taken what was fed: its last messages are posted by then.
    if (waitingSamples(engine_.receiver().inputRing()) >= kInputBlockSize) return;
    finishTimer_->stop();
    finishing_ = false;
    sstvLog("picture completed on %lld samples of silence", static_cast<long long>(silenceFed_));
    emit pictureCompleted();
    if (captureWanted_) {
        retryTimer_->start();
        retryCapture();
    }
}

// Qt 6.4's PulseAudio layer reconnects once, three seconds after it lost the server; a
// server that returns later (and is not socket-activated) is not found again by this
// process, which the notice after the tenth failed try tells the user.
void MainScreenAudio::retryCapture() {
    if (!captureWanted_ || finishing_) {
        retryTimer_->stop();
        return;
    }
    capture_->stopSound();
    if (startCapture()) return;
    if (++failedRetries_ == kRetriesBeforeNotice) emit inputStillLost();
}

} // namespace corvilux

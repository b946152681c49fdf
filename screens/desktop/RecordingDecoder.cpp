// The recording's samples go straight to the demodulator, block by block, as fast as it
// takes them; the worker is stopped meanwhile so the demodulator and the message queue
// keep one user each.
#include "screens/desktop/RecordingDecoder.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "common/SampleRate.h"
#include "engine/SSTVEngine.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SoundCapture.h"
#include "platform/pictures/PictureWriter.h"
#include "receiver/Demodulator.h"
#include "receiver/InputRing.h"
#include "screens/main/ViewController.h"

namespace corvilux {

namespace {

// Silence fed after the end of the recording to finish a picture, at most: the inserted
// 2.15 s, the longest wait and start delay, a full level store and two blocks.
constexpr int64_t kMostCompletionSamples =
    95000 + 50000 + 110000 + static_cast<int64_t>(kLevelStoreSize * kSamplesPerLevel) + 2 * kInputBlockSize;

bool underWay(int32_t state) {
    return state == kDecodeHeaderRead || state == kDecodePictureStart || state == kDecodeReceiving ||
           state == kDecodePictureComplete || state == kDecodeDone;
}

QString picturesText(int n) {
    return n == 1 ? QStringLiteral("1 picture") : QStringLiteral("%1 pictures").arg(n);
}

} // namespace

RecordingDecoder::RecordingDecoder(ViewController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &RecordingDecoder::poll);
    // The worker plays a transmission too: one started meanwhile ends the decode.
    connect(&controller_, &ViewController::statesChanged, this, [this] {
        if (running_ && controller_.transmitState() == TransmitState::Transmitting) cancel();
    });
}

RecordingDecoder::~RecordingDecoder() {
    if (!running_) return;
    // The window is closing: the receiver is put back, nothing more is said or started.
    cancel_.store(true);
    if (thread_.joinable()) thread_.join();
    restoreReceiver();
}

double RecordingDecoder::progress() const {
    if (seconds_ <= 0) return 0;
    return std::clamp(double(samplesRead_.load()) / kSampleRateHz / seconds_, 0.0, 1.0);
}

bool RecordingDecoder::start(const QString& path, QString* error) {
    const QString name = QFileInfo(path).fileName();
    if (running_) {
        *error = QStringLiteral("Still decoding %1").arg(QFileInfo(path_).fileName());
        return false;
    }
    if (controller_.transmitState() == TransmitState::Transmitting) {
        *error = QStringLiteral("Stop transmitting before decoding %1").arg(name);
        return false;
    }
    SSTVEngine& e = controller_.engine();
    const int32_t state = e.receiver().decodeState();
    if (state == kDecodePictureStart || state == kDecodeReceiving) {
        *error = QStringLiteral("A picture is coming in: decode %1 after it").arg(name);
        return false;
    }
    auto reader = std::make_unique<AudioFileReader>();
    std::string why;
    if (!reader->open(QFile::encodeName(path).toStdString(), &why)) {
        *error = QString::fromLocal8Bit(QByteArray::fromStdString(why));
        return false;
    }
    reader_ = std::move(reader);
    path_ = path;
    seconds_ = reader_->durationSeconds();
    folder_ = e.saveToPhotos() ? controller_.environment().picturesFolder : controller_.environment().documentsFolder;

    // The worker and the capture rest; the receiver finds and saves pictures whatever
    // the switches say, and gets them back afterwards.
    captureWasRunning_ = controller_.recordState && controller_.recordState->isRunning();
    if (captureWasRunning_) controller_.stopSound();
    controller_.pauseWorker();
    Receiver& r = e.receiver();
    autoStart_ = r.autoStart();
    autoType_ = r.autoType();
    autoSave_ = r.autoSave();
    r.setAutoStart(true);
    r.setAutoType(true);
    r.setAutoSave(true);
    r.setSaveImage([this] { savePicture(); });

    cancel_.store(false);
    done_.store(false);
    samplesRead_.store(0);
    pictures_.store(0);
    saveFailed_.store(false);
    startKnown_ = false;
    engineSamples_ = 0;
    running_ = true;
    thread_ = std::thread([this] { decode(); });
    poll_.start();
    emit progressed(0);
    return true;
}

void RecordingDecoder::cancel() {
    if (running_) cancel_.store(true);
}

void RecordingDecoder::decode() {
    SSTVEngine& e = controller_.engine();
    std::vector<int16_t> block(kInputBlockSize);
    while (!cancel_.load()) {
        int64_t n = 0;
        while (n < kInputBlockSize) {
            const int64_t got = reader_->read(block.data() + n, kInputBlockSize - n);
            if (got <= 0) break;
            n += got;
        }
        if (n == 0) break;
        std::fill(block.begin() + n, block.end(), int16_t{0});
        e.SSTVDemod(kInputBlockSize, block.data());
        afterBlock();
        samplesRead_.fetch_add(n);
        if (n < kInputBlockSize) break;
        // A breath for the main thread to draw and take the messages.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // A picture still arriving is finished on silence rather than lost; a cancelled one
    // is stopped, so the live input does not go on painting it.
    std::fill(block.begin(), block.end(), int16_t{0});
    for (int64_t fed = 0; !cancel_.load() && underWay(e.receiver().decodeState()) && fed < kMostCompletionSamples;
         fed += kInputBlockSize) {
        e.SSTVDemod(kInputBlockSize, block.data());
        afterBlock();
    }
    if (cancel_.load() && underWay(e.receiver().decodeState())) e.stopButton();
    done_.store(true);
}

void RecordingDecoder::afterBlock() {
    SSTVEngine& e = controller_.engine();
    engineSamples_ += kInputBlockSize;
    const int32_t state = e.receiver().decodeState();
    if (state != kDecodeReceiving && state != kDecodePictureComplete && state != kDecodeDone) {
        startKnown_ = false; // no picture, or a new one on its way
        return;
    }
    // The line clock's origin, from the levels stored by the end of this block: the
    // block's last step was a counting step, and counting steps take one sample each.
    if (!startKnown_ && e.receiver().sampCounter() > 0 && state != kDecodeDone) {
        const auto steps =
            std::llround(static_cast<double>(e.receiver().sampCounter()) * kSamplesPerLevel + e.receiver().decimPhase());
        startSample_ = engineSamples_ - steps;
        startKnown_ = true;
    }
}

void RecordingDecoder::savePicture() {
    SSTVEngine& e = controller_.engine();
    PictureInfo info = e.pictureInfo();
    info.source = QFile::encodeName(path_).toStdString();
    if (startKnown_) info.startSeconds = static_cast<double>(std::max<int64_t>(startSample_, 0)) / kSampleRateHz;
    const SaveResult result = corvilux::saveImage(e, folder_, info);
    if (result.ok)
        pictures_.fetch_add(1);
    else
        saveFailed_.store(true);
    postSaveResult(e.poster(), result);
}

void RecordingDecoder::poll() {
    emit progressed(int(std::lround(progress() * 1000)));
    if (done_.load()) finish();
}

void RecordingDecoder::restoreReceiver() {
    running_ = false;
    Receiver& r = controller_.engine().receiver();
    r.setAutoStart(autoStart_);
    r.setAutoType(autoType_);
    r.setAutoSave(autoSave_);
    ViewController* c = &controller_;
    r.setSaveImage([c] { c->saveImage(); });
    reader_.reset();
    controller_.resumeWorker();
}

void RecordingDecoder::finish() {
    if (!running_) return;
    if (thread_.joinable()) thread_.join();
    poll_.stop();
    const std::string readError = reader_ ? reader_->readError() : std::string();
    restoreReceiver();
    if (captureWasRunning_ && controller_.transmitState() == TransmitState::Receiving) controller_.startSound();

    const bool cancelled = cancel_.load();
    const int pictures = pictures_.load();
    const QString name = QFileInfo(path_).fileName();
    QString text;
    if (!readError.empty())
        text = QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(QByteArray::fromStdString(readError)));
    else if (cancelled)
        text = QStringLiteral("Decoding %1 cancelled; %2 saved").arg(name, picturesText(pictures));
    else if (pictures == 0)
        text = QStringLiteral("No picture found in %1").arg(name);
    else
        text = QStringLiteral("%1 decoded from %2").arg(picturesText(pictures), name);
    if (saveFailed_.load()) text += QStringLiteral("; a picture could not be saved");
    emit progressed(1000);
    emit finished(pictures, cancelled, text);
}

} // namespace corvilux

// Capture through QAudioSource in push mode: each chunk read on readyRead goes to the
// input ring, its level to the level bar (the source lives on the main thread).
#include "platform/audio/SoundCapture.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

#include <utility>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "platform/audio/AudioDevices.h"

namespace corvilux {
namespace {

constexpr qsizetype kBufferBytes = 6000; // 3000 samples, about 68 ms per chunk

QString describeError(QAudio::Error error) {
    switch (error) {
    case QAudio::NoError: return QStringLiteral("no error");
    case QAudio::OpenError: return QStringLiteral("it could not be opened (is the sound server running?)");
    case QAudio::IOError: return QStringLiteral("reading from it failed");
    case QAudio::UnderrunError: return QStringLiteral("it ran out of data");
    case QAudio::FatalError: return QStringLiteral("the sound server stopped");
    }
    return QStringLiteral("unknown error");
}

} // namespace

SoundCapture::SoundCapture(InputRing& ring, std::function<void(float)> setVolumeIndicator, QObject* parent)
    : QObject(parent), ring_(ring), setVolumeIndicator_(std::move(setVolumeIndicator)) {}

SoundCapture::~SoundCapture() { stopSound(); }

bool SoundCapture::startSound(const QAudioDevice& requested) {
    if (source_ != nullptr) return true;
    error_.clear();

    const std::optional<QAudioDevice> usable = usableAudioDevice(
        requested, QMediaDevices::defaultAudioInput(), "input", "QAudioSource",
        QStringLiteral("No audio input: no capture device was found (is the sound server running?)"), error_);
    if (!usable) return false;
    const QAudioDevice& device = *usable;
    const QAudioFormat format = sstvAudioFormat();
    const QByteArray name = device.description().toLocal8Bit();

    source_ = new QAudioSource(device, format, this);
    source_->setBufferSize(kBufferBytes);
    sstvLog("QAudioSource %s: error %d", name.constData(), int(source_->error()));
    connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (source_ == nullptr || state != QAudio::StoppedState || source_->error() == QAudio::NoError) return;
        error_ = QStringLiteral("The audio input stopped: %1").arg(describeError(source_->error()));
        sstvLog("QAudioSource stopped: state %d error %d", int(state), int(source_->error()));
    });

    io_ = source_->start();
    sstvLog("QAudioSource start: state %d error %d", int(source_->state()), int(source_->error()));
    if (io_ == nullptr || source_->error() != QAudio::NoError) {
        error_ = QStringLiteral("The audio input \"%1\" cannot start: %2")
                     .arg(device.description(), describeError(source_->error()));
        delete source_;
        source_ = nullptr;
        io_ = nullptr;
        return false;
    }
    connect(io_, &QIODevice::readyRead, this, &SoundCapture::readAvailable);
    // The source disposes of its device itself when the sound server goes away.
    connect(io_, &QObject::destroyed, this, [this] { io_ = nullptr; });
    sstvLog("GO!");

    const QAudioFormat preferred = device.preferredFormat();
    sstvLog("Device sample rate: %g ", double(float(preferred.sampleRate())));
    sstvLog("Device channels: %d ", preferred.channelCount());
    const QAudioFormat used = source_->format();
    sstvLog("SampleRate:%d ChannelsPerFrame:%d BytesPerFrame:%d BitsPerChannel:%d SampleFormat:%d ",
            used.sampleRate(), used.channelCount(), used.bytesPerFrame(), used.bytesPerSample() * 8,
            int(used.sampleFormat()));
    return true;
}

void SoundCapture::readAvailable() {
    // A chunk of the source is about its buffer size; this holds two.
    int16_t chunk[kBufferBytes];
    while (io_ != nullptr) {
        const qint64 bytes = io_->read(reinterpret_cast<char*>(chunk), sizeof chunk);
        if (bytes < 2) break;
        const float level = soundInputCallback(ring_, chunk, int32_t(bytes / 2));
        if (setVolumeIndicator_) setVolumeIndicator_(level);
        if (tap_) tap_(chunk, int32_t(bytes / 2));
    }
}

void SoundCapture::stopSound() {
    if (source_ == nullptr) return;
    sstvLog("Stop Sound Input");
    sstvLog("stopping AQ");
    if (io_ != nullptr) disconnect(io_, nullptr, this, nullptr);
    io_ = nullptr;
    // Qt's source runs the event loop while it is being deleted: taken out first, it is
    // already gone for a timer or handler that asks about it or stops it again there.
    QAudioSource* const source = std::exchange(source_, nullptr);
    disconnect(source, nullptr, this, nullptr);
    source->stop();
    if (source->error() != QAudio::NoError) sstvLog("QAudioSource stop: error %d", int(source->error()));
    delete source;
}

bool SoundCapture::isRunning() const {
    return source_ != nullptr &&
           (source_->state() == QAudio::ActiveState || source_->state() == QAudio::IdleState);
}

QList<QAudioDevice> SoundCapture::inputDevices() { return QMediaDevices::audioInputs(); }

std::optional<QAudioDevice> SoundCapture::findInput(const QString& nameOrId) {
    return findAudioDevice(inputDevices(), nameOrId);
}

} // namespace corvilux

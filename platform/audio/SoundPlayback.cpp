// Playback through QAudioSink in pull mode. The sink pulls bytes; they are served from
// whole buffers of frameCount samples, each filled by one soundOutputCallback, after
// three silent buffers (0.75 s) that stand for the primed queue.
#include "platform/audio/SoundPlayback.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "platform/audio/AudioDevices.h"

namespace corvilux {
namespace {

constexpr int kPrimedBuffers = 3;
constexpr qint64 kBufferBytes = qint64(frameCount) * 2;
// Peaks of the buffers served lately: far more than the sink queues ahead of the device.
constexpr int kPeakHistory = 64;

QString describeError(QAudio::Error error) {
    switch (error) {
    case QAudio::NoError: return QStringLiteral("no error");
    case QAudio::OpenError: return QStringLiteral("it could not be opened (is the sound server running?)");
    case QAudio::IOError: return QStringLiteral("writing to it failed");
    case QAudio::UnderrunError: return QStringLiteral("it ran out of data");
    case QAudio::FatalError: return QStringLiteral("the sound server stopped");
    }
    return QStringLiteral("unknown error");
}

} // namespace

// The sink's source of bytes. Once the callback withholds a buffer nothing more is
// served: the sink then goes idle, as a queue with no buffers left runs dry.
class SoundPlayback::PullDevice final : public QIODevice {
public:
    PullDevice(OutputRing& output, InputRing& input, QObject* parent)
        : QIODevice(parent), output_(output), input_(input) {}

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        qint64 served = 0;
        while (served < maxlen) {
            if (position_ == kBufferBytes && !refill()) break;
            const qint64 n = std::min(maxlen - served, kBufferBytes - position_);
            std::memcpy(data + served, reinterpret_cast<const char*>(buffer_) + position_, size_t(n));
            position_ += n;
            served += n;
        }
        return served;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

public:
    // The peak of the buffer that began index buffers into the stream; 0 for one not yet
    // served or long gone. Any thread.
    float peakOfBuffer(int64_t index) const {
        const int64_t served = served_.load(std::memory_order_acquire);
        if (index < 0 || index >= served || index < served - kPeakHistory) return 0.0f;
        return peaks_[size_t(index % kPeakHistory)].load(std::memory_order_relaxed);
    }

private:
    bool refill() {
        if (withheld_) return false;
        if (silentLeft_ > 0) {
            --silentLeft_;
            std::memset(buffer_, 0, sizeof buffer_);
        } else if (!soundOutputCallback(output_, input_, buffer_, frameCount)) {
            withheld_ = true;
            return false;
        }
        position_ = 0;
        int peak = 0;
        for (const int16_t sample : buffer_) peak = std::max(peak, std::abs(int(sample)));
        const int64_t served = served_.load(std::memory_order_relaxed);
        peaks_[size_t(served % kPeakHistory)].store(float(peak) * (1.0f / 32768.0f), std::memory_order_relaxed);
        served_.store(served + 1, std::memory_order_release);
        return true;
    }

    OutputRing& output_;
    InputRing& input_;
    int16_t buffer_[frameCount]{};
    qint64 position_ = kBufferBytes; // bytes of buffer_ already served
    int silentLeft_ = kPrimedBuffers;
    bool withheld_ = false;
    std::array<std::atomic<float>, kPeakHistory> peaks_{};
    std::atomic<int64_t> served_{0}; // buffers served, the primed silence included
};

SoundPlayback::SoundPlayback(OutputRing& output, InputRing& input, QObject* parent)
    : QObject(parent), output_(output), input_(input) {}

SoundPlayback::~SoundPlayback() { stopSoundOutput(); }

bool SoundPlayback::startSoundOutput(const QAudioDevice& requested) {
    if (sink_ != nullptr) return true;
    error_.clear();
    sstvLog("Start Sound Output");

    const std::optional<QAudioDevice> usable = usableAudioDevice(
        requested, QMediaDevices::defaultAudioOutput(), "output", "QAudioSink",
        QStringLiteral("No audio output: no playback device was found (is the sound server running?)"), error_);
    if (!usable) return false;
    const QAudioDevice& device = *usable;
    const QAudioFormat format = sstvAudioFormat();
    const QByteArray name = device.description().toLocal8Bit();

    sink_ = new QAudioSink(device, format, this);
    sstvLog("QAudioSink %s: error %d", name.constData(), int(sink_->error()));
    connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (sink_ == nullptr || state != QAudio::StoppedState || sink_->error() == QAudio::NoError) return;
        error_ = QStringLiteral("The audio output stopped: %1").arg(describeError(sink_->error()));
        sstvLog("QAudioSink stopped: state %d error %d", int(state), int(sink_->error()));
    });

    pull_ = new PullDevice(output_, input_, this);
    pull_->open(QIODevice::ReadOnly);
    for (int i = 0; i < kPrimedBuffers; ++i) sstvLog("frameCount %d", int(frameCount));

    sink_->start(pull_);
    sstvLog("QAudioSink start: state %d error %d", int(sink_->state()), int(sink_->error()));
    if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        error_ = QStringLiteral("The audio output \"%1\" cannot start: %2")
                     .arg(device.description(), describeError(sink_->error()));
        delete sink_;
        sink_ = nullptr;
        delete pull_;
        pull_ = nullptr;
        return false;
    }
    return true;
}

void SoundPlayback::stopSoundOutput() {
    if (sink_ == nullptr) return;
    sstvLog("Stop Sound Output");
    sstvLog("stopping AQ");
    // Qt's sink runs the event loop while it is being deleted: a timer or a message handled
    // there may ask whether the output runs or stop it again. Taken out first, the sink is
    // already gone for them, and is stopped and deleted once only.
    QAudioSink* const sink = std::exchange(sink_, nullptr);
    PullDevice* const pull = std::exchange(pull_, nullptr);
    disconnect(sink, nullptr, this, nullptr);
    sink->stop();
    if (sink->error() != QAudio::NoError) sstvLog("QAudioSink stop: error %d", int(sink->error()));
    delete sink;
    delete pull;
}

bool SoundPlayback::isRunning() const { return sink_ != nullptr && sink_->state() != QAudio::StoppedState; }

qint64 SoundPlayback::processedUSecs() const { return sink_ != nullptr ? sink_->processedUSecs() : 0; }

float SoundPlayback::playingPeak() const {
    if (sink_ == nullptr || pull_ == nullptr) return 0.0f;
    const int64_t played = int64_t(sink_->processedUSecs()) * kSampleRateHz / 1000000;
    return pull_->peakOfBuffer(played / frameCount);
}

QList<QAudioDevice> SoundPlayback::outputDevices() { return QMediaDevices::audioOutputs(); }

std::optional<QAudioDevice> SoundPlayback::findOutput(const QString& nameOrId) {
    return findAudioDevice(outputDevices(), nameOrId);
}

} // namespace corvilux

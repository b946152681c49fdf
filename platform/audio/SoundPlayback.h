// Pull-mode playback of outputRing through Qt Multimedia, 16-bit mono 44100 Hz.
#pragma once

#include <QAudioDevice>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "receiver/InputRing.h"
#include "transmitter/ToneSynth.h"

class QAudioSink;

namespace corvilux {

class SoundPlayback final : public QObject {
    Q_OBJECT
public:
    SoundPlayback(OutputRing& output, InputRing& input, QObject* parent = nullptr);
    ~SoundPlayback() override;

    // startSoundOutput: primes 0.75 s of silence and starts pulling; every refill is one
    // soundOutputCallback of frameCount samples. Returns false with errorString() set when
    // there is no output device or no sound server.
    bool startSoundOutput(const QAudioDevice& device = QAudioDevice());
    // stopSoundOutput: immediate stop, discarding what is queued; harmless when stopped.
    void stopSoundOutput();
    bool isRunning() const;
    // Microseconds of audio the device has really played since start.
    qint64 processedUSecs() const;
    // The peak magnitude (1 = full scale) of the buffer the device is playing now, as
    // processedUSecs places it; 0 while the primed silence plays and when stopped.
    float playingPeak() const;
    QString errorString() const { return error_; }

    static QList<QAudioDevice> outputDevices();
    static std::optional<QAudioDevice> findOutput(const QString& nameOrId);

private:
    class PullDevice;
    OutputRing& output_;
    InputRing& input_;
    QAudioSink* sink_ = nullptr;
    PullDevice* pull_ = nullptr;
    QString error_;
};

} // namespace corvilux

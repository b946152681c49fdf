// Capture of 16-bit mono 44100 Hz audio into inputRing through Qt Multimedia.
#pragma once

#include <QAudioDevice>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "receiver/InputRing.h"

class QAudioSource;
class QIODevice;

namespace corvilux {

class SoundCapture final : public QObject {
    Q_OBJECT
public:
    // setVolumeIndicator gets the peak level of each captured buffer, on the main thread.
    SoundCapture(InputRing& ring, std::function<void(float)> setVolumeIndicator, QObject* parent = nullptr);
    ~SoundCapture() override;

    // startSound: creates and starts capture on device (the default input when null),
    // in buffers of about 3000 samples. Returns false with errorString() set when there
    // is no input device, no sound server, or the device refuses the format.
    bool startSound(const QAudioDevice& device = QAudioDevice());
    // stopSound: immediate stop and disposal; harmless when not running.
    void stopSound();
    bool isRunning() const;
    QString errorString() const { return error_; }

    // A copy of each captured chunk after it went into the ring, on the main thread (a
    // tuning display); it must not block. Null removes it.
    using SampleTap = std::function<void(const int16_t* samples, int32_t count)>;
    void setSampleTap(SampleTap tap) { tap_ = std::move(tap); }

    static QList<QAudioDevice> inputDevices();
    // An input whose description or id equals (or, failing that, contains) nameOrId.
    static std::optional<QAudioDevice> findInput(const QString& nameOrId);

private:
    void readAvailable();

    InputRing& ring_;
    std::function<void(float)> setVolumeIndicator_;
    SampleTap tap_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    QString error_;
};

} // namespace corvilux

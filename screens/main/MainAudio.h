// The main screen's audio input and output: capture into the input ring, playback of
// the output ring, the chosen devices, and watching both streams for the sound server's
// interruptions. When the server takes capture away mid-picture, the picture is
// completed on silence (as an input file that ends is), and capture is tried again
// until the server is back.
#pragma once

#include <QAudioDevice>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rig/Ptt.h"

class QTimer;

namespace corvilux {

class PttSession;
class UserDefaults;
class SoundCapture;
class SoundPlayback;
class SSTVEngine;

class MainScreenAudio final : public QObject {
    Q_OBJECT
public:
    // levelShown gets the peak of each captured buffer, on the main thread; while sending,
    // the peak of the buffer being played instead.
    MainScreenAudio(SSTVEngine& engine, std::function<void(float)> levelShown, QObject* parent = nullptr);
    ~MainScreenAudio() override; // both directions stopped

    SoundCapture& capture() { return *capture_; }
    SoundPlayback& playback() { return *playback_; }

    // startSound / stopSound. Capture is wanted from a start until the next stop; a
    // failed start reports errorString(). After a loss, a failed start is tried again.
    bool startCapture();
    void stopCapture();
    // Before a transmission's header: the transmit level, the VOX lead tone, the station
    // ID and the PTT that the next playback keys, from the settings. A one-line status
    // when the ID asked for cannot be sent (the callsign), else empty.
    QString prepareTransmission(const UserDefaults& defaults);
    // Playback keys the rig by the PTT settings around the played sound; a rig that cannot
    // be reached or keyed means no playback, with playbackError() saying why. A stop, the
    // sound server's loss and the end of the sound release it.
    bool startPlayback();
    void stopPlayback();
    QString captureError() const;
    QString playbackError() const;

    // The devices chosen with the route button; null means the system's default.
    QAudioDevice input() const { return input_; }
    QAudioDevice output() const { return output_; }
    // Capture that is wanted moves to the new input at once.
    void chooseInput(const QAudioDevice& device);
    void chooseOutput(const QAudioDevice& device);

    // Between a loss of capture and its return.
    bool captureLost() const { return lost_; }
    // While the picture cut short is being completed on silence.
    bool finishingPicture() const { return finishing_; }

    // How often a lost capture is tried again, and after how many failed tries the
    // screen says plainly that a restart may be needed.
    static constexpr int kRetryMs = 1000;
    static constexpr int kRetriesBeforeNotice = 10;

signals:
    // A stream was stopped or suspended by the sound server.
    void interrupted();
    // The stream's reason, when the server gave one.
    void streamStopped(const QString& reason);
    // Capture was taken away while wanted; pictureUnderWay says a picture is being
    // completed on silence (pictureCompleted follows), otherwise there was none.
    void inputLost(bool pictureUnderWay);
    void pictureCompleted();
    // Capture runs again after a loss.
    void inputBack();
    // Capture has not come back after kRetriesBeforeNotice tries (it is still tried).
    void inputStillLost();

private:
    void watch(QObject* stream);
    void loseCapture();
    void feedSilence();
    void retryCapture();
    bool pictureUnderWay() const;
    void followPtt();
    void releasePtt();
    void showOutputLevel();

    SSTVEngine& engine_;
    std::function<void(float)> levelShown_;
    SoundCapture* capture_ = nullptr;
    SoundPlayback* playback_ = nullptr;
    QAudioDevice input_;
    QAudioDevice output_;
    QTimer* finishTimer_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    QTimer* pttTimer_ = nullptr;
    QTimer* outputLevelTimer_ = nullptr;
    std::unique_ptr<PttSession> ptt_;
    PttSetting pttSetting_;
    QString pttError_;
    bool captureWanted_ = false;
    bool lost_ = false;
    bool finishing_ = false;
    int64_t silenceFed_ = 0;
    int failedRetries_ = 0;
};

} // namespace corvilux

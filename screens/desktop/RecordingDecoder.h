// Decoding a recording into the window's canvas: the window's own receiver takes the
// file's samples on a thread of its own while the worker and the capture rest, and every
// picture found is saved as Auto Save would, naming the recording and where it starts.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace corvilux {

class AudioFileReader;
class ViewController;

class RecordingDecoder : public QObject {
    Q_OBJECT
public:
    explicit RecordingDecoder(ViewController& controller, QObject* parent = nullptr);
    ~RecordingDecoder() override; // a decode under way is cancelled and waited for

    // Opens path and starts decoding it; returns at once. False with error set (one line)
    // when a decode is under way, a transmission is, or the file cannot be read as audio.
    bool start(const QString& path, QString* error);
    // Ends the decode soon; finished follows. A transmission started meanwhile does the same.
    void cancel();
    bool isRunning() const { return running_; }
    // Of the recording read so far, 0..1.
    double progress() const;
    const QString& path() const { return path_; }

signals:
    // About ten times a second while decoding: permille of the recording read.
    void progressed(int permille);
    // The decode has ended and the receiver listens again; text says what came of it.
    void finished(int pictures, bool cancelled, const QString& text);

private:
    void decode();     // the decoding thread
    void afterBlock(); // the decoding thread
    void savePicture(); // the decoding thread, inside the demodulator
    void poll();
    void finish();
    void restoreReceiver(); // the switches, the saver and the worker as they were

    ViewController& controller_;
    QString path_;
    QString folder_;
    std::unique_ptr<AudioFileReader> reader_;
    std::thread thread_;
    QTimer poll_;
    bool running_ = false;
    bool captureWasRunning_ = false;
    bool autoStart_ = true, autoType_ = true, autoSave_ = false; // the receiver's, to restore
    double seconds_ = 0; // of the recording, 0 when unknown

    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::atomic<int64_t> samplesRead_{0};
    std::atomic<int> pictures_{0};
    std::atomic<bool> saveFailed_{false};
    // Of the picture under way (the decoding thread).
    bool startKnown_ = false;
    int64_t startSample_ = 0;
    int64_t engineSamples_ = 0;
};

} // namespace corvilux

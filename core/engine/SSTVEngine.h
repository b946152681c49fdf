// The engine facade: the mode catalogue, the receiver and the transmitter under the one
// process-wide instance, and the worker thread that runs them. Standard library only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/MessageQueue.h"
#include "modes/SSTVModes.h"
#include "pictures/PictureInfo.h"
#include "receiver/Receiver.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

// The one engine of the process: the mode catalogue with the current code and line clock,
// which both directions follow, and the receiver and transmitter that work on them. The
// app and the command-line tool each make one process-wide instance, tests make fresh
// ones (on the heap: it holds about 3.5 MB). The operations keep their names here and go
// on to the receiver or the transmitter.
class SSTVEngine {
public:
    explicit SSTVEngine(MainThreadPoster& poster);
    SSTVEngine(const SSTVEngine&) = delete;
    SSTVEngine& operator=(const SSTVEngine&) = delete;

    Receiver& receiver() { return receiver_; }
    const Receiver& receiver() const { return receiver_; }
    Transmitter& transmitter() { return transmitter_; }
    const Transmitter& transmitter() const { return transmitter_; }
    MainThreadPoster& poster() const { return poster_; }

    // ---- Mode catalogue, line clock and options ----
    const SSTVModeTable& sstvModes() const { return sstvModes_; }
    int32_t visCode() const { return visCode_.load(); }
    void setVISCode(int32_t code) { visCode_.store(code); }
    const SSTVMode& currentMode() const { return sstvModes_[static_cast<size_t>(visCode_.load())]; }
    // The line-clock factor, near 1: it stretches the receiver's time scale and every
    // transmitted duration.
    double sstvSkew() const { return sstvSkew_.load(); }
    void setSSTVSkew(double skew) { sstvSkew_.store(skew); }
    // "Save To Photos": saved pictures go to the pictures folder.
    bool saveToPhotos() const { return saveToPhotos_.load(); }
    void setSaveToPhotos(bool on) { saveToPhotos_.store(on); }

    // InitTables, CreateSSTVModes, decodeState 0, oldSampCounter 0; a visCode whose slot
    // is empty becomes the default. The controller then shows the mode (SetVISMenu:).
    void InitSSTVStuff();
    void CreateSSTVModes();
    void ClearSSTVModes();
    int32_t validateVISCode(int32_t code) const;
    // What is known of the picture on the canvas, for its saved file: the current mode and
    // its code (the canvas is shown and saved in it).
    PictureInfo pictureInfo() const;

    // ---- Receiver operations ----
    int32_t SSTVDemod(int32_t n, const int16_t* buf) { return receiver_.SSTVDemod(n, buf); }
    void InitTables() { receiver_.InitTables(); }
    int32_t sstvSpeedTest() { return receiver_.sstvSpeedTest(); }
    void ClearSSTVScreen() { receiver_.ClearSSTVScreen(); }
    void startButton() { receiver_.startButton(); }
    void stopButton() { receiver_.stopButton(); }
    bool repaintStoredPicture() { return receiver_.repaintStoredPicture(); }

    // ---- Transmitter operations ----
    using PictureDrawer = Transmitter::PictureDrawer;
    void buildToneTable() { transmitter_.buildToneTable(); }
    // "Standard Timing": the published line layouts for the transmissions started next.
    void setStandardTiming(bool on) { transmitter_.setStandardTiming(on); }
    void createSSTVHeaderAudio() { transmitter_.createSSTVHeaderAudio(); }
    bool tryToSendSSTVLine() { return transmitter_.tryToSendSSTVLine(); }
    bool startSendingSSTVPic(const PictureDrawer& draw) { return transmitter_.startSendingSSTVPic(draw); }
    void cleanUpFromSendingSSTV() { transmitter_.cleanUpFromSendingSSTV(); }
    void resetOutputForTransmission() { transmitter_.resetOutputForTransmission(); }
    bool sendingSSTVPic() const { return transmitter_.sendingSSTVPic(); }

    // ---- The worker ----
    // One pass of SoundInputThread without its sleep: at most one block to the
    // demodulator, then the transmit half.
    void workerPass();
    void transmitHalf() { transmitter_.transmitHalf(); }

private:
    MainThreadPoster& poster_;
    SSTVModeTable sstvModes_{};
    std::atomic<int32_t> visCode_{kDefaultVISCode};
    std::atomic<double> sstvSkew_{1.0};
    std::atomic<bool> saveToPhotos_{false};
    Receiver receiver_;
    Transmitter transmitter_;
};

// SoundInputThread: the worker thread's body, one workerPass every 0.05 s until stopped.
class SoundInputThread {
public:
    explicit SoundInputThread(SSTVEngine& engine);
    ~SoundInputThread();
    void start();
    void stop(); // for tests and the command-line tool; the app's worker runs for the process's life

private:
    SSTVEngine& engine_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace corvilux

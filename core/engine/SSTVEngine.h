// The receive and transmit engines: every process-wide value they share, and the
// operations the main screen controller runs on them. Standard library only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/MessageQueue.h"
#include "modes/SSTVModes.h"
#include "receiver/Canvas.h"
#include "receiver/Demodulator.h"
#include "receiver/InputRing.h"
#include "receiver/VisDetector.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

// The engines' state lives here; the app and the command-line tool each make one
// process-wide instance, tests make fresh ones (on the heap: it holds about 3.5 MB).
class SSTVEngine {
public:
    explicit SSTVEngine(MainThreadPoster& poster);
    SSTVEngine(const SSTVEngine&) = delete;
    SSTVEngine& operator=(const SSTVEngine&) = delete;

    // ---- Mode catalogue and options ----
    SSTVModeTable sstvModes{};
    std::atomic<int32_t> visCode{kDefaultVISCode};
    std::atomic<bool> autoStart{true};  // "Auto Start": a recognised header starts a picture
    std::atomic<bool> autoType{true};   // "Auto Mode": a recognised header switches the mode
    std::atomic<bool> autoSave{false};  // "Auto Save": a completed picture is saved
    std::atomic<bool> saveToPhotos{false};
    std::atomic<bool> isPad{false};
    std::atomic<bool> slowDevice{false};

    // ---- Receiver ----
    InputRing input;
    int16_t inputBlock[kInputBlockSize]{};
    VisDetector vis;
    DemodState demod;
    uint8_t levelStore[kLevelStoreSize]{};
    Canvas canvas;
    double cosTable[31]{};
    double sinTable[31]{};
    std::atomic<double> sstvSkew{1.0};        // line-clock factor, near 1
    std::atomic<int32_t> sstvOffset{0};       // phase offset in store positions
    std::atomic<int32_t> oldSampCounter{0};   // levels of the picture on the canvas

    // While set, the worker takes no block (the start-up speed test owns the demodulator).
    std::atomic<bool> holdReceiver{false};

    // Called on the worker thread at the end of a picture when autoSave is on.
    std::function<void()> saveImage;

    MainThreadPoster& poster;

    // ---- Receiver operations ----
    // Processes one block of exactly kInputBlockSize samples (other counts are ignored);
    // always returns kInputBlockSize.
    int32_t SSTVDemod(int32_t n, const int16_t* buf);
    // InitTables, CreateSSTVModes, decodeState 0, oldSampCounter 0; a visCode whose slot
    // is empty becomes the default. The controller then shows the mode (SetVISMenu:).
    void InitSSTVStuff();
    void InitTables();
    void CreateSSTVModes();
    void ClearSSTVModes();
    int32_t validateVISCode(int32_t code) const;
    // Mean milliseconds per SSTVDemod call over four blocks of silence.
    int32_t sstvSpeedTest();
    void ClearSSTVScreen();
    void startButton(); // decodeState 22: a picture starts now, in the current mode
    void stopButton();  // decodeState 0: stop adding to the picture, wait for a header
    void setVISCode(int32_t code) { visCode.store(code); }
    void setSSTVSkew(double skew) { sstvSkew.store(skew); }
    const SSTVMode& currentMode() const { return sstvModes[static_cast<size_t>(visCode.load())]; }
    // Paints the stored picture again in the current mode with sstvOffset and sstvSkew
    // (what every control change does). Returns whether a redraw is due.
    bool repaintStoredPicture();

    // ---- Transmitter operations ----
    Transmitter& transmitter() { return transmitter_; }
    const Transmitter& transmitter() const { return transmitter_; }
    using PictureDrawer = Transmitter::PictureDrawer;
    void buildToneTable() { transmitter_.buildToneTable(); }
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

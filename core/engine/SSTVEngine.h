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
#include "transmitter/LineEncoder.h"
#include "transmitter/ToneSynth.h"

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

    // ---- Transmitter ----
    ToneOscillator tone;
    OutputRing output;
    LineEncoder encoder;
    std::atomic<bool> sendingSSTVPic{false};
    // Up while the worker may be inside its encoding loop: a new transmission waits for it
    // to leave before it empties the ring and replaces the picture buffer.
    std::atomic<bool> encoderBusy{false};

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
    const SSTVMode& currentMode() const { return sstvModes[static_cast<size_t>(visCode.load())]; }
    // Paints the stored picture again in the current mode with sstvOffset and sstvSkew
    // (what every control change does). Returns whether a redraw is due.
    bool repaintStoredPicture();

    // ---- Transmitter operations ----
    void createSSTVHeaderAudio();
    bool tryToSendSSTVLine();
    // Draws the picture to send into rawInput (width x height pixels, 4 bytes each:
    // unused, red, green, blue; cleared to black beforehand). Returns false when it
    // cannot (the transmission then has nothing to send).
    using PictureDrawer = std::function<bool(uint8_t* rawInput, int32_t width, int32_t height)>;
    // Header, per-transmission values, rawInput; raises sendingSSTVPic. Returns false, with
    // nothing raised, when the picture could not be drawn.
    bool startSendingSSTVPic(const PictureDrawer& draw);
    void cleanUpFromSendingSSTV();
    // switchToTxMode:'s reset of the output ring and its counters before a transmission.
    // Waits first for a worker still encoding the picture of a stopped transmission (it
    // stops by itself once the ring is full), so the old loop neither writes into the new
    // ring nor reads a released picture.
    void resetOutputForTransmission();

    // ---- The worker ----
    // One pass of SoundInputThread without its sleep: at most one block to the
    // demodulator, then the transmit half.
    void workerPass();
    void transmitHalf();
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

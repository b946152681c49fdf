// The receiver: input ring, VIS detector, demodulator, level store and canvas, behind the
// operations the main screen, the worker, capture and picture saving use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "common/MessageQueue.h"
#include "modes/SSTVModes.h"
#include "receiver/Canvas.h"
#include "receiver/Demodulator.h"
#include "receiver/FineDemodulator.h"
#include "receiver/FskIdReader.h"
#include "receiver/HeaderlessStart.h"
#include "receiver/InputRing.h"
#include "receiver/PictureMeasurements.h"
#include "receiver/SyncTracker.h"
#include "receiver/VisDetector.h"

namespace corvilux {

struct ReceiverProbe;

// What the receiver does beyond the plain receiver, each switchable. With every switch off
// it is the plain receiver exactly, the same pictures from the same input.
struct ReceiverOptions {
    // A header must have its leader, parity and stop bit; a faulty one is refused and logged.
    bool checkHeaders = true;
    // Headers are searched over the ten tones 1000..1900 Hz on every layout, not only on the
    // tablet (a slow device keeps its three).
    bool tenToneHeaderSearch = true;
    // Mistuned signals: the header's tone offset is measured, headers are found up to
    // +-200 Hz off, and the picture's levels and syncs are corrected by it.
    bool correctOffset = true;
    // Headers are searched on the raw input while a picture is received; a header ends it.
    bool headersWhileReceiving = true;
    // Line syncs are tracked: slant and phase set from them, a picture without syncs
    // abandoned, a picture without a header started from its syncs.
    bool align = true;
    // The band-limited demodulator with the fine level store, beside the plain one.
    bool fineDemodulator = true;
    // An FSK ID after a picture is read and reported with it.
    bool readFskId = true;
    // With Auto Start on and no header heard, line syncs at a mode's line time start it.
    bool headerlessStart = true;

    // Every improvement off.
    static constexpr ReceiverOptions classic() {
        ReceiverOptions o;
        o.checkHeaders = false;
        o.tenToneHeaderSearch = false;
        o.correctOffset = false;
        o.headersWhileReceiving = false;
        o.align = false;
        o.fineDemodulator = false;
        o.readFskId = false;
        o.headerlessStart = false;
        return o;
    }
    bool operator==(const ReceiverOptions&) const = default;
};

// Everything the demodulator's steps work on. The mode table, the current code and the
// line clock belong to the engine (the transmitter follows them too); the receiver reads
// them and, with Auto Mode, sets the code from a header it has read.
struct ReceiverState {
    ReceiverState(MainThreadPoster& poster, const SSTVModeTable& sstvModes, std::atomic<int32_t>& visCode,
                  const std::atomic<double>& sstvSkew);

    MainThreadPoster& poster;
    const SSTVModeTable& sstvModes;
    std::atomic<int32_t>& visCode;
    const std::atomic<double>& sstvSkew; // line-clock factor, near 1

    std::atomic<bool> autoStart{true}; // "Auto Start": a recognised header starts a picture
    std::atomic<bool> autoType{true};  // "Auto Mode": a recognised header switches the mode
    std::atomic<bool> autoSave{false}; // "Auto Save": a completed picture is saved
    std::atomic<bool> isPad{false};
    std::atomic<bool> slowDevice{false};
    std::atomic<bool> checkHeaders{true};        // ReceiverOptions, read once per block
    std::atomic<bool> tenToneHeaderSearch{true};
    std::atomic<bool> correctOffset{true};
    std::atomic<bool> headersWhileReceiving{true};
    std::atomic<bool> align{true};
    std::atomic<bool> fineDemodulator{true};
    std::atomic<bool> readFskId{true};
    std::atomic<bool> headerlessStart{true};

    InputRing input;
    int16_t inputBlock[kInputBlockSize]{};
    VisDetector vis;
    ShiftedVisSearch headerSearch; // mistuned headers, and headers while a picture is received
    // The input sample (as the shifted search counts them) the last inserted zero stands for
    // when the search read the header: the zeros are then the input that preceded the
    // header's reading, as far as the search still keeps it. -1: plain zeros.
    int64_t silenceStandsFor = -1;
    // Store position of the last header's end (its stop bit's) on the line clock of the
    // picture it starts; NaN when no header started the picture.
    double headerEndLevels = std::numeric_limits<double>::quiet_NaN();
    DemodState demod;
    // The plain levels of the picture under way or the last one. A picture received into the
    // fine store keeps none here (the fine painter paints it): the store holds what it held
    // before, the last plain picture's levels. The plain frequencies are made for it all the
    // same (sync.freqs): the sync tracker times clean syncs' edges and their lead by them.
    uint8_t levelStore[kLevelStoreSize]{};
    Canvas canvas;
    double cosTable[31]{};
    double sinTable[31]{};
    std::atomic<int32_t> sstvOffset{0};     // phase offset in store positions
    std::atomic<int32_t> oldSampCounter{0}; // levels of the picture on the canvas
    PictureMeasurements measured;           // offset, clock, phase, SNR of the picture
    FineDemodulator fine;                   // the fine store and its front end
    bool fineOn = false;     // the fine demodulator's switch as read for this block
    bool fineFed = false;    // the fine demodulator takes this block's inputs
    // The picture under way (or the last) is painted from the fine store; decided as each
    // picture begins (the switch read for its block) and kept until the next one.
    bool fineStore = false;
    int64_t fineSyncLines = 0; // lines whose syncs the SNR has taken in
    bool fineContiguousScans = false; // the picture's Martin scans follow one another (FinePainter.h)
    // The phase and skew each transmitted line on the canvas was last painted with, lines
    // 0 .. fineLinesPainted - 1 (a line below the canvas is not kept); a new alignment
    // repaints a line only once it moves the line enough to show.
    static constexpr int32_t kFinePaintedLines = canvasHeight + 1;
    int64_t fineLinesPainted = 0;
    double finePaintedPhase[kFinePaintedLines]{}, finePaintedSkew[kFinePaintedLines]{};
    int64_t fineLineAtPaint = 0; // the line under way in the fine store at the last block's end
    // The line under way when it was last painted, and how much of it was stored then (in lines).
    int64_t fineUnderWayLine = -1;
    double fineUnderWayShare = 0;
    // Off: a picture from the fine store is painted only at its end (no one watches the
    // canvas while it arrives, as in a headless decode); the finished picture is the same.
    std::atomic<bool> paintWhileReceiving{true};
    // Alignment (receiver/Alignment.h): the syncs of the picture and the skew and phase they
    // give, used for painting until the user moves a control.
    SyncTracker sync;
    std::atomic<bool> autoAdjust{false};
    std::atomic<bool> userAdjusted{false};
    std::atomic<double> autoSkew{1.0};
    std::atomic<int32_t> autoPhase{0};
    std::atomic<double> autoFinePhase{0.0}; // autoPhase before rounding (the fine painter's)
    std::atomic<double> autoSyncLead{0.0};  // the fitted syncs' lead (SyncTracker::lead)
    bool tracking = false;          // worker only: syncs are tracked in the picture under way
    bool showCheckDue = false;      // worker only: the picture has yet to show its syncs
    bool pictureFromHeader = false; // worker only: the picture about to start was started by a header
    // Worker only: a picture started from its syncs (no header told its length) ends where
    // they end, with pictureLines transmitted lines; -1: the mode's count.
    bool endsWithItsSyncs = false;
    int64_t pictureLines = -1;

    // Pictures without a header: syncs on the raw input, and the input kept for the lines
    // that showed them, replayed as the inserted samples (replayHeaderless) when one starts.
    HeaderlessStart headerless;
    bool headerlessWaiting = false; // worker only: the detector's syncs count from when waiting began
    HeaderlessFind headerlessFound; // worker only: a run found, the picture waiting for more of its lines
    bool replayHeaderless = false;  // worker only: the inserted samples are the detector's input

    // While set, the worker takes no block (the start-up speed test owns the demodulator).
    std::atomic<bool> holdReceiver{false};

    // Called on the worker thread at the end of a picture when autoSave is on.
    std::function<void()> saveImage;
    // The FSK ID after the picture (readFskId), listened for from 3 s before the picture's
    // end to 3 s after it. When one is being heard as the picture ends, Auto Save
    // waits for it: saveHeld is up until the ID is read or broken off, a new header or
    // picture begins, or releaseHeldSave is called.
    FskIdReader fskId;
    std::atomic<bool> saveHeld{false};
    bool announceId = false; // an ID read before the picture's end, reported at its end

    int32_t validateVISCode(int32_t code) const;
    void ClearSSTVScreen();
};

class Receiver : private ReceiverState {
public:
    Receiver(MainThreadPoster& poster, const SSTVModeTable& sstvModes, std::atomic<int32_t>& visCode,
             const std::atomic<double>& sstvSkew);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Processes one block of exactly kInputBlockSize samples (other counts are ignored);
    // always returns kInputBlockSize.
    int32_t SSTVDemod(int32_t n, const int16_t* buf);
    // The worker's receive half: at most one block from the input ring to the demodulator
    // (none while the receiver is held).
    void receiveHalf();
    void InitTables();
    // The receiver's part of InitSSTVStuff: the tables, decodeState 0, oldSampCounter 0.
    void initialise();
    // Mean milliseconds per SSTVDemod call over four blocks of silence.
    int32_t sstvSpeedTest();
    using ReceiverState::ClearSSTVScreen;
    void startButton(); // decodeState 22: a picture starts now, in the current mode
    void stopButton();  // decodeState 0: stop adding to the picture, wait for a header
    // Paints the stored picture again in the current mode with sstvOffset and sstvSkew
    // (what every control change does). Returns whether a redraw is due.
    bool repaintStoredPicture();
    // While held, the worker takes no block (the start-up speed test owns the demodulator).
    void setHoldReceiver(bool held) { holdReceiver.store(held, std::memory_order_release); }
    // Called on the worker thread at the end of a picture when Auto Save is on (with the
    // FSK ID read on, once the ID has been heard or its window has passed).
    void setSaveImage(std::function<void()> save) { saveImage = std::move(save); }
    // Whether lines are painted as they arrive (see ReceiverState::paintWhileReceiving).
    void setPaintWhileReceiving(bool on) { paintWhileReceiving.store(on); }
    // Auto Save is waiting for the FSK ID that may follow the picture (any thread).
    bool saveHeld() const { return ReceiverState::saveHeld.load(std::memory_order_acquire); }
    // Saves a picture held for its FSK ID now (when the input stops before the ID's window
    // has passed); nothing when none is held. Any thread; waits for a block in progress.
    void releaseHeldSave();

    // ---- Options ----
    bool autoStart() const { return ReceiverState::autoStart.load(); }
    void setAutoStart(bool on) { ReceiverState::autoStart.store(on); }
    bool autoType() const { return ReceiverState::autoType.load(); }
    void setAutoType(bool on) { ReceiverState::autoType.store(on); }
    bool autoSave() const { return ReceiverState::autoSave.load(); }
    void setAutoSave(bool on) { ReceiverState::autoSave.store(on); }
    // The tablet searches headers over more tones; a slow device takes the cheap filter.
    bool isPad() const { return ReceiverState::isPad.load(); }
    void setIsPad(bool on) { ReceiverState::isPad.store(on); }
    bool slowDevice() const { return ReceiverState::slowDevice.load(); }
    void setSlowDevice(bool on) { ReceiverState::slowDevice.store(on); }
    // The improvements beyond the plain receiver; a change takes effect at the next block.
    ReceiverOptions options() const {
        ReceiverOptions o;
        o.checkHeaders = ReceiverState::checkHeaders.load();
        o.tenToneHeaderSearch = ReceiverState::tenToneHeaderSearch.load();
        o.correctOffset = ReceiverState::correctOffset.load();
        o.headersWhileReceiving = ReceiverState::headersWhileReceiving.load();
        o.align = ReceiverState::align.load();
        o.fineDemodulator = ReceiverState::fineDemodulator.load();
        o.readFskId = ReceiverState::readFskId.load();
        o.headerlessStart = ReceiverState::headerlessStart.load();
        return o;
    }
    void setOptions(const ReceiverOptions& o) {
        ReceiverState::checkHeaders.store(o.checkHeaders);
        ReceiverState::tenToneHeaderSearch.store(o.tenToneHeaderSearch);
        ReceiverState::correctOffset.store(o.correctOffset);
        ReceiverState::headersWhileReceiving.store(o.headersWhileReceiving);
        ReceiverState::align.store(o.align);
        ReceiverState::fineDemodulator.store(o.fineDemodulator);
        ReceiverState::readFskId.store(o.readFskId);
        ReceiverState::headerlessStart.store(o.headerlessStart);
    }

    // ---- Adjustments and the stored picture ----
    int32_t sstvOffset() const { return ReceiverState::sstvOffset.load(); }
    // The user has moved a control or dragged: the controls' skew and phase win over the
    // automatic ones until the next picture.
    void setUserAdjusted() { ReceiverState::userAdjusted.store(true); }
    // The skew and phase the picture is painted with (automatic or the user's).
    double paintedSkew() const;
    int64_t paintedPhase() const;
    // The phase the fine painter uses: paintedPhase(), or the alignment's before rounding.
    double paintedFinePhase() const;
    void setSSTVOffset(int32_t offset) { ReceiverState::sstvOffset.store(offset); }
    int32_t oldSampCounter() const { return ReceiverState::oldSampCounter.load(); }
    int32_t decodeState() const { return demod.decodeState.load(); }
    // Levels stored of the picture under way, and the decimation's phase: read them only
    // on the thread that runs the demodulator.
    int64_t sampCounter() const { return demod.sampCounter; }
    double decimPhase() const { return demod.decimPhase; }
    const uint8_t* levelStore() const { return ReceiverState::levelStore; }
    // The canvas view draws from it and picture saving copies it, under its painter lock.
    Canvas& canvas() { return ReceiverState::canvas; }
    // What was measured of the picture under way or the last one (any thread).
    const PictureMeasurements& measurements() const { return measured; }
    // The ring capture (or the playback callback) fills.
    InputRing& inputRing() { return input; }

private:
    friend struct ReceiverProbe; // tests/support: the tests' view of the state
};

} // namespace corvilux

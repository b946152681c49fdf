// The transmitter: tone oscillator, output ring, line encoder and the course of one
// transmission, behind the operations the main screen, the worker and playback use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/MessageQueue.h"
#include "modes/SSTVModes.h"
#include "transmitter/LineEncoder.h"
#include "transmitter/StationId.h"
#include "transmitter/ToneSynth.h"

namespace corvilux {

struct TransmitterProbe;

// How long a transmission in the mode of code sounds, in seconds: the VOX lead tone
// (voxLeadMs, 0 for none), then the header, the lead-in and every line, these lengthened by
// skew. The silence counted after the last line is not part of it. 0 for an empty slot.
double transmissionSeconds(const SSTVModeTable& sstvModes, int32_t code, double skew, bool standardTiming,
                           double voxLeadMs);

// Everything a transmission works on. The mode table, the current code and the line clock
// belong to the engine (the receiver follows them too); the transmitter only reads them.
struct TransmitterState {
    TransmitterState(MainThreadPoster& poster, const SSTVModeTable& sstvModes, const std::atomic<int32_t>& visCode,
                     const std::atomic<double>& sstvSkew);

    MainThreadPoster& poster;
    const SSTVModeTable& sstvModes;
    const std::atomic<int32_t>& visCode;
    const std::atomic<double>& sstvSkew; // lengthens every transmitted duration

    ToneOscillator tone;
    OutputRing output;
    LineEncoder encoder;
    std::atomic<bool> sendingSSTVPic{false};
    // A 1900 Hz tone before the header, for a rig keyed by its VOX; 0 for none.
    float voxLeadMicroseconds = 0.0f;
    // Transmissions started from now on use the published line layouts ("Standard Timing").
    std::atomic<bool> standardTiming{false};
    // Up while the worker may be inside its encoding loop: a new transmission, and the
    // clean-up of an ended one, wait for it to leave before they touch the ring or the
    // picture buffer.
    std::atomic<bool> encoderBusy{false};
    // The header's eighth bit carries even parity; off, a constant 0 as the plain design sends.
    std::atomic<bool> headerParity{true};
    // The station ID sent after the picture's last line (empty: none), and how far it is.
    std::vector<IdSegment> stationId;
    size_t idSegmentsSent = 0;
    bool idPending = false; // the picture is out, its ID not yet

    // Observation points for tests, empty in the program: after each line the worker's
    // encoding loop puts into the ring, and on each turn of a wait for that loop to end.
    std::function<void()> lineEncoded;
    std::function<void()> waitingForEncoder;
};

class Transmitter : private TransmitterState {
public:
    Transmitter(MainThreadPoster& poster, const SSTVModeTable& sstvModes, const std::atomic<int32_t>& visCode,
                const std::atomic<double>& sstvSkew);
    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;

    // The oscillator's table of one sine period; once, before the first transmission.
    void buildToneTable();
    // The transmit level in dB below full scale, applied to every synthesised sample (0:
    // the samples as synthesised). Between transmissions only.
    void setOutputLevel(double levelDb) { corvilux::setOutputLevel(tone, levelDb); }
    double outputLevel() const { return tone.levelDb; }
    // The VOX lead tone before the header, in milliseconds (0: none). Between transmissions only.
    void setVoxLeadMs(double ms) { voxLeadMicroseconds = ms > 0.0 ? static_cast<float>(ms * 1000.0) : 0.0f; }
    // The FSK and CW IDs sent after each picture (a callsign checked by checkedCallsign;
    // none when it is empty or no ID is asked for). Between transmissions only.
    void setStationId(const StationIdOptions& options) { stationId = stationIdSegments(options); }
    // How long the station ID lasts, microseconds before the skew.
    double stationIdMicroseconds() const {
        double us = 0;
        for (const IdSegment& segment : stationId) us += segment.microseconds;
        return us;
    }

    void createSSTVHeaderAudio();
    // transmissionSeconds() for the current mode, line clock, timing and VOX lead.
    double transmissionSeconds() const;
    // Even parity in the header's eighth bit (on by default), or the plain design's constant 0.
    bool headerParity() const { return TransmitterState::headerParity.load(); }
    void setHeaderParity(bool on) { TransmitterState::headerParity.store(on); }
    // Encodes the next line when the ring has room for it; false when it has not, or when
    // every line is sent.
    bool tryToSendSSTVLine();
    // Draws the picture to send into rawInput (width x height pixels, 4 bytes each:
    // unused, red, green, blue; cleared to black beforehand). Returns false when it
    // cannot (the transmission then has nothing to send).
    using PictureDrawer = std::function<bool(uint8_t* rawInput, int32_t width, int32_t height)>;
    // Header, per-transmission values, rawInput; raises sendingSSTVPic. Returns false, with
    // nothing raised, when the picture could not be drawn.
    bool startSendingSSTVPic(const PictureDrawer& draw);
    // switchToRxMode:'s part: the worker encodes no further line of this transmission
    // (one it is inside is finished).
    void cancelTransmission();
    // Releases the picture of the ended transmission. Waits first for a worker still in its
    // encoding loop, which reads the picture line by line.
    void cleanUpFromSendingSSTV();
    // switchToTxMode:'s reset of the output ring and its counters before a transmission.
    // Waits first for a worker still encoding the picture of a stopped transmission (it
    // stops by itself once the ring is full), so the old loop neither writes into the new
    // ring nor reads a released picture.
    void resetOutputForTransmission();
    // The worker's transmit half: while a transmission is under way, as many lines as the
    // ring has room for; at its end, the notices to the main thread.
    void transmitHalf();

    void setStandardTiming(bool on) { TransmitterState::standardTiming.store(on); }
    bool standardTiming() const { return TransmitterState::standardTiming.load(); }

    bool sendingSSTVPic() const { return TransmitterState::sendingSSTVPic.load(std::memory_order_acquire); }
    // Every line of the transmission is in the ring (only for a caller encoding by itself).
    // The black lead-in still to go out with the first line, microseconds before the skew.
    double leadInStillToSend() const { return encoder.pendingLeadInMicroseconds; }
    bool allLinesSent() const { return encoder.linesSent >= encoder.numLines && !idPending; }
    // The ring playback drains: the consumer's end belongs to the playback callback.
    OutputRing& outputRing() { return output; }
    const OutputRing& outputRing() const { return output; }

private:
    void waitForEncoderToLeave();
    // The end of the sound: its length for the PTT, then the dead time.
    void endOfSound();
    // The next segment of the station ID when the ring has room; false when it has not or
    // the ID is out (the sound's end then marked).
    bool sendStationIdSegment();
    friend struct TransmitterProbe; // tests/support: the tests' view of the state
};

} // namespace corvilux

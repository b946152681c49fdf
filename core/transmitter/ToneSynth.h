// Phase-continuous tone synthesiser, the output ring and the playback side's refill.
#pragma once

#include <atomic>
#include <cstdint>

#include "receiver/InputRing.h"

namespace corvilux {

inline constexpr int32_t kToneTableSize = 10000;
inline constexpr int32_t kOutputRingSize = 88200; // 2 s at 44100 Hz
inline constexpr int32_t frameCount = 11025;      // frames in one playback buffer, 0.25 s
inline constexpr int32_t kDeadTimeSamples = 88200; // 2 s of silence counted after the last line

// The oscillator. tonePhase and toneCarry are never reset, not even between transmissions.
struct ToneOscillator {
    int16_t toneTable[kToneTableSize]{}; // one period, 32767 sin(2 pi i / 10000) truncated
    float tonePhase = 0;                  // index into toneTable, [0, 10000)
    float toneCarry = 0;                  // microseconds not yet turned into samples
    // The transmit level: every sample toneTable gives, scaled by 10^(-levelDb / 20) and
    // truncated toward zero. At 0 dB the samples are toneTable's own, untouched.
    double levelDb = 0.0;
    int16_t levelTable[kToneTableSize]{};
};

// Single producer (sendTone), single consumer (the playback callback); all four counters
// and the flag cross threads.
struct OutputRing {
    int16_t outputRing[kOutputRingSize]{};
    std::atomic<int32_t> outputWriteIndex{0};
    std::atomic<int32_t> outputReadIndex{0};
    std::atomic<int32_t> samplesGenerated{0};
    std::atomic<int32_t> samplesPlayed{0};
    std::atomic<bool> allDoneSendingSSTVPic{false};
    // Samples of sound in the transmission (samplesGenerated without the dead time), for
    // the PTT's release: -1 until the last line is in the ring.
    std::atomic<int32_t> samplesOfSound{-1};
};

// Builds toneTable, and levelTable for the level already set.
void buildToneTable(ToneOscillator& osc);

// Sets the transmit level in dB below full scale (0 or more; anything else counts as 0)
// and rebuilds levelTable from toneTable. Not while a transmission is being encoded.
void setOutputLevel(ToneOscillator& osc, double levelDb);

// Appends a tone of frequency (Hz) held for microseconds (already multiplied by the
// skew) and returns the number of samples appended.
int32_t sendTone(ToneOscillator& osc, OutputRing& ring, float frequency, float microseconds);

// Samples waiting in the output ring.
int32_t outputWaiting(const OutputRing& ring);

// The playback callback's refill of one buffer of `frames` samples: drains the ring
// (silence when empty), copies every played sample into inputRing, counts samplesPlayed,
// raises allDoneSendingSSTVPic when everything has been handed over. Returns true when
// the buffer is to be given back to the queue, false to withhold it.
bool soundOutputCallback(OutputRing& ring, InputRing& input, int16_t* buffer, int32_t frames);

} // namespace corvilux

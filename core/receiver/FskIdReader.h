// Reads the FSK ID that may follow a picture, from the raw input: two tone filters over
// one bit's length (one mixer between the tones, then a quarter-millisecond step turned to each), a search for the ID's start pattern, then its bits at the found bit
// clock, checked by its checksum. Fixed-size state, no allocation; a few operations a sample.
#pragma once

#include <array>
#include <cstdint>

#include "common/FskIdFormat.h"
#include "common/SampleRate.h"

namespace corvilux {

class FskIdReader {
public:
    // Samples summed into one decision step: 11 samples, a quarter millisecond.
    static constexpr int32_t kStepSamples = 11;
    // How long after the picture's end an ID may still begin: 3 s.
    static constexpr int64_t kWindowSamples = 3 * kSampleRateHz;

    FskIdReader();

    // Listens from now on, for tones offsetHz above their nominal frequencies; anything
    // read or half read before is forgotten.
    void arm(double offsetHz);
    // The picture has ended: the reader listens kWindowSamples more (longer while it is in
    // the middle of an ID), then stops by itself.
    void pictureEnded();
    void disarm() { state_ = State::Off; }
    bool armed() const { return state_ != State::Off; }
    // An ID is being heard: its start pattern locked, or the latest bits are the pattern's
    // beginning (it may be completed in the next few hundred milliseconds).
    bool idUnderWay() const;

    // Takes n samples; true when an ID has been read in them (callsign() holds it, and the
    // reader has stopped).
    bool feed(const int16_t* samples, int32_t n);
    // The last callsign read, zero-terminated; empty before the first.
    const char* callsign() const { return callsign_.data(); }

private:
    enum class State : uint8_t { Off, Searching, Locking, Reading };
    static constexpr int32_t kWindowSteps = 88;  // one bit, 22 ms: 88.2 steps
    static constexpr int32_t kHistorySteps = 2048; // the start pattern's 12 bits and more (a power of 2)
    static constexpr int32_t kStartBits = 12;
    static constexpr int32_t kTableSize = 1024;

    void step(float i, float q);
    static size_t historyIndex(int64_t step) { return static_cast<size_t>(static_cast<uint64_t>(step) & (kHistorySteps - 1)); }
    double startScore(int64_t at) const;
    int64_t bitEnd(int32_t bit) const;
    void startReading();
    void takeBit(bool one);

    std::array<float, kTableSize> sine_{};
    std::array<int8_t, kStartBits> startSigns_{};
    std::array<int32_t, kStartBits> startLags_{};
    State state_ = State::Off;
    uint32_t phaseCentre_ = 0, stepCentre_ = 0; // between the tones, per sample
    uint32_t phaseShift_ = 0, stepShift_ = 0;   // half the shift, per decision step
    int32_t inStep_ = 0;
    float accumulated_[2]{}; // this step's I and Q at the centre frequency so far
    // window_ and sums_: I and Q at the 1 tone, then at the 0 tone.
    float window_[kWindowSteps][4]{};
    double sums_[4]{};
    std::array<float, kHistorySteps> decision_{}; // -1 (a 0 bit) .. +1 (a 1 bit), per step
    int64_t steps_ = 0;
    int32_t slot_ = 0; // of the newest step in window_
    int64_t windowLeft_ = -1; // samples the reader still listens after the picture; -1: no end yet
    // The start pattern while it is being locked, then the bits after it.
    int64_t lockFirst_ = 0, lockBest_ = 0;
    double bestScore_ = 0;
    int32_t bitsTaken_ = 0;
    uint8_t value_ = 0;
    uint8_t check_ = 0;
    int32_t characters_ = 0;
    bool checksumNext_ = false;
    std::array<char, kFskIdMaxCharacters + 1> reading_{};
    std::array<char, kFskIdMaxCharacters + 1> callsign_{};
    bool read_ = false;
};

} // namespace corvilux

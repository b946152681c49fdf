// The FSK ID reader: tone filters, the start pattern's search and lock, the bits after it.
#include "receiver/FskIdReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace corvilux {

namespace {

constexpr double kStepsPerBit = kFskIdBitMs * kSamplesPerMs / FskIdReader::kStepSamples; // 88.2
// A bit is taken when its decision reaches this far towards its tone; the start pattern
// needs this on every bit and its mean at least kStartMean.
constexpr double kMinimumBit = 0.3;
constexpr double kStartMean = 0.6;
// Below about -50 dBFS both tones count as silence: no decision either way.
constexpr double kPowerFloor = 1.0e9;

uint32_t phaseStep(double hz) {
    const double turns = hz / kSampleRateHz;
    return static_cast<uint32_t>(std::llround((turns - std::floor(turns)) * 4294967296.0) & 0xFFFFFFFFll);
}

} // namespace

FskIdReader::FskIdReader() {
    for (int32_t i = 0; i < kTableSize; ++i)
        sine_[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / kTableSize));
    for (int32_t i = 0; i < kStartBits; ++i) {
        const uint8_t v = kFskIdStart[i / kFskIdBitsPerCharacter];
        startSigns_[static_cast<size_t>(i)] = ((v >> (i % kFskIdBitsPerCharacter)) & 1) != 0 ? 1 : -1;
        startLags_[static_cast<size_t>(i)] = static_cast<int32_t>(std::llround((kStartBits - 1 - i) * kStepsPerBit));
    }
}

void FskIdReader::arm(double offsetHz) {
    if (!std::isfinite(offsetHz)) offsetHz = 0;
    stepCentre_ = phaseStep((kFskIdOneHz + kFskIdZeroHz) / 2 + offsetHz);
    // Half the shift, turned per decision step: kStepSamples samples of 100 Hz.
    stepShift_ = phaseStep((kFskIdZeroHz - kFskIdOneHz) / 2 * kStepSamples);
    phaseCentre_ = phaseShift_ = 0;
    inStep_ = 0;
    accumulated_[0] = accumulated_[1] = 0;
    for (auto& w : window_)
        for (float& v : w) v = 0;
    for (double& s : sums_) s = 0;
    decision_.fill(0.0f);
    steps_ = 0;
    slot_ = 0;
    windowLeft_ = -1;
    read_ = false;
    state_ = State::Searching;
}

void FskIdReader::pictureEnded() {
    if (state_ != State::Off) windowLeft_ = kWindowSamples;
}

bool FskIdReader::feed(const int16_t* x, int32_t n) {
    read_ = false;
    if (state_ == State::Off || x == nullptr || n <= 0) return false;
    // A decision step at a time, the sums and phases in registers.
    for (int32_t k = 0; k < n && state_ != State::Off;) {
        const int32_t take = std::min(kStepSamples - inStep_, n - k);
        float a0 = accumulated_[0], a1 = accumulated_[1];
        uint32_t phase = phaseCentre_;
        for (int32_t i = 0; i < take; ++i) {
            const float v = x[k + i];
            const uint32_t at = phase >> 22; // 10 bits: the table
            a0 += v * sine_[(at + 256) & (kTableSize - 1)];
            a1 += v * sine_[at];
            phase += stepCentre_;
        }
        phaseCentre_ = phase;
        k += take;
        inStep_ += take;
        if (inStep_ == kStepSamples) {
            step(a0, a1);
            inStep_ = 0;
            a0 = a1 = 0;
        }
        accumulated_[0] = a0;
        accumulated_[1] = a1;
    }
    if (windowLeft_ >= 0) {
        windowLeft_ = windowLeft_ > n ? windowLeft_ - n : 0;
        if (windowLeft_ == 0 && state_ == State::Searching) state_ = State::Off;
    }
    return read_;
}

void FskIdReader::step(float i, float q) {
    // The step's sum at the centre frequency, turned by half the shift either way: its sum
    // at the 1 tone and at the 0 tone (the turn within one step, 0.16 rad, left aside).
    const uint32_t at = phaseShift_ >> 22;
    phaseShift_ += stepShift_;
    const float c = sine_[(at + 256) & (kTableSize - 1)], sn = sine_[at];
    const float v[4] = {i * c + q * sn, q * c - i * sn, i * c - q * sn, q * c + i * sn};
    const auto slot = static_cast<size_t>(slot_);
    slot_ = slot_ + 1 == kWindowSteps ? 0 : slot_ + 1;
    for (int k = 0; k < 4; ++k) {
        sums_[k] += static_cast<double>(v[k]) - window_[slot][k];
        window_[slot][k] = v[k];
    }
    // Summed afresh once a window, so no rounding piles up in the running sums.
    if (slot == kWindowSteps - 1) {
        for (int k = 0; k < 4; ++k) {
            double sum = 0;
            for (const auto& w : window_) sum += w[k];
            sums_[k] = sum;
        }
    }
    const double pOne = sums_[0] * sums_[0] + sums_[1] * sums_[1];
    const double pZero = sums_[2] * sums_[2] + sums_[3] * sums_[3];
    const int64_t now = steps_++;
    decision_[historyIndex(now)] = static_cast<float>((pOne - pZero) / (pOne + pZero + kPowerFloor));

    switch (state_) {
    case State::Searching: {
        const double score = startScore(now);
        if (score > 0) {
            state_ = State::Locking;
            lockFirst_ = lockBest_ = now;
            bestScore_ = score;
        }
        break;
    }
    case State::Locking: {
        // The best alignment within half a bit of the first: where the pattern's changes fall.
        const double score = startScore(now);
        if (score > bestScore_) {
            bestScore_ = score;
            lockBest_ = now;
        }
        if (now - lockFirst_ >= kWindowSteps / 2) startReading();
        break;
    }
    case State::Reading:
        if (now == bitEnd(bitsTaken_)) {
            const float d = decision_[historyIndex(now)];
            if (std::fabs(d) < kMinimumBit) state_ = State::Searching; // no ID after all
            else takeBit(d > 0);
        }
        break;
    case State::Off: break;
    }
}

double FskIdReader::startScore(int64_t at) const {
    if (at < startLags_[0] + kWindowSteps) return 0;
    double total = 0;
    for (int32_t i = 0; i < kStartBits; ++i) {
        const double v = startSigns_[static_cast<size_t>(i)] * decision_[historyIndex(at - startLags_[static_cast<size_t>(i)])];
        if (v < kMinimumBit) return 0;
        total += v;
    }
    const double mean = total / kStartBits;
    return mean >= kStartMean ? mean : 0;
}

bool FskIdReader::idUnderWay() const {
    if (state_ == State::Locking || state_ == State::Reading) return true;
    if (state_ == State::Off) return false;
    const int64_t now = steps_ - 1;
    // The first m bits of the pattern, the last of them ending within the latest bit, each
    // and on the whole as clear as the whole pattern must be.
    for (int32_t m = 2; m < kStartBits; ++m) {
        const int64_t lastLag = std::llround((m - 1) * kStepsPerBit);
        for (int32_t back = 0; back < kWindowSteps; ++back) {
            const int64_t end = now - back;
            if (end - lastLag < kWindowSteps) break;
            bool matches = true;
            double total = 0;
            for (int32_t j = 0; j < m && matches; ++j) {
                const int64_t at = end - std::llround((m - 1 - j) * kStepsPerBit);
                const double v = startSigns_[static_cast<size_t>(j)] * decision_[historyIndex(at)];
                matches = v >= kMinimumBit;
                total += v;
            }
            if (matches && total >= kStartMean * m) return true;
        }
    }
    return false;
}

int64_t FskIdReader::bitEnd(int32_t bit) const { return lockBest_ + std::llround((bit + 1) * kStepsPerBit); }

void FskIdReader::startReading() {
    state_ = State::Reading;
    bitsTaken_ = 0;
    value_ = 0;
    check_ = 0;
    characters_ = 0;
    checksumNext_ = false;
    reading_.fill('\0');
}

void FskIdReader::takeBit(bool one) {
    if (one) value_ = static_cast<uint8_t>(value_ | (1u << (bitsTaken_ % kFskIdBitsPerCharacter)));
    if (++bitsTaken_ % kFskIdBitsPerCharacter != 0) return;
    const uint8_t v = value_;
    value_ = 0;
    if (checksumNext_) {
        if (v != check_) {
            state_ = State::Searching;
            return;
        }
        // Spaces around the call are padding, not part of it.
        int32_t first = 0, end = characters_;
        while (first < end && reading_[static_cast<size_t>(first)] == ' ') ++first;
        while (end > first && reading_[static_cast<size_t>(end - 1)] == ' ') --end;
        if (first == end) {
            state_ = State::Searching;
            return;
        }
        callsign_.fill('\0');
        for (int32_t i = first; i < end; ++i) callsign_[static_cast<size_t>(i - first)] = reading_[static_cast<size_t>(i)];
        read_ = true;
        state_ = State::Off;
        return;
    }
    if (v == kFskIdEnd) {
        if (characters_ == 0) state_ = State::Searching;
        else checksumNext_ = true;
        return;
    }
    if (characters_ == kFskIdMaxCharacters) {
        state_ = State::Searching;
        return;
    }
    reading_[static_cast<size_t>(characters_++)] = static_cast<char>(v + 0x20);
    check_ ^= v;
}

} // namespace corvilux

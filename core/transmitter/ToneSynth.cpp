// Tone synthesis into the output ring, and the playback side's refill of one buffer.
#include "transmitter/ToneSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/Log.h"

namespace corvilux {

void buildToneTable(ToneOscillator& osc) {
    for (int32_t i = 0; i < kToneTableSize; ++i)
        osc.toneTable[i] = static_cast<int16_t>(32767.0 * std::sin(2.0 * std::numbers::pi * i / 10000.0));
    setOutputLevel(osc, osc.levelDb);
}

void setOutputLevel(ToneOscillator& osc, double levelDb) {
    osc.levelDb = (levelDb > 0.0 && std::isfinite(levelDb)) ? levelDb : 0.0;
    const double gain = std::pow(10.0, -osc.levelDb / 20.0);
    // Every sample the oscillator gives is a table entry, so scaling the one period here
    // gives, sample for sample, what scaling each synthesised sample would give.
    for (int32_t i = 0; i < kToneTableSize; ++i)
        osc.levelTable[i] = static_cast<int16_t>(static_cast<double>(osc.toneTable[i]) * gain);
}

int32_t sendTone(ToneOscillator& osc, OutputRing& ring, float frequency, float microseconds) {
    // A duration that is negative or not a number is a tone of no length.
    if (!(microseconds > 0.0f)) microseconds = 0.0f;

    const float total = osc.toneCarry + microseconds;
    const float scaled = total * 44100.0f; // single precision on purpose
    const int32_t n = static_cast<int32_t>(static_cast<double>(scaled) / 1000000.0);
    osc.toneCarry = static_cast<float>(
        static_cast<double>(total) - static_cast<double>(static_cast<float>(n)) * 1000000.0 / 44100.0);

    if (n >= 1) {
        float step = static_cast<float>(static_cast<double>(frequency) * 10000.0 / 44100.0);
        // Only frequencies outside 0..44100 Hz land here; keeps the index inside the table.
        if (!(step >= 0.0f && step < 10000.0f)) {
            step = std::isfinite(step) ? std::fmod(step, 10000.0f) : 0.0f;
            if (step < 0.0f) step += 10000.0f;
            if (step >= 10000.0f) step = 0.0f;
        }
        float phase = osc.tonePhase;
        int32_t write = ring.outputWriteIndex.load(std::memory_order_relaxed);
        int16_t* const out = ring.outputRing;
        const int16_t* const table = osc.levelDb == 0.0 ? osc.toneTable : osc.levelTable;
        // In runs that end at the ring's end, so the inner loop has no wrap test; the phase
        // wrap is a select rather than a branch. Same arithmetic, sample for sample.
        int32_t left = n;
        while (left > 0) {
            const int32_t run = std::min(left, kOutputRingSize - write);
            int16_t* const dst = out + write;
            for (int32_t i = 0; i < run; ++i) {
                phase += step;
                phase = phase >= 10000.0f ? phase - 10000.0f : phase;
                dst[i] = table[static_cast<int32_t>(phase)];
            }
            write += run;
            if (write == kOutputRingSize) write = 0;
            left -= run;
        }
        osc.tonePhase = phase;
        ring.outputWriteIndex.store(write, std::memory_order_release);
    }

    // n is never negative: the duration is at least 0 and the carry never below a rounding error.
    ring.samplesGenerated.store(ring.samplesGenerated.load(std::memory_order_relaxed) + n,
                                std::memory_order_release);
    return n;
}

int32_t outputWaiting(const OutputRing& ring) {
    int32_t used = ring.outputWriteIndex.load(std::memory_order_acquire) -
                   ring.outputReadIndex.load(std::memory_order_acquire);
    if (used < 0) used += kOutputRingSize;
    return used;
}

bool soundOutputCallback(OutputRing& ring, InputRing& input, int16_t* buffer, int32_t frames) {
    const int32_t writeSnapshot = ring.outputWriteIndex.load(std::memory_order_acquire);
    int32_t read = ring.outputReadIndex.load(std::memory_order_relaxed);
    int32_t inputWrite = input.inputWriteIndex.load(std::memory_order_relaxed);
    const int16_t* const samples = ring.outputRing;
    int16_t* const inputSamples = input.inputRing;

    for (int32_t i = 0; i < frames; ++i) {
        if (read == writeSnapshot) {
            buffer[i] = 0; // the worker fell behind, or the picture is over: silence
            continue;
        }
        const int16_t s = samples[read];
        buffer[i] = s;
        inputSamples[inputWrite] = s;
        if (++inputWrite == kInputRingSize) inputWrite = 0;
        if (++read == kOutputRingSize) read = 0;
    }
    input.inputWriteIndex.store(inputWrite, std::memory_order_release);
    ring.outputReadIndex.store(read, std::memory_order_release);

    const int32_t played = ring.samplesPlayed.load(std::memory_order_relaxed) + (frames > 0 ? frames : 0);
    ring.samplesPlayed.store(played, std::memory_order_release);
    if (played >= ring.samplesGenerated.load(std::memory_order_acquire)) {
        ring.allDoneSendingSSTVPic.store(true, std::memory_order_release);
        sstvLog("setting allDoneSendingSSTVPic=YES");
    }
    return !ring.allDoneSendingSSTVPic.load(std::memory_order_acquire);
}

} // namespace corvilux

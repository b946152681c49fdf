// Demodulator state: quadrature frequency discriminator, level decimation, picture state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvilux {

inline constexpr int32_t kLevelStoreSize = 600000; // one level per 0.5 ms: 300 s

// Receive states held in decodeState.
enum : int32_t {
    kDecodeIdle = 0,
    kDecodeWaitingForVIS = 1,
    kDecodeHeaderRead = 2,
    kDecodePictureStart = 22,
    kDecodeReceiving = 23,
    kDecodePictureComplete = 24,
    kDecodeDone = 25,
};

// Symmetric 15-tap low-pass of the normal filter, centre 1.
inline constexpr float firCoeffs[15] = {
    0.589527726f, 0.684888721f, 0.772864223f, 0.850122809f, 0.913663208f, 0.960969329f, 0.990142107f, 1.0f,
    0.990142107f, 0.960969329f, 0.913663208f, 0.850122809f, 0.772864223f, 0.684888721f, 0.589527726f};

// The demodulator's process-wide values (worker thread only, except decodeState).
struct DemodState {
    std::atomic<int32_t> decodeState{0}; // also written by Start (22) and Stop (0)
    int64_t sampCounter = 0;
    int64_t lineCount = 0;
    double decimPhase = 0;
    float freqSum = 0;
    int64_t freqCount = 0;
    float currentFreq = 0;
    double discSmooth = 0;
    double smoothAlpha = 0.07;
    double smoothBeta = 0.93;
    int64_t waitSamples = 0;
    int32_t silenceLeft = 0;
    int64_t oscIndex = 0;
    double filtI = 0, filtQ = 0;
    double prevI = 0, prevQ = 0;
    double iirI = 0, iirQ = 0;
    float firI[15]{};
    float firQ[15]{};
    // The picture's tone offset (Hz, positive when the tones arrive high), taken off every
    // level; 0 keeps the levels exactly as they were.
    double levelOffsetHz = 0;

    // Counts the pictures begun: store positions below sampCounter stay as they are until
    // the next one, which lets the painter leave out line pairs it has painted before.
    uint64_t storeEpoch = 0;
    // Held for each block, so the start-up speed test and the worker never demodulate at once.
    std::mutex demodLock;
    // Every step the straightforward way, one sample at a time (what the fast path is held to).
    bool stepByStep = false;
};

// The frequency estimate's front end (oscillator mixing, low-pass, discriminator) for a run
// of up to kDiscriminatorRunLength inputs, computed ahead of the steps that use it and
// without touching the state; commitDiscriminatorRun then adopts the state as it stands
// after the first `taken` inputs. Bit for bit what discriminatorStep gives input by input.
// Long runs keep the per-run set-up (delay lines in and out, the steps' registers) small
// beside the work; a run is cut short wherever the state leaves receiving.
inline constexpr int32_t kDiscriminatorRunLength = 256;

struct DiscriminatorRun {
    int32_t length = 0;
    float historyI[15 + kDiscriminatorRunLength]; // the delay lines, then this run's entries
    float historyQ[15 + kDiscriminatorRunLength];
    double filtI[kDiscriminatorRunLength];
    double filtQ[kDiscriminatorRunLength];
    double d[kDiscriminatorRunLength]; // sine of the phase step per sample, + above 1575 Hz
};

// wideVectors allows the 256-bit kernel where the processor has it.
void discriminatorRun(const DemodState& s, const double* cosTable, const double* sinTable, bool cheapFilter,
                      const int16_t* x, int32_t n, DiscriminatorRun& out, bool wideVectors = true);
void commitDiscriminatorRun(DemodState& s, bool cheapFilter, const DiscriminatorRun& run, int32_t taken);

// The frequency estimate from the smoothed discriminator output: 7000 turns the phase step
// per sample into Hz (about 44100 / 2 pi), 1575 Hz is the oscillator.
// Limited to 500..2300 Hz. Picture audio sits at the upper limit often and unpredictably, so
// where the processor has them the limits are single min and max instructions, not branches
// (which the compiler would otherwise make): minss(2300, f) is 2300 < f ? 2300 : f and
// maxss(500, f) is 500 > f ? 500 : f, a NaN kept as by the comparisons.
inline float frequencyOf(double discSmooth, float low = 500.0f, float high = 2300.0f) {
    float f = static_cast<float>(discSmooth * 7000 + 1575);
#if defined(__SSE__) && (defined(__GNUC__) || defined(__clang__))
    using Lane = float __attribute__((vector_size(16)));
    const Lane limited = __builtin_ia32_maxss(Lane{low}, __builtin_ia32_minss(Lane{high}, Lane{f}));
    return limited[0];
#else
    if (f > high) f = high;
    if (f < low) f = low;
    return f;
#endif
}

// The limits of a picture's estimates: moved by its tone offset, so that a picture arriving
// high keeps its white. For an offset of 0 they are frequencyOf's own.
struct FrequencyLimits {
    float low, high;
};
inline FrequencyLimits frequencyLimits(const DemodState& s) {
    const float offset = static_cast<float>(s.levelOffsetHz);
    return {500.0f + offset, 2300.0f + offset};
}

// One input through mixing, filter and discriminator, updating the state; returns d.
double discriminatorStep(DemodState& s, const double* cosTable, const double* sinTable, bool cheapFilter,
                         int32_t x);

} // namespace corvilux

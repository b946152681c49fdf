// The demodulator: a quadrature frequency discriminator against a 1575 Hz oscillator, the
// receive state machine, and the decimation of frequency estimates into stored levels
// (one per 0.5 ms, 0 for 1500 Hz to 255 for 2300 Hz).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/Log.h"
#include "modes/LineLayout.h"
#include "receiver/FineReceiver.h"
#include "receiver/LinePainter.h"
#include "receiver/Receiver.h"

namespace corvilux {
namespace {

constexpr int32_t kOscillatorSteps = 28; // 44100 / 28 = 1575 Hz
constexpr int32_t kHeaderSilence = 95000; // zero samples inserted after a header, 2.15 s
constexpr double kSamplesPerLevel = 22.05; // 44100 / 2000 levels per second
constexpr int16_t kSilentBlock[kInputBlockSize] = {};
constexpr int32_t kHeaderPiece = 2048; // samples handed to the header detector at once

inline int64_t nextOscIndex(int64_t i) { return i == kOscillatorSteps - 1 ? 0 : i + 1; }

// The discriminator: the sine of the phase step between two filtered I/Q values
// (prevQ when the newer one is 0).
inline double discriminate(double fI, double fQ, double pI, double pQ) {
    const double m = fI * fI + fQ * fQ;
    return m == 0 ? pQ : (fI * pQ - fQ * pI) / m;
}

} // namespace

double discriminatorStep(DemodState& s, const double* cosTable, const double* sinTable, bool cheapFilter,
                         int32_t x) {
    const double I = x * cosTable[s.oscIndex];
    const double Q = x * sinTable[s.oscIndex];
    s.oscIndex = nextOscIndex(s.oscIndex);
    if (cheapFilter) {
        s.prevI = s.filtI;
        s.prevQ = s.filtQ;
        s.iirI = I * 0.1 + s.iirI * 0.9;
        s.iirQ = Q * 0.1 + s.iirQ * 0.9;
        s.filtI = s.iirI;
        s.filtQ = s.iirQ;
    } else {
        std::memmove(s.firI, s.firI + 1, sizeof(float) * 14);
        std::memmove(s.firQ, s.firQ + 1, sizeof(float) * 14);
        s.firI[14] = static_cast<float>(I);
        s.firQ[14] = static_cast<float>(Q);
        float sumI = 0.0f, sumQ = 0.0f;
        for (int k = 0; k < 15; ++k) {
            sumI += firCoeffs[k] * s.firI[k];
            sumQ += firCoeffs[k] * s.firQ[k];
        }
        s.prevI = s.filtI;
        s.filtI = sumI;
        s.prevQ = s.filtQ;
        s.filtQ = sumQ;
    }
    return discriminate(s.filtI, s.filtQ, s.prevI, s.prevQ);
}

namespace {

// The normal filter and the discriminator for a run, kFloats outputs side by side: each lane
// sums its 15 products oldest first and divides as one output at a time would.
using Floats4 = float __attribute__((vector_size(16)));
using Doubles2 = double __attribute__((vector_size(16)));
using Shorts2 = int16_t __attribute__((vector_size(4)));
using Floats2 = float __attribute__((vector_size(8)));
using Floats8 = float __attribute__((vector_size(32)));
using Doubles4 = double __attribute__((vector_size(32)));
using Shorts4 = int16_t __attribute__((vector_size(8)));
using Ints2 = int32_t __attribute__((vector_size(8)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// Filter outputs are kept in double precision.
template <typename Floats, typename Doubles, typename HalfFloats>
__attribute__((always_inline)) inline void storeWidened(double* to, const Floats& v) {
    for (size_t half = 0; half < sizeof(Floats) / sizeof(HalfFloats); ++half) {
        HalfFloats part;
        std::memcpy(&part, reinterpret_cast<const char*>(&v) + half * sizeof part, sizeof part);
        const Doubles wide = __builtin_convertvector(part, Doubles);
        std::memcpy(to + half * (sizeof(Doubles) / sizeof(double)), &wide, sizeof wide);
    }
}

// The samples are widened through 32-bit integers, which converts whole vectors at once (a
// direct conversion from 16 bits goes one sample at a time); both are exact.
template <typename Floats, typename Doubles, typename Shorts, typename Ints, typename HalfFloats>
__attribute__((always_inline)) inline void normalFrontEnd(const DemodState& s, const double* cosTable,
                                                          const double* sinTable, const int16_t* x, int32_t n,
                                                          DiscriminatorRun& out) {
    constexpr int kFloats = sizeof(Floats) / sizeof(float);
    constexpr int kDoubles = sizeof(Doubles) / sizeof(double);

    std::memcpy(out.historyI, s.firI, sizeof s.firI);
    std::memcpy(out.historyQ, s.firQ, sizeof s.firQ);
    // Mixing, a stretch of the oscillator's period at a time, kDoubles inputs side by side.
    int64_t osc = s.oscIndex;
    for (int32_t k = 0; k < n;) {
        const int32_t stretch = std::min<int32_t>(n - k, static_cast<int32_t>(kOscillatorSteps - osc));
        int32_t j = 0;
        for (; j + kDoubles <= stretch; j += kDoubles) {
            Shorts xs;
            Doubles c, sn;
            std::memcpy(&xs, x + k + j, sizeof xs);
            std::memcpy(&c, cosTable + osc + j, sizeof c);
            std::memcpy(&sn, sinTable + osc + j, sizeof sn);
            const Doubles xd = __builtin_convertvector(__builtin_convertvector(xs, Ints), Doubles);
            const HalfFloats i = __builtin_convertvector(xd * c, HalfFloats);
            const HalfFloats q = __builtin_convertvector(xd * sn, HalfFloats);
            std::memcpy(out.historyI + 15 + k + j, &i, sizeof i);
            std::memcpy(out.historyQ + 15 + k + j, &q, sizeof q);
        }
        for (; j < stretch; ++j) {
            out.historyI[15 + k + j] = static_cast<float>(x[k + j] * cosTable[osc + j]);
            out.historyQ[15 + k + j] = static_cast<float>(x[k + j] * sinTable[osc + j]);
        }
        k += stretch;
        osc = 0;
    }
    // Four groups of outputs at a time keep eight sums in flight, enough to cover the
    // latency of the additions; then two groups, then one.
    int32_t k = 0;
    for (; k + 4 * kFloats <= n; k += 4 * kFloats) {
        Floats sumI[4] = {}, sumQ[4] = {};
        for (int t = 0; t < 15; ++t) {
            const Floats c = firCoeffs[t] + Floats{};
            for (int g = 0; g < 4; ++g) {
                Floats hI, hQ;
                std::memcpy(&hI, out.historyI + k + g * kFloats + 1 + t, sizeof hI);
                std::memcpy(&hQ, out.historyQ + k + g * kFloats + 1 + t, sizeof hQ);
                sumI[g] = sumI[g] + c * hI;
                sumQ[g] = sumQ[g] + c * hQ;
            }
        }
        for (int g = 0; g < 4; ++g) {
            storeWidened<Floats, Doubles, HalfFloats>(out.filtI + k + g * kFloats, sumI[g]);
            storeWidened<Floats, Doubles, HalfFloats>(out.filtQ + k + g * kFloats, sumQ[g]);
        }
    }
    for (; k + 2 * kFloats <= n; k += 2 * kFloats) {
        Floats sumI0 = {}, sumQ0 = {}, sumI1 = {}, sumQ1 = {};
        for (int t = 0; t < 15; ++t) {
            const Floats c = firCoeffs[t] + Floats{};
            Floats hI0, hQ0, hI1, hQ1;
            std::memcpy(&hI0, out.historyI + k + 1 + t, sizeof hI0);
            std::memcpy(&hQ0, out.historyQ + k + 1 + t, sizeof hQ0);
            std::memcpy(&hI1, out.historyI + k + kFloats + 1 + t, sizeof hI1);
            std::memcpy(&hQ1, out.historyQ + k + kFloats + 1 + t, sizeof hQ1);
            sumI0 = sumI0 + c * hI0;
            sumQ0 = sumQ0 + c * hQ0;
            sumI1 = sumI1 + c * hI1;
            sumQ1 = sumQ1 + c * hQ1;
        }
        storeWidened<Floats, Doubles, HalfFloats>(out.filtI + k, sumI0);
        storeWidened<Floats, Doubles, HalfFloats>(out.filtQ + k, sumQ0);
        storeWidened<Floats, Doubles, HalfFloats>(out.filtI + k + kFloats, sumI1);
        storeWidened<Floats, Doubles, HalfFloats>(out.filtQ + k + kFloats, sumQ1);
    }
    for (; k + kFloats <= n; k += kFloats) {
        Floats sumI = {}, sumQ = {};
        for (int t = 0; t < 15; ++t) {
            const Floats c = firCoeffs[t] + Floats{};
            Floats hI, hQ;
            std::memcpy(&hI, out.historyI + k + 1 + t, sizeof hI);
            std::memcpy(&hQ, out.historyQ + k + 1 + t, sizeof hQ);
            sumI = sumI + c * hI;
            sumQ = sumQ + c * hQ;
        }
        storeWidened<Floats, Doubles, HalfFloats>(out.filtI + k, sumI);
        storeWidened<Floats, Doubles, HalfFloats>(out.filtQ + k, sumQ);
    }
    for (; k < n; ++k) {
        float sumI = 0.0f, sumQ = 0.0f;
        for (int t = 0; t < 15; ++t) {
            sumI += firCoeffs[t] * out.historyI[k + 1 + t];
            sumQ += firCoeffs[t] * out.historyQ[k + 1 + t];
        }
        out.filtI[k] = sumI;
        out.filtQ[k] = sumQ;
    }

    if (n > 0) out.d[0] = discriminate(out.filtI[0], out.filtQ[0], s.filtI, s.filtQ);
    k = 1;
    for (; k + kDoubles <= n; k += kDoubles) {
        Doubles fI, fQ, pI, pQ;
        std::memcpy(&fI, out.filtI + k, sizeof fI);
        std::memcpy(&fQ, out.filtQ + k, sizeof fQ);
        std::memcpy(&pI, out.filtI + k - 1, sizeof pI);
        std::memcpy(&pQ, out.filtQ + k - 1, sizeof pQ);
        const Doubles m = fI * fI + fQ * fQ;
        const Doubles ratio = (fI * pQ - fQ * pI) / m;
        const Doubles d = m == 0 ? pQ : ratio;
        std::memcpy(out.d + k, &d, sizeof d);
    }
    for (; k < n; ++k) out.d[k] = discriminate(out.filtI[k], out.filtQ[k], out.filtI[k - 1], out.filtQ[k - 1]);
}

void normalFrontEndBase(const DemodState& s, const double* cosTable, const double* sinTable, const int16_t* x,
                        int32_t n, DiscriminatorRun& out) {
    normalFrontEnd<Floats4, Doubles2, Shorts2, Ints2, Floats2>(s, cosTable, sinTable, x, n, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void normalFrontEndAvx2(const DemodState& s, const double* cosTable,
                                                        const double* sinTable, const int16_t* x, int32_t n,
                                                        DiscriminatorRun& out) {
    normalFrontEnd<Floats8, Doubles4, Shorts4, Ints4, Floats4>(s, cosTable, sinTable, x, n, out);
}

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = processorHasAvx2();
#endif

} // namespace

void discriminatorRun(const DemodState& s, const double* cosTable, const double* sinTable, bool cheapFilter,
                      const int16_t* x, int32_t n, DiscriminatorRun& out, bool wideVectors) {
    if (n > kDiscriminatorRunLength) n = kDiscriminatorRunLength;
    if (n < 0) n = 0;
    out.length = n;
    if (!cheapFilter) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (wideVectors && kHasAvx2) {
            normalFrontEndAvx2(s, cosTable, sinTable, x, n, out);
            return;
        }
#else
        (void)wideVectors;
#endif
        normalFrontEndBase(s, cosTable, sinTable, x, n, out);
        return;
    }
    int64_t osc = s.oscIndex;
    double iI = s.iirI, iQ = s.iirQ;
    for (int32_t k = 0; k < n; ++k) {
        iI = x[k] * cosTable[osc] * 0.1 + iI * 0.9;
        iQ = x[k] * sinTable[osc] * 0.1 + iQ * 0.9;
        osc = nextOscIndex(osc);
        out.filtI[k] = iI;
        out.filtQ[k] = iQ;
    }
    if (n > 0) out.d[0] = discriminate(out.filtI[0], out.filtQ[0], s.filtI, s.filtQ);
    for (int32_t k = 1; k < n; ++k)
        out.d[k] = discriminate(out.filtI[k], out.filtQ[k], out.filtI[k - 1], out.filtQ[k - 1]);
}

void commitDiscriminatorRun(DemodState& s, bool cheapFilter, const DiscriminatorRun& run, int32_t taken) {
    if (taken <= 0) return;
    if (taken > run.length) taken = run.length;
    s.oscIndex = (s.oscIndex + taken) % kOscillatorSteps;
    const double lastPrevI = taken >= 2 ? run.filtI[taken - 2] : s.filtI;
    const double lastPrevQ = taken >= 2 ? run.filtQ[taken - 2] : s.filtQ;
    s.prevI = lastPrevI;
    s.prevQ = lastPrevQ;
    s.filtI = run.filtI[taken - 1];
    s.filtQ = run.filtQ[taken - 1];
    if (cheapFilter) {
        s.iirI = s.filtI;
        s.iirQ = s.filtQ;
    } else {
        std::memcpy(s.firI, run.historyI + taken, sizeof s.firI);
        std::memcpy(s.firQ, run.historyQ + taken, sizeof s.firQ);
    }
}

namespace {

const SSTVMode& modeOf(const ReceiverState& e, int32_t code) {
    return e.sstvModes[static_cast<size_t>(code >= 0 && code < kModeSlots ? code : kDefaultVISCode)];
}

// A header has been read: adopt its mode (Auto Mode), then wait out the rest of the header
// with the inserted zeros.
void headerRead(ReceiverState& e, int32_t r) {
    DemodState& s = e.demod;
    if (r > 255) r = 255;
    e.poster.postEvent(EngineEvent::HeaderRead, r);
    if (e.autoType.load(std::memory_order_relaxed)) {
        e.visCode.store(e.validateVISCode(r));
        e.poster.postKind(MessageKind::DoSetVISMenu);
    }
    // Negative for lines above 240 ms.
    s.waitSamples = static_cast<int64_t>(modeOf(e, e.visCode.load()).lineTime * -44.1 + 10584.0);
    s.silenceLeft = kHeaderSilence;
    s.decodeState.store(kDecodeHeaderRead);
}

// The end of a block while receiving: progress line, the new lines painted, lines counted.
void blockEnd(ReceiverState& e, const SSTVMode& mode, int32_t code) {
    DemodState& s = e.demod;
    const LineLayout& layout = lineLayout(mode.colorType);
    char title[256];
    const int64_t linesShown = layout.statusCountsRows ? s.lineCount * layout.rowsPerLine : s.lineCount;
    std::snprintf(title, sizeof title, "Line %ld   VIS: %ld %s  Samples: %ld", static_cast<long>(linesShown),
                  static_cast<long>(code), mode.name, static_cast<long>(s.sampCounter));
    e.poster.postTitle(title, EngineEvent::LineProgress, linesShown);
    const StoreProgress progress{s.storeEpoch, s.sampCounter};
    const int64_t phase = e.sstvOffset.load();
    const double skew = e.sstvSkew.load();
    // The redraw is requested once for the whole block, after it.
    if (e.fineStore)
        fineBlockEnd(e, mode, s.lineCount);
    else if (layout.blockEndRepaintsAll)
        paintLines(e.canvas, e.levelStore, mode, {e.oldSampCounter.load(), 0, mode.numLines, phase, skew}, &progress);
    else
        paintLines(e.canvas, e.levelStore, mode,
                   {s.sampCounter, static_cast<int32_t>(s.lineCount - 1), mode.numLines, phase, skew}, &progress);
    const double lines = s.sampCounter * 0.5 / mode.lineTime - 1;
    s.lineCount = lines > 0 && lines < 9.0e18 ? static_cast<int64_t>(lines) : 0;
}

// One level from the frequencies summed since the last one.
inline uint8_t levelOf(float freqSum, int64_t freqCount) {
    const float mean = freqSum / static_cast<float>(freqCount);
    const double level = (static_cast<double>(mean) - 1500) / 3.125;
    if (!(level > 0)) return 0; // also the (never seen) empty sum
    if (level >= 255) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(level));
}

// The end of a picture: the store full, or enough lines, counted as the status line counts
// them and then in picture rows (doubled for the types that carry a pair per line).
inline void endTests(ReceiverState& e, int64_t sampCounter, int64_t lineCount) {
    const SSTVMode& mode = modeOf(e, e.visCode.load(std::memory_order_relaxed));
    const LineLayout& layout = lineLayout(mode.colorType);
    const int64_t lines = layout.statusCountsRows ? lineCount * layout.rowsPerLine : lineCount;
    if (sampCounter > kLevelStoreSize - 1) e.demod.decodeState.store(kDecodePictureComplete);
    if (lines > mode.numLines + 3) e.demod.decodeState.store(kDecodePictureComplete);
    if (lineCount * layout.rowsPerLine > mode.numLines + 3) e.demod.decodeState.store(kDecodePictureComplete);
}

// The values a receiving step changes, kept in registers across the steps of a run.
struct StepRegisters {
    double discSmooth, smoothAlpha, smoothBeta, decimPhase;
    float freqSum, currentFreq;
    int64_t freqCount, waitSamples, sampCounter;
};

inline StepRegisters loadRegisters(const DemodState& s) {
    return {s.discSmooth, s.smoothAlpha, s.smoothBeta, s.decimPhase, s.freqSum, s.currentFreq,
            s.freqCount, s.waitSamples, s.sampCounter};
}

inline void storeRegisters(const StepRegisters& h, DemodState& s) {
    s.discSmooth = h.discSmooth;
    s.smoothAlpha = h.smoothAlpha;
    s.smoothBeta = h.smoothBeta;
    s.decimPhase = h.decimPhase;
    s.freqSum = h.freqSum;
    s.currentFreq = h.currentFreq;
    s.freqCount = h.freqCount;
    s.waitSamples = h.waitSamples;
    s.sampCounter = h.sampCounter;
}

// State 23: after the start delay, one level every 22.05 steps. The estimate of the step
// that emits a level is not added to any sum.
template <typename Values>
inline bool levelStep(ReceiverState& e, Values& v) {
    v.smoothAlpha = 0.1;
    v.smoothBeta = 0.9;
    if (v.waitSamples < 0) {
        ++v.waitSamples;
        return false;
    }
    v.decimPhase = v.decimPhase + 1;
    if (v.decimPhase >= kSamplesPerLevel) {
        v.decimPhase = v.decimPhase - kSamplesPerLevel;
        const uint8_t level = levelOf(v.freqSum, v.freqCount);
        if (v.sampCounter >= 0 && v.sampCounter < kLevelStoreSize) e.levelStore[v.sampCounter] = level;
        v.freqSum = 0;
        v.freqCount = 0;
        v.sampCounter = v.sampCounter + 1;
        e.oldSampCounter.store(static_cast<int32_t>(v.sampCounter), std::memory_order_relaxed);
    } else {
        v.freqSum = v.freqSum + v.currentFreq;
        v.freqCount = v.freqCount + 1;
    }
    return true;
}

// Steps `taken` to limit - 1 of a run in state 23, none of them taking the block's last
// sample, with the smoothing, the estimate and the decimation in registers. The end tests
// can change only where a level is stored (the line count changes at block ends), and the
// stretch ends there if the state has changed (also by Start or Stop). Returns the steps done.
int32_t receivingStretch(ReceiverState& e, StepRegisters& h, const double* d, int32_t taken, int32_t limit) {
    while (taken < limit) {
        h.discSmooth = h.smoothAlpha * d[taken] + h.smoothBeta * h.discSmooth;
        h.currentFreq = frequencyOf(h.discSmooth);
        ++taken;
        const int64_t before = h.sampCounter;
        if (!levelStep(e, h) || h.sampCounter == before) continue;
        endTests(e, h.sampCounter, e.demod.lineCount);
        if (e.demod.decodeState.load(std::memory_order_relaxed) != kDecodeReceiving) break;
    }
    return taken;
}

void receivingStep(ReceiverState& e, bool tookLastSample) {
    DemodState& s = e.demod;
    if (!levelStep(e, s)) return;
    if (tookLastSample) {
        const int32_t code = e.visCode.load(std::memory_order_relaxed);
        blockEnd(e, modeOf(e, code), code);
    }
    endTests(e, s.sampCounter, s.lineCount);
}

void stateStep(ReceiverState& e, int32_t state, bool tookLastSample) {
    DemodState& s = e.demod;
    switch (state) {
    case kDecodeReceiving: receivingStep(e, tookLastSample); break;
    case kDecodeIdle:
        s.decodeState.store(kDecodeWaitingForVIS);
        e.poster.postTitle("Waiting for VIS Start", EngineEvent::WaitingForHeader);
        s.sampCounter = 0;
        fineEndPicture(e);
        break;
    case kDecodeHeaderRead:
        if (s.waitSamples < 0)
            ++s.waitSamples;
        else
            s.decodeState.store(e.autoStart.load(std::memory_order_relaxed) ? kDecodePictureStart : kDecodeIdle);
        break;
    case kDecodePictureStart:
        e.poster.postTitle("Mode: SSTV Decode: Getting Picture", EngineEvent::PictureStarted);
        e.poster.postKind(MessageKind::setStartButtonToStop);
        s.sampCounter = 0;
        s.decimPhase = 0;
        s.lineCount = 0;
        e.sstvOffset.store(0);
        e.poster.postKind(MessageKind::ShowPhaseZero);
        ++s.storeEpoch;
        e.ClearSSTVScreen();
        s.decodeState.store(kDecodeReceiving);
        s.waitSamples = -static_cast<int64_t>(modeOf(e, e.visCode.load()).startDelay);
        fineBeginPicture(e, modeOf(e, e.visCode.load()).startDelay);
        break;
    case kDecodePictureComplete:
        if (e.fineStore) fineCompletePicture(e, modeOf(e, e.visCode.load()));
        if (e.autoSave.load(std::memory_order_relaxed)) {
            sstvLog("Auto Save SSTVFile");
            if (e.saveImage) e.saveImage();
        }
        e.poster.postTitle("Mode: SSTV Decode: Reception Done", EngineEvent::PictureComplete);
        sstvLog("Mode: SSTV Decode: Reception Done");
        if (e.fineStore) fineReportPicture(e);
        s.decodeState.store(kDecodeDone);
        break;
    case kDecodeDone: s.decodeState.store(kDecodeIdle); break;
    default: break;
    }
}


// Every step the straightforward way: one sample at a time to the header detector, one
// input at a time through the front end. The fast path must agree with it.
void demodulateStepByStep(ReceiverState& e, int32_t n, const int16_t* buf, bool cheapFilter, VisSearchRange range,
                          bool checkHeaders) {
    DemodState& s = e.demod;
    int32_t p = 0;
    while (p < n) {
        const int32_t state = s.decodeState.load(std::memory_order_relaxed);
        if (state == kDecodeWaitingForVIS) {
            s.smoothAlpha = 0.01;
            s.smoothBeta = 0.99;
            const int32_t r = visDetect(e.vis, buf[p], range, checkHeaders);
            if (e.fineFed) e.fine.feedReference(buf + p, 1);
            ++p;
            if (r != -1) headerRead(e, r);
            continue;
        }
        bool tookLastSample = false;
        int16_t x = 0;
        if (s.silenceLeft > 0) {
            --s.silenceLeft; // the same input sample is offered again at the next step
        } else {
            x = buf[p];
            tookLastSample = p == n - 1;
            ++p;
        }
        const double d = discriminatorStep(s, e.cosTable, e.sinTable, cheapFilter, x);
        s.discSmooth = s.smoothAlpha * d + s.smoothBeta * s.discSmooth;
        s.currentFreq = frequencyOf(s.discSmooth);
        stateStep(e, state, tookLastSample);
        if (e.fineFed) e.fine.feedReference(&x, 1);
    }
}

} // namespace

int32_t Receiver::SSTVDemod(int32_t n, const int16_t* buf) {
    if (n != kInputBlockSize || buf == nullptr) return kInputBlockSize;
    std::lock_guard<std::mutex> hold(demod.demodLock);
    DemodState& s = demod;
    const bool cheapFilter = ReceiverState::slowDevice.load();
    const bool tenTones = ReceiverState::isPad.load() || ReceiverState::tenToneHeaderSearch.load();
    const VisSearchRange range = visSearchRange(tenTones, cheapFilter);
    const bool checkHeaders = ReceiverState::checkHeaders.load();
    // The fine demodulator takes every input of a block or none; switched off, the picture
    // under way goes back to the plain store.
    fineFed = ReceiverState::fineDemodulator.load();
    if (!fineFed) fineStore = false;
    if (s.stepByStep) {
        demodulateStepByStep(*this, n, buf, cheapFilter, range, checkHeaders);
        poster.postKind(MessageKind::DoTheSetNeedsDisplay);
        return kInputBlockSize;
    }

    DiscriminatorRun run;
    int16_t x[kDiscriminatorRunLength];
    int32_t p = 0;
    while (p < n) {
        if (s.decodeState.load(std::memory_order_relaxed) == kDecodeWaitingForVIS) {
            // State 1: the raw samples go to the header detector; no frequency is estimated.
            // A piece at a time, so a Start pressed meanwhile is seen within 47 ms.
            s.smoothAlpha = 0.01;
            s.smoothBeta = 0.99;
            int32_t taken = 0;
            const int32_t r = visDetectRun(vis, buf + p, std::min(n - p, kHeaderPiece), range, &taken, checkHeaders);
            if (fineFed) fine.feed(buf + p, taken);
            p += taken;
            if (r != -1) headerRead(*this, r);
            continue;
        }
        // The inputs of the next steps: the inserted zeros first, then the block's samples.
        const int16_t* input = buf + p;
        int32_t length = std::min(kDiscriminatorRunLength, n - p);
        if (s.silenceLeft > 0) {
            const int32_t zeros = std::min(s.silenceLeft, kDiscriminatorRunLength);
            length = std::min(kDiscriminatorRunLength, zeros + (n - p));
            std::memset(x, 0, sizeof(int16_t) * static_cast<size_t>(zeros));
            std::memcpy(x + zeros, buf + p, sizeof(int16_t) * static_cast<size_t>(length - zeros));
            input = x;
        }
        discriminatorRun(s, cosTable, sinTable, cheapFilter, input, length, run);
        // The run's first `zeros` steps take inserted zeros (p is held back meanwhile); the
        // others take the block's samples, the block's last one at step lastStep.
        const int32_t zeros = std::min(s.silenceLeft, length);
        const int32_t lastStep = zeros + (n - 1 - p);
        StepRegisters h = loadRegisters(s);
        int32_t taken = 0, fedInRun = 0;
        while (taken < length) {
            const int32_t state = s.decodeState.load(std::memory_order_relaxed);
            if (state == kDecodeWaitingForVIS) break;
            if (state == kDecodeReceiving && taken != lastStep) {
                taken = receivingStretch(*this, h, run.d, taken, lastStep > taken && lastStep < length ? lastStep : length);
                continue;
            }
            h.discSmooth = h.smoothAlpha * run.d[taken] + h.smoothBeta * h.discSmooth;
            h.currentFreq = frequencyOf(h.discSmooth);
            storeRegisters(h, s);
            // The fine demodulator has had every input before this step, as step by step.
            if (fineFed) fine.feed(input + fedInRun, taken - fedInRun);
            fedInRun = taken;
            stateStep(*this, state, taken == lastStep);
            ++taken;
            h = loadRegisters(s);
        }
        storeRegisters(h, s);
        if (fineFed) fine.feed(input + fedInRun, taken - fedInRun);
        const int32_t zerosTaken = std::min(taken, zeros);
        s.silenceLeft -= zerosTaken;
        p += taken - zerosTaken;
        commitDiscriminatorRun(s, cheapFilter, run, taken);
    }
    poster.postKind(MessageKind::DoTheSetNeedsDisplay);
    return kInputBlockSize;
}

void Receiver::InitTables() {
    for (int i = 0; i < kOscillatorSteps; ++i) {
        const double angle = 2 * i * 3.1415927 / 28;
        sinTable[i] = std::sin(angle);
        cosTable[i] = std::cos(angle);
    }
}

int32_t Receiver::sstvSpeedTest() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) SSTVDemod(kInputBlockSize, kSilentBlock);
    const int64_t elapsedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    const int64_t perCallNs = static_cast<int64_t>(elapsedNs * 0.25);
    return static_cast<int32_t>(perCallNs * 1e-6);
}

void ReceiverState::ClearSSTVScreen() { corvilux::ClearSSTVScreen(canvas); }

bool Receiver::repaintStoredPicture() {
    ReceiverState& e = *this;
    const int32_t code = e.visCode.load();
    const SSTVMode& mode = modeOf(e, code);
    if (e.fineStore) return fineRepaint(e, mode);
    return paintLines(e.canvas, e.levelStore, mode,
                      {e.oldSampCounter.load(), 0, mode.numLines, e.sstvOffset.load(), e.sstvSkew.load()});
}

} // namespace corvilux

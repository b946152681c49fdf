// The demodulator: a quadrature frequency discriminator against a 1575 Hz oscillator, the
// receive state machine, and the decimation of frequency estimates into stored levels
// (one per 0.5 ms, 0 for 1500 Hz to 255 for 2300 Hz).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/Log.h"
#include "common/ProcessorFeatures.h"
#include "modes/LineLayout.h"
#include "receiver/Alignment.h"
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
// Where in a picture the FSK ID reader starts listening: 3 s before its end as the mode table
// has it (a sender of the published Robot 36 layout ends 2.4 s sooner).
constexpr double kFskIdListenBeforeEndMs = 3000;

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

// Auto Save of a picture that waited for its FSK ID, before anything of the next one
// changes the canvas or the mode.
void releaseHeldSave(ReceiverState& e) {
    if (!e.saveHeld.exchange(false, std::memory_order_acq_rel)) return;
    sstvLog("Auto Save SSTVFile");
    if (e.saveImage) e.saveImage();
}

// The FSK ID reader's part of a block: the samples to it while it listens, the callsign
// it reads reported (after the picture's "Reception Done"), and a save held for it done
// once no ID is being heard any more (read, broken off, or never more than its beginning).
void readStationId(ReceiverState& e, const int16_t* buf, int32_t n) {
    if (!e.readFskId.load(std::memory_order_relaxed)) e.fskId.disarm();
    // An ID follows the last line: the reader hears only the picture's last seconds (as the
    // mode's lines count them) and what comes after.
    bool listen = true;
    if (e.demod.decodeState.load(std::memory_order_relaxed) == kDecodeReceiving) {
        const SSTVMode& mode = modeOf(e, e.visCode.load(std::memory_order_relaxed));
        const double pictureMs = mode.numLines / lineLayout(mode.colorType).rowsPerLine * mode.lineTime;
        listen = pictureMs - static_cast<double>(e.demod.sampCounter) * 0.5 <= kFskIdListenBeforeEndMs;
    }
    if (listen && e.fskId.feed(buf, n)) {
        e.measured.setCallsign(e.fskId.callsign());
        sstvLog("FSK ID %s", e.fskId.callsign());
        e.announceId = true;
    }
    const int32_t state = e.demod.decodeState.load(std::memory_order_relaxed);
    const bool pictureOver = state != kDecodeReceiving && state != kDecodePictureComplete;
    if (e.announceId && pictureOver) {
        char title[64];
        std::snprintf(title, sizeof title, "FSK ID: %s", e.fskId.callsign());
        e.poster.postTitle(title, EngineEvent::CallsignRead);
        e.announceId = false;
    }
    if (!e.fskId.idUnderWay()) releaseHeldSave(e);
}

// Where the header's stop bit ended, in store positions of the line clock the header starts:
// the clock starts the wait and the start delay after the header was read, less the inserted
// zeros; the header was read the detector's delay (and readLateBy samples) after its start
// bit's end, which dataBits bit periods and the stop bit precede the header's end.
double headerEndOnLineClock(const SSTVMode& mode, int32_t dataBits, int64_t waitSamples, int64_t readLateBy) {
    const int64_t clockAfterRead = std::max<int64_t>(0, -waitSamples) + mode.startDelay + 3 - kHeaderSilence;
    const int64_t endAfterRead = (dataBits + 1) * kVisBitSamples - kVisReadAfterStartBit - readLateBy;
    return static_cast<double>(endAfterRead - clockAfterRead) / kSamplesPerLevel;
}

// A header has been read: adopt its mode (Auto Mode), then wait out the rest of the header
// with the inserted zeros. offsetHz: the header's tone offset, NaN when not measured;
// bySearch: the shifted search read it (and keeps the input before it).
void headerRead(ReceiverState& e, int32_t r, double offsetHz, bool bySearch) {
    DemodState& s = e.demod;
    releaseHeldSave(e);
    e.silenceStandsFor = bySearch ? e.headerSearch.seen - 1 : -1;
    e.replayHeaderless = false;
    if (r > 255) r = 255;
    e.measured.reset(true);
    if (!std::isnan(offsetHz)) e.measured.setOffsetHz(offsetHz);
    e.poster.postEvent(EngineEvent::HeaderRead, r);
    if (e.autoType.load(std::memory_order_relaxed)) {
        e.visCode.store(e.validateVISCode(r));
        e.poster.postKind(MessageKind::DoSetVISMenu);
    }
    // Negative for lines above 240 ms.
    s.waitSamples = static_cast<int64_t>(modeOf(e, e.visCode.load()).lineTime * -44.1 + 10584.0);
    // A header the shifted search read sooner or later than one on its nominal tones can be
    // gets as many fewer or more inserted samples: the picture's line clock then starts where
    // it would for such a header. Within that range nothing changes.
    constexpr int64_t kMostLate = 4000;
    const int64_t readAt = bySearch ? std::clamp(e.headerSearch.lastReadLateBy, -kMostLate, kMostLate) : 0;
    const int64_t late = readAt < 0 ? readAt : readAt > kVisHop - 1 ? readAt - (kVisHop - 1) : 0;
    s.silenceLeft = kHeaderSilence + static_cast<int32_t>(late);
    e.headerEndLevels = headerEndOnLineClock(modeOf(e, e.visCode.load()), r > 127 ? 16 : 8, s.waitSamples,
                                             bySearch ? readAt - late : kVisHop / 2);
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
    const bool repaintAll = alignBlockEnd(e, mode);
    if (s.decodeState.load(std::memory_order_relaxed) != kDecodeReceiving) return; // abandoned
    const StoreProgress progress{s.storeEpoch, s.sampCounter};
    const int64_t phase = paintPhase(e);
    const double skew = paintSkew(e);
    // The redraw is requested once for the whole block, after it.
    if (e.fineStore)
        fineBlockEnd(e, mode, s.lineCount, repaintAll);
    else if (layout.blockEndRepaintsAll)
        paintLines(e.canvas, e.levelStore, mode, {e.oldSampCounter.load(), 0, mode.numLines, phase, skew}, &progress);
    else
        paintLines(e.canvas, e.levelStore, mode,
                   {s.sampCounter, repaintAll ? 0 : static_cast<int32_t>(s.lineCount - 1), mode.numLines, phase, skew,
                    scanAfterSync(e)},
                   &progress);
    const double lines = s.sampCounter * 0.5 / mode.lineTime - 1;
    s.lineCount = lines > 0 && lines < 9.0e18 ? static_cast<int64_t>(lines) : 0;
}

// One level from the frequencies summed since the last one.
// offsetHz is the picture's tone offset: with 0 the level is exactly the plain one.
inline float meanOf(float freqSum, int64_t freqCount) { return freqSum / static_cast<float>(freqCount); }
inline uint8_t levelOf(float mean, double offsetHz) {
    const double level = (static_cast<double>(mean) - offsetHz - 1500) / 3.125;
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

// Offsets below a third of a level step are left alone: a tuned picture stays as it was.
constexpr double kSmallestCorrectedOffset = 1.0;

// The offset a new picture's levels are corrected by.
double levelCorrection(const ReceiverState& e) {
    if (!e.correctOffset.load(std::memory_order_relaxed)) return 0.0;
    const double offset = e.measured.offsetOrZero();
    return std::abs(offset) < kSmallestCorrectedOffset ? 0.0 : offset;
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
        const float mean = meanOf(v.freqSum, v.freqCount);
        if (v.sampCounter >= 0 && v.sampCounter < kLevelStoreSize) {
            // A picture in the fine store is painted from it: its plain levels are not kept.
            if (!e.fineStore) e.levelStore[v.sampCounter] = levelOf(mean, e.demod.levelOffsetHz);
            e.sync.freqs[v.sampCounter] = mean; // the sync tracker looks for syncs in these
        }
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
    const FrequencyLimits limits = frequencyLimits(e.demod);
    while (taken < limit) {
        h.discSmooth = h.smoothAlpha * d[taken] + h.smoothBeta * h.discSmooth;
        h.currentFreq = frequencyOf(h.discSmooth, limits.low, limits.high);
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

// The end of a picture (state 24): Auto Save, when on and `save`, then done.
void pictureComplete(ReceiverState& e, bool save) {
    const SSTVMode& mode = modeOf(e, e.visCode.load());
    alignPictureEnd(e, mode);
    if (e.fineStore) fineCompletePicture(e, mode);
    // A picture that ended with its syncs: the rows after its last line, painted while the
    // picture was under way, hold what followed it.
    if (e.pictureLines >= 0) clearRows(e.canvas, lastRowToPaint(e, mode) + 1, mode.numLines);
    // An FSK ID may follow: the reader listens a little longer, and when one is being
    // heard, the save waits for it (a picture without one is saved at once, as ever).
    e.fskId.pictureEnded();
    if (save && e.autoSave.load(std::memory_order_relaxed)) {
        if (e.fskId.idUnderWay()) {
            e.saveHeld.store(true, std::memory_order_release);
        } else {
            sstvLog("Auto Save SSTVFile");
            if (e.saveImage) e.saveImage();
        }
    }
    e.poster.postTitle("Mode: SSTV Decode: Reception Done", EngineEvent::PictureComplete);
    sstvLog("Mode: SSTV Decode: Reception Done");
    postMeasurements(e);
    if (e.fineStore) fineReportPicture(e);
    e.demod.decodeState.store(kDecodeDone);
}

// A picture cut short by the next header is saved when it has at least this share of its lines.
constexpr int64_t kShareOfLinesSaved = 4;

// A header read on the input while a picture is under way: the picture ends with the lines it
// has (painted to the last level stored, saved when it has enough of them), and the header
// starts the next as a header read while waiting does. Called between steps.
void headerWhileReceiving(ReceiverState& e, int32_t code, double offsetHz) {
    DemodState& s = e.demod;
    const int32_t state = s.decodeState.load(std::memory_order_relaxed);
    if (state == kDecodeReceiving) {
        const int32_t current = e.visCode.load(std::memory_order_relaxed);
        const SSTVMode& mode = modeOf(e, current);
        blockEnd(e, mode, current);
        // The block end may have abandoned the picture (it showed no syncs): nothing to complete.
        const bool stillReceiving = s.decodeState.load(std::memory_order_relaxed) == kDecodeReceiving;
        if (stillReceiving && syncsGoOnThroughHeader(e)) {
            sstvLog("VIS code %d refused: the picture's line syncs go on through it", code);
            return;
        }
        sstvLog("VIS code %d read while receiving", code);
        if (stillReceiving) {
            const int64_t rows =
                static_cast<int64_t>(s.sampCounter * 0.5 / mode.lineTime) * lineLayout(mode.colorType).rowsPerLine;
            pictureComplete(e, rows * kShareOfLinesSaved >= mode.numLines);
        }
    } else {
        sstvLog("VIS code %d read while receiving", code);
        if (state == kDecodePictureComplete) pictureComplete(e, true);
    }
    headerRead(e, code, offsetHz, true);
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
        if (e.replayHeaderless) { // what is left of a picture started from its syncs is not replayed later
            s.silenceLeft = 0;
            e.replayHeaderless = false;
        }
        break;
    case kDecodeHeaderRead:
        if (s.waitSamples < 0)
            ++s.waitSamples;
        else if (e.autoStart.load(std::memory_order_relaxed)) {
            e.pictureFromHeader = true;
            s.decodeState.store(kDecodePictureStart);
        } else
            s.decodeState.store(kDecodeIdle);
        break;
    case kDecodePictureStart:
        releaseHeldSave(e);
        if (e.readFskId.load(std::memory_order_relaxed)) {
            e.fskId.arm(e.measured.offsetOrZero());
            e.measured.setCallsign("");
            e.announceId = false;
        }
        e.poster.postTitle("Mode: SSTV Decode: Getting Picture", EngineEvent::PictureStarted);
        e.poster.postKind(MessageKind::setStartButtonToStop);
        s.sampCounter = 0;
        s.decimPhase = 0;
        s.lineCount = 0;
        s.levelOffsetHz = levelCorrection(e);
        e.sstvOffset.store(0);
        e.poster.postKind(MessageKind::ShowPhaseZero);
        ++s.storeEpoch;
        e.ClearSSTVScreen();
        s.decodeState.store(kDecodeReceiving);
        s.waitSamples = -static_cast<int64_t>(modeOf(e, e.visCode.load()).startDelay);
        fineBeginPicture(e, modeOf(e, e.visCode.load()));
        alignPictureStart(e, modeOf(e, e.visCode.load()), e.pictureFromHeader);
        e.pictureFromHeader = false;
        break;
    case kDecodePictureComplete: pictureComplete(e, true); break;
    case kDecodeDone: s.decodeState.store(kDecodeIdle); break;
    default: break;
    }
}


// The inserted samples of the next `count` steps, silenceLeft being what it is: the input that
// preceded the header's reading where the shifted search still keeps it, otherwise zeros.
// The picture's first lines, which begin before the header has been read, are then its own.
void insertedSamples(const ReceiverState& e, int16_t* x, int32_t count) {
    const int64_t firstStandsFor = e.silenceStandsFor - (e.demod.silenceLeft - 1);
    if (e.replayHeaderless) {
        e.headerless.replay(x, count, firstStandsFor);
        return;
    }
    const ShiftedVisSearch& search = e.headerSearch;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t t = firstStandsFor + k;
        const bool kept = e.silenceStandsFor >= 0 && t >= 0 && t >= search.seen - kVisRecent && t < search.seen;
        x[k] = kept ? search.recent[t % kVisRecent] : int16_t{0};
    }
}

// How the headers are searched for in a block: the switches as read for it.
struct HeaderSearchSetup {
    VisSearchRange range;
    bool checked;       // leader, parity and stop bit
    bool shifted;       // mistuned headers: the shifted search is the detector while waiting
    bool watch;         // the shifted search also runs while a picture is under way
};

constexpr double kNoOffset = std::numeric_limits<double>::quiet_NaN();

// While a picture is under way the header watch tries the offsets near the picture's own:
// the next picture from the same station comes at its offset, and another station is found
// once waiting again. Three offsets instead of nine keep the watch cheap.
double watchNear(const ReceiverState& e) { return e.measured.offsetOrZero(); }

// Every step the straightforward way: one sample at a time to the header detector, one
// input at a time through the front end. The fast path must agree with it.
void demodulateStepByStep(ReceiverState& e, int32_t n, const int16_t* buf, bool cheapFilter, const HeaderSearchSetup& h) {
    DemodState& s = e.demod;
    // One sample to the shifted search; its code or -1.
    auto search = [&](int32_t at, double* offsetHz) {
        int32_t taken = 0;
        return visSearchShifted(e.headerSearch, buf + at, 1, h.range, h.shifted, h.checked, &taken, offsetHz,
                                s.decodeState.load(std::memory_order_relaxed) == kDecodeWaitingForVIS ? kNoOffset : watchNear(e));
    };
    int32_t p = 0;
    while (p < n) {
        const int32_t state = s.decodeState.load(std::memory_order_relaxed);
        if (state == kDecodeWaitingForVIS) {
            s.smoothAlpha = 0.01;
            s.smoothBeta = 0.99;
            double offsetHz = kNoOffset;
            int32_t r = -1;
            if (h.shifted) {
                r = search(p, &offsetHz);
            } else {
                r = visDetect(e.vis, buf[p], h.range, h.checked);
                double ignored = 0;
                if (h.watch) search(p, &ignored); // kept going, its headers counting only during a picture
            }
            if (e.fineFed) e.fine.feedReference(buf + p, 1);
            ++p;
            if (r != -1) headerRead(e, r, offsetHz, h.shifted);
            continue;
        }
        bool tookLastSample = false;
        int16_t x = 0;
        int32_t took = -1;
        if (s.silenceLeft > 0) {
            insertedSamples(e, &x, 1);
            --s.silenceLeft; // the same input sample is offered again at the next step
        } else {
            x = buf[p];
            took = p;
            tookLastSample = p == n - 1;
            ++p;
        }
        const double d = discriminatorStep(s, e.cosTable, e.sinTable, cheapFilter, x);
        s.discSmooth = s.smoothAlpha * d + s.smoothBeta * s.discSmooth;
        const FrequencyLimits limits = frequencyLimits(s);
        s.currentFreq = frequencyOf(s.discSmooth, limits.low, limits.high);
        stateStep(e, state, tookLastSample);
        if (e.fineFed) e.fine.feedReference(&x, 1);
        if (h.watch && took >= 0) {
            double offsetHz = 0;
            const int32_t r = search(took, &offsetHz);
            // Once waiting again, only the shifted search's headers count (it is then the detector).
            if (r != -1 && (h.shifted || s.decodeState.load(std::memory_order_relaxed) != kDecodeWaitingForVIS))
                headerWhileReceiving(e, r, h.shifted ? offsetHz : kNoOffset);
        }
    }
}

} // namespace

int32_t Receiver::SSTVDemod(int32_t n, const int16_t* buf) {
    if (n != kInputBlockSize || buf == nullptr) return kInputBlockSize;
    std::lock_guard<std::mutex> hold(demod.demodLock);
    DemodState& s = demod;
    const bool cheapFilter = ReceiverState::slowDevice.load();
    const bool tenTones = ReceiverState::isPad.load() || ReceiverState::tenToneHeaderSearch.load();
    const HeaderSearchSetup h{visSearchRange(tenTones, cheapFilter), ReceiverState::checkHeaders.load(),
                              ReceiverState::correctOffset.load(), ReceiverState::headersWhileReceiving.load()};
    // The fine demodulator takes every input of a block or none. Switched off, it still takes
    // a picture under way in the fine store, which keeps no plain levels: begun there, it is
    // finished there, and the next picture is plain.
    const int32_t stateAtStart = s.decodeState.load(std::memory_order_relaxed);
    fineOn = ReceiverState::fineDemodulator.load();
    fineFed = fineOn || (fineStore && (stateAtStart == kDecodeReceiving || stateAtStart == kDecodePictureComplete));
    if (s.stepByStep) {
        demodulateStepByStep(*this, n, buf, cheapFilter, h);
        headerlessBlockEnd(*this, buf, n, stateAtStart);
        if (fskId.armed() || announceId || ReceiverState::saveHeld.load(std::memory_order_relaxed))
            readStationId(*this, buf, n);
        poster.postKind(MessageKind::DoTheSetNeedsDisplay);
        return kInputBlockSize;
    }

    // The shifted search has seen the block's samples before watchedTo; a header it read
    // there (at `pending.at`) waits for the demodulator to take that sample.
    int32_t watchedTo = 0;
    struct {
        int32_t code = -1;
        int32_t at = 0;
        double offsetHz = 0;
    } pending;
    auto watchTo = [&](int32_t to) {
        while (watchedTo < to && pending.code == -1) {
            int32_t taken = 0;
            double offsetHz = 0;
            const int32_t r = visSearchShifted(headerSearch, buf + watchedTo, to - watchedTo, h.range, h.shifted,
                                               h.checked, &taken, &offsetHz, watchNear(*this));
            watchedTo += taken;
            if (r != -1) pending = {r, watchedTo - 1, h.shifted ? offsetHz : kNoOffset};
        }
    };

    DiscriminatorRun run;
    int16_t x[kDiscriminatorRunLength];
    int32_t p = 0;
    while (p < n) {
        if (s.decodeState.load(std::memory_order_relaxed) == kDecodeWaitingForVIS) {
            // State 1: the raw samples go to the header detector; no frequency is estimated.
            // A piece at a time, so a Start pressed meanwhile is seen within 47 ms.
            s.smoothAlpha = 0.01;
            s.smoothBeta = 0.99;
            if (h.shifted) {
                // The shifted search is this state's detector: a header it has already read
                // ahead is read now, and what it has seen is not offered again.
                if (pending.code != -1) {
                    const int32_t code = pending.code;
                    // What the watch has seen goes to the fine demodulator as step by step.
                    if (fineFed && pending.at + 1 > p) fine.feed(buf + p, pending.at + 1 - p);
                    p = pending.at + 1;
                    pending.code = -1;
                    headerRead(*this, code, pending.offsetHz, true);
                    continue;
                }
                if (fineFed && watchedTo > p) fine.feed(buf + p, std::min(watchedTo, n) - p);
                p = std::max(p, watchedTo);
                if (p >= n) break;
                int32_t taken = 0;
                double offsetHz = 0;
                const int32_t r = visSearchShifted(headerSearch, buf + p, std::min(n - p, kHeaderPiece), h.range, true,
                                                   h.checked, &taken, &offsetHz);
                if (fineFed) fine.feed(buf + p, taken);
                p += taken;
                watchedTo = p;
                if (r != -1) headerRead(*this, r, offsetHz, true);
                continue;
            }
            pending.code = -1; // the watch's headers count only while a picture is under way
            int32_t taken = 0;
            const int32_t r = visDetectRun(vis, buf + p, std::min(n - p, kHeaderPiece), h.range, &taken, h.checked);
            if (fineFed) fine.feed(buf + p, taken);
            p += taken;
            while (h.watch && watchedTo < p) {
                watchTo(p);
                pending.code = -1;
            }
            if (r != -1) headerRead(*this, r, kNoOffset, false);
            continue;
        }
        // The inputs of the next steps: the inserted zeros first, then the block's samples.
        const int16_t* input = buf + p;
        int32_t length = std::min(kDiscriminatorRunLength, n - p);
        if (s.silenceLeft > 0) {
            const int32_t zeros = std::min(s.silenceLeft, kDiscriminatorRunLength);
            length = std::min(kDiscriminatorRunLength, zeros + (n - p));
            insertedSamples(*this, x, zeros);
            std::memcpy(x + zeros, buf + p, sizeof(int16_t) * static_cast<size_t>(length - zeros));
            input = x;
        }
        discriminatorRun(s, cosTable, sinTable, cheapFilter, input, length, run);
        // The run's first `zeros` steps take inserted zeros (p is held back meanwhile); the
        // others take the block's samples, the block's last one at step lastStep.
        const int32_t zeros = std::min(s.silenceLeft, length);
        const int32_t lastStep = zeros + (n - 1 - p);
        // The run ends with the sample at which the watch reads a header.
        int32_t limit = length;
        if (h.watch) {
            watchTo(p + (length - zeros));
            if (pending.code != -1) limit = std::min(length, zeros + (pending.at + 1 - p));
        }
        StepRegisters regs = loadRegisters(s);
        int32_t taken = 0, fedInRun = 0;
        while (taken < limit) {
            const int32_t state = s.decodeState.load(std::memory_order_relaxed);
            if (state == kDecodeWaitingForVIS) break;
            if (state == kDecodeReceiving && taken != lastStep) {
                taken = receivingStretch(*this, regs, run.d, taken, lastStep > taken && lastStep < limit ? lastStep : limit);
                continue;
            }
            regs.discSmooth = regs.smoothAlpha * run.d[taken] + regs.smoothBeta * regs.discSmooth;
            const FrequencyLimits limits = frequencyLimits(s);
            regs.currentFreq = frequencyOf(regs.discSmooth, limits.low, limits.high);
            storeRegisters(regs, s);
            // The fine demodulator has had every input before this step, as step by step.
            if (fineFed) fine.feed(input + fedInRun, taken - fedInRun);
            fedInRun = taken;
            stateStep(*this, state, taken == lastStep);
            ++taken;
            regs = loadRegisters(s);
        }
        storeRegisters(regs, s);
        if (fineFed) fine.feed(input + fedInRun, taken - fedInRun);
        const int32_t zerosTaken = std::min(taken, zeros);
        s.silenceLeft -= zerosTaken;
        p += taken - zerosTaken;
        commitDiscriminatorRun(s, cheapFilter, run, taken);
        if (pending.code != -1 && p == pending.at + 1 &&
            s.decodeState.load(std::memory_order_relaxed) != kDecodeWaitingForVIS) {
            const int32_t code = pending.code;
            pending.code = -1;
            headerWhileReceiving(*this, code, pending.offsetHz);
        }
    }
    headerlessBlockEnd(*this, buf, n, stateAtStart);
    if (fskId.armed() || announceId || ReceiverState::saveHeld.load(std::memory_order_relaxed))
        readStationId(*this, buf, n);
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

void Receiver::releaseHeldSave() {
    std::lock_guard<std::mutex> hold(demod.demodLock);
    corvilux::releaseHeldSave(*this);
}

void ReceiverState::ClearSSTVScreen() { corvilux::ClearSSTVScreen(canvas); }

bool Receiver::repaintStoredPicture() {
    ReceiverState& e = *this;
    const int32_t code = e.visCode.load();
    const SSTVMode& mode = modeOf(e, code);
    if (e.fineStore) return fineRepaint(e, mode);
    return paintLines(e.canvas, e.levelStore, mode,
                      {e.oldSampCounter.load(), 0, lastRowToPaint(e, mode), paintPhase(e), paintSkew(e), scanAfterSync(e)});
}

double Receiver::paintedSkew() const { return paintSkew(*this); }
int64_t Receiver::paintedPhase() const { return paintPhase(*this); }
double Receiver::paintedFinePhase() const { return paintFinePhase(*this); }

} // namespace corvilux

// The demodulator: a quadrature frequency discriminator against a 1575 Hz oscillator, the
// receive state machine, and the decimation of frequency estimates into stored levels
// (one per 0.5 ms, 0 for 1500 Hz to 255 for 2300 Hz).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/Log.h"
#include "engine/SSTVEngine.h"
#include "receiver/LinePainter.h"

namespace corvilux {
namespace {

constexpr int32_t kOscillatorSteps = 28; // 44100 / 28 = 1575 Hz
constexpr int32_t kHeaderSilence = 95000; // zero samples inserted after a header, 2.15 s
constexpr double kSamplesPerLevel = 22.05; // 44100 / 2000 levels per second
constexpr int16_t kSilentBlock[kInputBlockSize] = {};

using Floats4 = float __attribute__((vector_size(16)));
using Doubles2 = double __attribute__((vector_size(16)));

inline Floats4 load4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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

void discriminatorRun(const DemodState& s, const double* cosTable, const double* sinTable, bool cheapFilter,
                      const int16_t* x, int32_t n, DiscriminatorRun& out) {
    if (n > kDiscriminatorRunLength) n = kDiscriminatorRunLength;
    out.length = n;
    int64_t osc = s.oscIndex;
    if (cheapFilter) {
        double iI = s.iirI, iQ = s.iirQ;
        for (int32_t k = 0; k < n; ++k) {
            iI = x[k] * cosTable[osc] * 0.1 + iI * 0.9;
            iQ = x[k] * sinTable[osc] * 0.1 + iQ * 0.9;
            osc = nextOscIndex(osc);
            out.filtI[k] = iI;
            out.filtQ[k] = iQ;
        }
    } else {
        std::memcpy(out.historyI, s.firI, sizeof s.firI);
        std::memcpy(out.historyQ, s.firQ, sizeof s.firQ);
        for (int32_t k = 0; k < n; ++k) {
            out.historyI[15 + k] = static_cast<float>(x[k] * cosTable[osc]);
            out.historyQ[15 + k] = static_cast<float>(x[k] * sinTable[osc]);
            osc = nextOscIndex(osc);
        }
        // Four outputs side by side; each lane sums its 15 products oldest first, as one at a time.
        int32_t k = 0;
        for (; k + 4 <= n; k += 4) {
            Floats4 sumI{0.0f, 0.0f, 0.0f, 0.0f}, sumQ{0.0f, 0.0f, 0.0f, 0.0f};
            for (int t = 0; t < 15; ++t) {
                const float c = firCoeffs[t];
                const Floats4 cc{c, c, c, c};
                sumI = sumI + cc * load4(out.historyI + k + 1 + t);
                sumQ = sumQ + cc * load4(out.historyQ + k + 1 + t);
            }
            for (int lane = 0; lane < 4; ++lane) {
                out.filtI[k + lane] = sumI[lane];
                out.filtQ[k + lane] = sumQ[lane];
            }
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
    }
    if (n > 0) out.d[0] = discriminate(out.filtI[0], out.filtQ[0], s.filtI, s.filtQ);
    int32_t k = 1;
    for (; k + 2 <= n; k += 2) {
        Doubles2 fI, fQ, pI, pQ;
        std::memcpy(&fI, out.filtI + k, sizeof fI);
        std::memcpy(&fQ, out.filtQ + k, sizeof fQ);
        std::memcpy(&pI, out.filtI + k - 1, sizeof pI);
        std::memcpy(&pQ, out.filtQ + k - 1, sizeof pQ);
        const Doubles2 m = fI * fI + fQ * fQ;
        const Doubles2 ratio = (fI * pQ - fQ * pI) / m;
        for (int lane = 0; lane < 2; ++lane) out.d[k + lane] = m[lane] == 0 ? pQ[lane] : ratio[lane];
    }
    for (; k < n; ++k) out.d[k] = discriminate(out.filtI[k], out.filtQ[k], out.filtI[k - 1], out.filtQ[k - 1]);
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

const SSTVMode& modeOf(const SSTVEngine& e, int32_t code) {
    return e.sstvModes[static_cast<size_t>(code >= 0 && code < kModeSlots ? code : kDefaultVISCode)];
}

// State 1: the raw sample goes to the header detector; no frequency is estimated.
void headerStep(SSTVEngine& e, int16_t sample, VisSearchRange range) {
    DemodState& s = e.demod;
    s.smoothAlpha = 0.01;
    s.smoothBeta = 0.99;
    int32_t r = visDetect(e.vis, sample, range);
    if (r == -1) return;
    if (r > 255) r = 255;
    if (e.autoType.load(std::memory_order_relaxed)) {
        e.visCode.store(e.validateVISCode(r));
        e.poster.postKind(MessageKind::DoSetVISMenu);
    }
    // The rest of the header, less the filters' settling: negative above 240 ms lines.
    s.waitSamples = static_cast<int64_t>(modeOf(e, e.visCode.load()).lineTime * -44.1 + 10584.0);
    s.silenceLeft = kHeaderSilence;
    s.decodeState.store(kDecodeHeaderRead);
}

// The end of a block while receiving: progress line, the new lines painted, lines counted.
void blockEnd(SSTVEngine& e, const SSTVMode& mode, int32_t code) {
    DemodState& s = e.demod;
    char title[256];
    const int64_t linesShown = mode.colorType == 5 ? s.lineCount * 2 : s.lineCount;
    std::snprintf(title, sizeof title, "Line %ld   VIS: %ld %s  Samples: %ld", static_cast<long>(linesShown),
                  static_cast<long>(code), mode.name, static_cast<long>(s.sampCounter));
    e.poster.postTitle(title);
    const StoreProgress progress{s.storeEpoch, s.sampCounter};
    const int64_t phase = e.sstvOffset.load();
    const double skew = e.sstvSkew.load();
    // The redraw is requested once for the whole block, after it.
    if (mode.colorType == 5)
        paintLines(e.canvas, e.levelStore, e.sstvModes, e.oldSampCounter.load(), mode.pixelsPerLine, 0, 5, phase,
                   mode.numLines, code, mode.lineTime, skew, &progress);
    else
        paintLines(e.canvas, e.levelStore, e.sstvModes, s.sampCounter, mode.pixelsPerLine,
                   static_cast<int32_t>(s.lineCount - 1), static_cast<uint32_t>(mode.colorType), phase, mode.numLines,
                   code, mode.lineTime, skew, &progress);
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

// State 23: after the start delay, one level every 22.05 steps.
void receivingStep(SSTVEngine& e, bool tookLastSample) {
    DemodState& s = e.demod;
    s.smoothAlpha = 0.1;
    s.smoothBeta = 0.9;
    if (s.waitSamples < 0) {
        ++s.waitSamples;
        return;
    }
    s.decimPhase = s.decimPhase + 1;
    if (s.decimPhase >= kSamplesPerLevel) {
        s.decimPhase = s.decimPhase - kSamplesPerLevel;
        const uint8_t level = levelOf(s.freqSum, s.freqCount);
        if (s.sampCounter >= 0 && s.sampCounter < kLevelStoreSize) e.levelStore[s.sampCounter] = level;
        s.freqSum = 0;
        s.freqCount = 0;
        s.sampCounter = s.sampCounter + 1;
        e.oldSampCounter.store(static_cast<int32_t>(s.sampCounter), std::memory_order_relaxed);
    } else {
        s.freqSum = s.freqSum + s.currentFreq;
        s.freqCount = s.freqCount + 1;
    }
    const int32_t code = e.visCode.load(std::memory_order_relaxed);
    const SSTVMode& mode = modeOf(e, code);
    if (tookLastSample) blockEnd(e, mode, code);
    const int64_t lines = mode.colorType == 5 ? s.lineCount * 2 : s.lineCount;
    if (s.sampCounter > kLevelStoreSize - 1) s.decodeState.store(kDecodePictureComplete);
    if (lines > mode.numLines + 3) s.decodeState.store(kDecodePictureComplete);
    if (mode.colorType == 8 && s.lineCount * 2 > mode.numLines + 3) s.decodeState.store(kDecodePictureComplete);
}

void stateStep(SSTVEngine& e, int32_t state, bool tookLastSample) {
    DemodState& s = e.demod;
    switch (state) {
    case kDecodeReceiving: receivingStep(e, tookLastSample); break;
    case kDecodeIdle:
        s.decodeState.store(kDecodeWaitingForVIS);
        e.poster.postTitle("Waiting for VIS Start");
        s.sampCounter = 0;
        break;
    case kDecodeHeaderRead:
        if (s.waitSamples < 0)
            ++s.waitSamples;
        else
            s.decodeState.store(e.autoStart.load(std::memory_order_relaxed) ? kDecodePictureStart : kDecodeIdle);
        break;
    case kDecodePictureStart:
        e.poster.postTitle("Mode: SSTV Decode: Getting Picture");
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
        break;
    case kDecodePictureComplete:
        if (e.autoSave.load(std::memory_order_relaxed)) {
            sstvLog("Auto Save SSTVFile");
            if (e.saveImage) e.saveImage();
        }
        e.poster.postTitle("Mode: SSTV Decode: Reception Done");
        sstvLog("Mode: SSTV Decode: Reception Done");
        s.decodeState.store(kDecodeDone);
        break;
    case kDecodeDone: s.decodeState.store(kDecodeIdle); break;
    default: break;
    }
}

} // namespace

int32_t SSTVEngine::SSTVDemod(int32_t n, const int16_t* buf) {
    if (n != kInputBlockSize || buf == nullptr) return kInputBlockSize;
    std::lock_guard<std::mutex> hold(demod.demodLock);
    DemodState& s = demod;
    const bool cheapFilter = slowDevice.load();
    const VisSearchRange range = visSearchRange(isPad.load(), cheapFilter);
    DiscriminatorRun run;
    int16_t x[kDiscriminatorRunLength];

    int32_t p = 0;
    while (p < n) {
        if (s.decodeState.load(std::memory_order_relaxed) == kDecodeWaitingForVIS) {
            headerStep(*this, buf[p], range);
            ++p;
            continue;
        }
        // The inputs of the next steps: the inserted zeros first, then the block's samples.
        int32_t length = 0;
        for (int32_t zeros = s.silenceLeft, q = p; length < kDiscriminatorRunLength && (zeros > 0 || q < n);
             ++length) {
            if (zeros > 0) {
                x[length] = 0;
                --zeros;
            } else {
                x[length] = buf[q++];
            }
        }
        discriminatorRun(s, cosTable, sinTable, cheapFilter, x, length, run);
        int32_t taken = 0;
        while (taken < length) {
            const int32_t state = s.decodeState.load(std::memory_order_relaxed);
            if (state == kDecodeWaitingForVIS) break;
            bool tookLastSample = false;
            if (s.silenceLeft > 0) {
                --s.silenceLeft; // the same input sample is offered again at the next step
            } else {
                tookLastSample = p == n - 1;
                ++p;
            }
            s.discSmooth = s.smoothAlpha * run.d[taken] + s.smoothBeta * s.discSmooth;
            ++taken;
            // 7000 turns the phase step per sample into Hz (about 44100 / 2 pi).
            float f = static_cast<float>(s.discSmooth * 7000 + 1575);
            if (f > 2300.0f) f = 2300.0f;
            if (f < 500.0f) f = 500.0f;
            s.currentFreq = f;
            stateStep(*this, state, tookLastSample);
        }
        commitDiscriminatorRun(s, cheapFilter, run, taken);
    }
    poster.postKind(MessageKind::DoTheSetNeedsDisplay);
    return kInputBlockSize;
}

void SSTVEngine::InitTables() {
    for (int i = 0; i < kOscillatorSteps; ++i) {
        const double angle = 2 * i * 3.1415927 / 28;
        sinTable[i] = std::sin(angle);
        cosTable[i] = std::cos(angle);
    }
}

int32_t SSTVEngine::sstvSpeedTest() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) SSTVDemod(kInputBlockSize, kSilentBlock);
    const int64_t elapsedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    const int64_t perCallNs = static_cast<int64_t>(elapsedNs * 0.25);
    return static_cast<int32_t>(perCallNs * 1e-6);
}

void SSTVEngine::ClearSSTVScreen() { corvilux::ClearSSTVScreen(canvas); }

bool SSTVEngine::repaintStoredPicture() {
    const int32_t code = visCode.load();
    const SSTVMode& mode = modeOf(*this, code);
    return paintLines(canvas, levelStore, sstvModes, oldSampCounter.load(), mode.pixelsPerLine, 0,
                      static_cast<uint32_t>(mode.colorType), sstvOffset.load(), mode.numLines, code, mode.lineTime,
                      sstvSkew.load());
}

} // namespace corvilux

// VIS header detector: every 49 samples the strongest of a few tones 100 Hz apart over the
// last 441 samples (10 ms), then start-bit and data-bit decisions from runs of answers.
#include "receiver/VisDetector.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "common/Log.h"
#include "common/ProcessorFeatures.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CORVILUX_X86_AVX2_KERNELS 1
#endif

namespace corvilux {
namespace {

constexpr int32_t kWindow = 441;       // 10 ms at 44100 Hz
constexpr int32_t kHop = 49;           // one analysis every 49 samples; 27 of them make 30 ms
constexpr int32_t kAnswersPerBit = 27;
constexpr int32_t kStartBitAnswers = 22; // 1200 Hz answers among the last 27 that make a start bit
constexpr int32_t kMaxTones = 64;
constexpr int32_t kMaxWindows = 8;

// The checked header. The start bit's answers are the 27 before the one that ends it; the
// leader is looked for in the 40 answers (45 ms) before them and a few answers of the
// change between the two tones, and must fill half of them. The stop bit must fill half of its period.
constexpr int32_t kLeaderGap = 8;
constexpr int32_t kLeaderAnswers = 40;
constexpr int32_t kLeaderMinimum = 20;
constexpr int32_t kStopBitMinimum = 14;
constexpr int32_t kStopBitPeriod = 8; // the ninth bit period read
constexpr double kDataTonesBelow = 1600.0;
constexpr double kLowToneMargin = 4.0;

// Goertzel coefficient 2 cos(2 pi k / 441) of the bin nearest to f.
double goertzelCoefficient(double f) {
    const int32_t k = static_cast<int32_t>(f / 44100.0 * 441.0 + 0.5);
    const double omega = k * 6.2831853071794646 / 441.0;
    return 2.0 * std::cos(omega);
}

struct ToneSet {
    int count = 0;
    double freq[kMaxTones];
    double coefficient[kMaxTones];
};

// Whether the range tries 1900 Hz, the leader's tone.
bool coversLeader(VisSearchRange range) {
    int count = 0;
    for (double f = range.f0; f < range.f1 && count < kMaxTones; f += 100.0, ++count)
        if (f == 1900.0) return true;
    return false;
}

// The tones' frequencies alone (what the shifted search reads of them).
ToneSet toneFrequencies(VisSearchRange range) {
    ToneSet t;
    for (double f = range.f0; f < range.f1 && t.count < kMaxTones; f += 100.0) t.freq[t.count++] = f;
    return t;
}

ToneSet toneSet(VisSearchRange range) {
    ToneSet t = toneFrequencies(range);
    for (int32_t i = 0; i < t.count; ++i) t.coefficient[i] = goertzelCoefficient(t.freq[i]);
    return t;
}

// p + sum in double, back to 32 bits with truncation, saturating (a tone of moderate level
// already overflows the sum).
// Limited first, then truncated: the same as testing both limits, without branches that
// noise would make unpredictable.
int32_t saturatingSum(double power, int32_t sum) {
    const double total = power + sum;
    return static_cast<int32_t>(std::min(2147483647.0, std::max(-2147483648.0, total)));
}

// Strongest-tone bookkeeping, in ascending frequency order; ties keep the lower frequency.
VisAnalysis strongest(const ToneSet& tones, const double* power) {
    VisAnalysis a{0.0, 0, 0, 0, 0.0, 0};
    for (int i = 0; i < tones.count; ++i) {
        // Selections rather than branches: which tone wins is as unpredictable as noise.
        const int32_t f = static_cast<int32_t>(tones.freq[i]);
        const bool stronger = power[i] > a.best;
        a.best = stronger ? power[i] : a.best;
        a.bestFreq = stronger ? f : a.bestFreq;
        const bool strongerLow = tones.freq[i] < kDataTonesBelow && power[i] > a.lowBest;
        a.lowBest = strongerLow ? power[i] : a.lowBest;
        a.lowBestFreq = strongerLow ? f : a.lowBestFreq;
        a.sum = saturatingSum(power[i], a.sum);
        a.count += 1;
    }
    return a;
}

// Every kernel below runs, for each tone, exactly the scalar recurrence
// s = c s1 - s2 + v in that order of operations, one lane per tone or per window, so the
// powers are bit-identical to the plain loop's.

using Pair = double __attribute__((vector_size(16)));

// One window, the recurrences of 2 * kVectors tones side by side, two to a register.
template <int kVectors>
void oneWindowTones(const int32_t* window, const double* coefficient, double* power) {
    Pair c[kVectors], s1[kVectors], s2[kVectors];
    for (int i = 0; i < kVectors; ++i) {
        c[i] = Pair{coefficient[2 * i], coefficient[2 * i + 1]};
        s1[i] = Pair{0.0, 0.0};
        s2[i] = Pair{0.0, 0.0};
    }
    for (int32_t n = 0; n < kWindow; ++n) {
        const double v = window[n];
        const Pair x{v, v};
        for (int i = 0; i < kVectors; ++i) {
            const Pair s = c[i] * s1[i] - s2[i] + x;
            s2[i] = s1[i];
            s1[i] = s;
        }
    }
    for (int i = 0; i < kVectors; ++i) {
        const Pair p = s1[i] * s1[i] + s2[i] * s2[i] - c[i] * s1[i] * s2[i];
        power[2 * i] = p[0];
        power[2 * i + 1] = p[1];
    }
}

// Up to ten tones per pass over one window.
void oneWindow(const int32_t* window, const ToneSet& tones, double* power) {
    for (int first = 0; first < tones.count; first += 10) {
        const int count = std::min(10, tones.count - first);
        double c[10] = {};
        std::memcpy(c, tones.coefficient + first, sizeof(double) * static_cast<size_t>(count));
        double p[10];
        switch ((count + 1) / 2) {
        case 1: oneWindowTones<1>(window, c, p); break;
        case 2: oneWindowTones<2>(window, c, p); break;
        case 3: oneWindowTones<3>(window, c, p); break;
        case 4: oneWindowTones<4>(window, c, p); break;
        default: oneWindowTones<5>(window, c, p); break;
        }
        std::memcpy(power + first, p, sizeof(double) * static_cast<size_t>(count));
    }
}

#ifdef CORVILUX_X86_AVX2_KERNELS
using Quad = double __attribute__((vector_size(32)));
using Int4 = int32_t __attribute__((vector_size(16)));

const bool kHasAvx2 = processorHasAvx2();

// Up to eight windows, four to a register. A Goertzel step waits for the previous one
// through a multiply, a subtraction and an addition; to keep the adders busy meanwhile,
// each pass runs kChainsPerPass recurrences side by side, each a tone of four windows.
// Seven chains keep their two state registers each in the sixteen vector registers (the
// coefficients are read from memory), so nothing is spilled onto the chains' path.
constexpr int kQuads = kMaxWindows / 4;
constexpr int kChainsPerPass = 7;

struct Chain {
    int quad;
    int tone;
};

// Two steps per turn, the two state registers taking turns as the newest value.
template <int kChains>
__attribute__((target("avx2"))) void chainsPass(const double (*x)[kMaxWindows], const Chain* chains,
                                                const double* coefficient, double (*power)[kMaxWindows]) {
    Quad c[kChains], s1[kChains], s2[kChains];
    const double* in[kChains];
    for (int k = 0; k < kChains; ++k) {
        const double v = coefficient[chains[k].tone];
        c[k] = Quad{v, v, v, v};
        s1[k] = Quad{0.0, 0.0, 0.0, 0.0};
        s2[k] = Quad{0.0, 0.0, 0.0, 0.0};
        in[k] = x[0] + 4 * chains[k].quad;
    }
    int32_t n = 0;
    for (; n + 2 <= kWindow; n += 2) {
        for (int k = 0; k < kChains; ++k) {
            Quad v0;
            std::memcpy(&v0, in[k] + n * kMaxWindows, sizeof v0);
            s2[k] = c[k] * s1[k] - s2[k] + v0;
        }
        for (int k = 0; k < kChains; ++k) {
            Quad v1;
            std::memcpy(&v1, in[k] + (n + 1) * kMaxWindows, sizeof v1);
            s1[k] = c[k] * s2[k] - s1[k] + v1;
        }
    }
    for (; n < kWindow; ++n) {
        for (int k = 0; k < kChains; ++k) {
            Quad v;
            std::memcpy(&v, in[k] + n * kMaxWindows, sizeof v);
            const Quad s = c[k] * s1[k] - s2[k] + v;
            s2[k] = s1[k];
            s1[k] = s;
        }
    }
    for (int k = 0; k < kChains; ++k) {
        const Quad p = s1[k] * s1[k] + s2[k] * s2[k] - c[k] * s1[k] * s2[k];
        std::memcpy(power[chains[k].tone] + 4 * chains[k].quad, &p, sizeof p);
    }
}

// Four windows into lanes lane..lane + 3 of x, as doubles (exact for 32-bit samples): four
// samples of each window at a time, turned round in registers.
__attribute__((target("avx2"))) void transposeFour(const int32_t* const* w, double (*x)[kMaxWindows], int lane) {
    int32_t n = 0;
    for (; n + 4 <= kWindow; n += 4) {
        Int4 v0, v1, v2, v3;
        std::memcpy(&v0, w[0] + n, sizeof v0);
        std::memcpy(&v1, w[1] + n, sizeof v1);
        std::memcpy(&v2, w[2] + n, sizeof v2);
        std::memcpy(&v3, w[3] + n, sizeof v3);
        const Quad r0 = __builtin_convertvector(v0, Quad), r1 = __builtin_convertvector(v1, Quad);
        const Quad r2 = __builtin_convertvector(v2, Quad), r3 = __builtin_convertvector(v3, Quad);
        // Pairs of windows interleaved, then the halves of the pairs joined: one sample of
        // the four windows in each register.
        const Quad lo01 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
        const Quad hi01 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const Quad lo23 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const Quad hi23 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        const Quad s0 = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
        const Quad s1 = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
        const Quad s2 = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
        const Quad s3 = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
        std::memcpy(x[n] + lane, &s0, sizeof s0);
        std::memcpy(x[n + 1] + lane, &s1, sizeof s1);
        std::memcpy(x[n + 2] + lane, &s2, sizeof s2);
        std::memcpy(x[n + 3] + lane, &s3, sizeof s3);
    }
    for (; n < kWindow; ++n)
        for (int i = 0; i < 4; ++i) x[n][lane + i] = w[i][n];
}

__attribute__((target("avx2"))) void manyWindows(const int32_t* const* windows, int32_t count, const ToneSet& tones,
                                                 double (*power)[kMaxWindows]) {
    // Lanes without a window repeat the first; they are not used.
    const int32_t* w[kMaxWindows];
    for (int32_t i = 0; i < kMaxWindows; ++i) w[i] = windows[i < count ? i : 0];
    const int quads = (count + 3) / 4;
    alignas(32) double x[kWindow][kMaxWindows];
    for (int q = 0; q < quads; ++q) transposeFour(w + 4 * q, x, 4 * q);
    Chain chains[kQuads * kMaxTones];
    int total = 0;
    for (int q = 0; q < quads; ++q)
        for (int i = 0; i < tones.count; ++i) chains[total++] = Chain{q, i};
    for (int first = 0; first < total;) {
        const int pass = std::min(kChainsPerPass, total - first);
        const Chain* ch = chains + first;
        switch (pass) {
        case 1: chainsPass<1>(x, ch, tones.coefficient, power); break;
        case 2: chainsPass<2>(x, ch, tones.coefficient, power); break;
        case 3: chainsPass<3>(x, ch, tones.coefficient, power); break;
        case 4: chainsPass<4>(x, ch, tones.coefficient, power); break;
        case 5: chainsPass<5>(x, ch, tones.coefficient, power); break;
        case 6: chainsPass<6>(x, ch, tones.coefficient, power); break;
        default: chainsPass<7>(x, ch, tones.coefficient, power); break;
        }
        first += pass;
    }
}
#endif

void analyseWindows(const int32_t* const* windows, int32_t count, const ToneSet& tones, VisAnalysis* out,
                    bool wideVectors) {
#ifdef CORVILUX_X86_AVX2_KERNELS
    if (wideVectors && kHasAvx2 && count > 1) {
        double power[kMaxTones][kMaxWindows];
        manyWindows(windows, count, tones, power);
        for (int32_t w = 0; w < count; ++w) {
            double p[kMaxTones];
            for (int i = 0; i < tones.count; ++i) p[i] = power[i][w];
            out[w] = strongest(tones, p);
        }
        return;
    }
#else
    (void)wideVectors;
#endif
    for (int32_t w = 0; w < count; ++w) {
        double p[kMaxTones];
        oneWindow(windows[w], tones, p);
        out[w] = strongest(tones, p);
    }
}

// The answers at 1900 Hz among the kLeaderAnswers before the start bit that has just ended
// (the newest answer, already in the ring, is the first after it).
bool leaderBeforeStartBit(const VisDecision& d) {
    int32_t n1900 = 0;
    for (int32_t back = 1 + kAnswersPerBit + kLeaderGap; back <= kAnswersPerBit + kLeaderGap + kLeaderAnswers; ++back)
        n1900 += d.visAnswers[(d.visAnswerAt - back + kVisAnswerRing) % kVisAnswerRing] == 1900;
    return n1900 >= kLeaderMinimum;
}

// A standard code read by the checked header: its eighth bit and its stop bit.
bool standardWordHolds(const VisDecision& d, int32_t low, bool logRefusals) {
    const int32_t byte = static_cast<int32_t>(d.visBits & 0xFF);
    const bool evenParity = (__builtin_popcount(static_cast<unsigned>(byte)) & 1) == 0;
    const bool parityOk = evenParity || ((byte & 0x80) == 0 && sentWithoutParity(low));
    const bool stopOk = d.visStopAnswers >= kStopBitMinimum;
    if (parityOk && stopOk) return true;
    if (!logRefusals) return false;
    if (!parityOk) sstvLog("VIS code %d refused: parity bit %d", low, (byte >> 7) & 1);
    if (!stopOk) sstvLog("VIS code %d refused: no stop bit (%d of 27 answers at 1200 Hz)", low, d.visStopAnswers);
    return false;
}

// What the decisions read of an analysis: the strongest tone (a weak 1200 Hz answer being no
// start-bit tone) and the answer the bits are read from.
struct Answers {
    int32_t bestFreq;
    int32_t answer;
};

Answers answersOf(const VisAnalysis& a, bool checked) {
    int32_t bestFreq = a.bestFreq;
    const int32_t avg = a.count > 0 ? a.sum / a.count : 0;
    if (bestFreq == 1200 && a.best < 3 * static_cast<int64_t>(avg)) bestFreq = 1000;
    // The checked header takes the strongest of the tones around the bits' when it is within
    // 6 dB of the strongest of all: noise answering now and then at the tones above them
    // would hide a start bit and pull a bit's mean frequency up, while the leader, far
    // stronger than anything below it, still answers at 1900 Hz.
    int32_t answer = bestFreq;
    if (checked && a.lowBest * kLowToneMargin >= a.best) {
        answer = a.lowBestFreq;
        if (answer == 1200 && a.lowBest < 3 * static_cast<int64_t>(avg)) answer = 1000;
    }
    return {bestFreq, answer};
}

// Steps 3 to 9 for one analysis's answers. Returns true when visDetect returns here, with the
// result in *code (-1 for a code of 0 or a refused header), leaving the window as it is;
// false when the window slides.
// logRefusals: refused headers are logged (the shifted search's other offsets refuse, as they
// should, every header they are not tuned to).
bool decideOn(VisDecision& d, Answers answers, int32_t* code, bool checked, bool leaderInRange, bool logRefusals) {
    d.visAnswers[d.visAnswerAt] = answers.bestFreq;
    static_assert((kVisAnswerRing & (kVisAnswerRing - 1)) == 0); // the ring's entries wrap by a mask
    d.visAnswerAt = (d.visAnswerAt + 1) & (kVisAnswerRing - 1);
    const int32_t answer = answers.answer;

    // The 1200 Hz answers among the last 27: the count kept, less the answer leaving the
    // history, plus the one entering it.
    const int32_t n1200 = d.visHistory1200 - (d.visHistory[0] == 1200) + (answer == 1200);
    d.visHistory1200 = n1200;
    // The history slid by one entry: its 26 later entries read into registers, four at a
    // time and the last two together, then written one entry down (not by a call, nor
    // through a copy on the stack).
    using Four = int32_t __attribute__((vector_size(16)));
    static_assert(kAnswersPerBit - 1 == 6 * 4 + 2);
    Four kept[6];
    int64_t lastTwo;
    for (int32_t q = 0; q < 6; ++q) std::memcpy(&kept[q], d.visHistory + 1 + 4 * q, sizeof kept[q]);
    std::memcpy(&lastTwo, d.visHistory + 25, sizeof lastTwo);
    for (int32_t q = 0; q < 6; ++q) std::memcpy(d.visHistory + 4 * q, &kept[q], sizeof kept[q]);
    std::memcpy(d.visHistory + 24, &lastTwo, sizeof lastTwo);
    d.visHistory[kAnswersPerBit - 1] = answer;

    if (!d.visCollecting) {
        if (n1200 < kStartBitAnswers) d.visStartRefused = false;
        if (n1200 < kStartBitAnswers || answer == 1200) return false;
        if (checked && leaderInRange && !leaderBeforeStartBit(d)) {
            if (!d.visStartRefused && logRefusals) sstvLog("VIS start bit refused: no 1900 Hz leader before it");
            d.visStartRefused = true;
            return false;
        }
        // The start bit has just ended: this answer is the first of bit 0.
        d.visCollecting = true;
        d.visBits = 0;
        d.visPeriod1200 = 0;
        d.visStopAnswers = 0;
    }
    d.visFreqSum += answer;
    d.visPeriod1200 += answer == 1200;
    if (d.visFreqCount++ < kAnswersPerBit - 1) return false;

    d.visBits >>= 1;
    if (d.visFreqSum <= 32399) d.visBits |= 0x8000; // mean below 1200 Hz: 1100 Hz, a 1
    d.visFreqSum = 0;
    d.visFreqCount = 0;
    if (d.visBitCount == kStopBitPeriod) d.visStopAnswers = d.visPeriod1200;
    d.visPeriod1200 = 0;
    if (d.visBitCount++ <= 14) return false;

    // Sixteen bit periods read; the first bit is bit 0.
    d.visCollecting = false;
    d.visFreqSum = 0;
    d.visFreqCount = 0;
    d.visBitCount = 0;
    const int32_t low = static_cast<int32_t>(d.visBits & 0x7F);
    if (low != 35) {
        *code = low == 0 || (checked && !standardWordHolds(d, low, logRefusals)) ? -1 : low;
        return true;
    }
    const int32_t word = static_cast<int32_t>(d.visBits);
    switch (word) {
    case 0x2523: *code = 130; break; // MP73
    case 0x2923: *code = 131; break; // MP115
    case 0x2A23: *code = 132; break; // MP140
    case 0x2C23: *code = 133; break; // MP175
    case 0x4523: *code = 134; break; // MR73
    case 0x4623: *code = 135; break; // MR90
    case 0x4923: *code = 136; break; // MR115
    case 0x4A23: *code = 137; break; // MR140
    case 0x4C23: *code = 138; break; // MR175
    default: *code = word; break;
    }
    return true;
}

bool decide(VisDecision& d, const VisAnalysis& a, int32_t* code, bool checked, bool leaderInRange,
            bool logRefusals = true) {
    return decideOn(d, answersOf(a, checked), code, checked, leaderInRange, logRefusals);
}

} // namespace

bool sentWithoutParity(int32_t code) {
    // B&W, SC-1, Robot, Martin and Scottie: the modes such stations transmit.
    static constexpr int32_t kCodes[] = {2, 4, 6, 8, 10, 12, 14, 18, 22, 30, 32, 36, 40, 44, 48, 52, 56, 60, 76, 126};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

VisSearchRange visSearchRange(bool isPad, bool slowDevice) {
    if (slowDevice) return {1100.0, 1400.0};
    if (isPad) return {1000.0, 2000.0};
    return {1000.0, 1600.0};
}

VisAnalysis visAnalyseReference(const int32_t* window, VisSearchRange range) {
    const ToneSet tones = toneSet(range);
    double power[kMaxTones];
    for (int i = 0; i < tones.count; ++i) {
        const double c = tones.coefficient[i];
        double s1 = 0.0, s2 = 0.0;
        for (int32_t n = 0; n < kWindow; ++n) {
            const double s = c * s1 - s2 + window[n];
            s2 = s1;
            s1 = s;
        }
        power[i] = s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return strongest(tones, power);
}

VisAnalysis visAnalyse(const int32_t* window, VisSearchRange range) {
    const ToneSet tones = toneSet(range);
    double power[kMaxTones];
    oneWindow(window, tones, power);
    return strongest(tones, power);
}

void visAnalyseSideBySide(const int32_t* const* windows, int32_t count, VisSearchRange range, VisAnalysis* out,
                          bool wideVectors) {
    const ToneSet tones = toneSet(range);
    for (int32_t first = 0; first < count; first += kMaxWindows)
        analyseWindows(windows + first, std::min(kMaxWindows, count - first), tones, out + first, wideVectors);
}

int32_t visDetect(VisDetector& d, int32_t x, VisSearchRange range, bool checked) {
    d.visWindow[d.visFill] = x;
    const int32_t oldFill = d.visFill;
    d.visFill = oldFill + 1;
    if (oldFill < kWindow - 1) return -1;

    int32_t code = -1;
    if (decide(d, visAnalyse(d.visWindow, range), &code, checked, checked && coversLeader(range))) return code;
    // Slide by one hop. After a code the spare entry holds the newest sample; it moves with
    // the others so no sample is lost.
    std::memmove(d.visWindow, d.visWindow + kHop, sizeof(int32_t) * static_cast<size_t>(oldFill + 1 - kHop));
    d.visFill = oldFill - (kHop - 1);
    return -1;
}

int32_t visDetectRun(VisDetector& d, const int16_t* samples, int32_t n, VisSearchRange range, int32_t* consumed,
                     bool checked) {
    const ToneSet tones = toneSet(range);
    const bool leaderInRange = checked && coversLeader(range);
    int32_t done = 0;
    while (done < n) {
        // The window's entries, then the piece's samples: every window analysed below is 441
        // consecutive entries of this history, and the window left behind is its last entries.
        const int32_t piece = std::min(n - done, kVisRunChunk);
        int32_t* history = d.visRunHistory;
        const int32_t base = d.visFill;
        std::memcpy(history, d.visWindow, sizeof(int32_t) * static_cast<size_t>(base));
        for (int32_t k = 0; k < piece; ++k) history[base + k] = samples[done + k];

        int32_t fill = base; // the window's entries after the samples taken so far
        int32_t next = 0;    // the piece's next sample not taken
        int32_t found = -1;
        bool codeFound = false;
        while (next < piece && !codeFound) {
            // The coming analyses, if the window slides after each: the first when the
            // sample for entry 440 (or the spare entry 441) arrives, then every 49 samples.
            int32_t at[kMaxWindows], old[kMaxWindows];
            int32_t count = 0;
            int32_t a = next + std::max(0, kWindow - 1 - fill);
            int32_t o = std::max(fill, kWindow - 1);
            while (count < kMaxWindows && a < piece) {
                at[count] = a;
                old[count] = o;
                ++count;
                a += kWindow + kHop - 1 - o;
                o = kWindow - 1;
            }
            if (count == 0) {
                fill += piece - next;
                next = piece;
                break;
            }
            const int32_t* windows[kMaxWindows];
            for (int32_t w = 0; w < count; ++w) windows[w] = history + base + at[w] - old[w];
            VisAnalysis result[kMaxWindows];
            analyseWindows(windows, count, tones, result, true);
            for (int32_t w = 0; w < count; ++w) {
                next = at[w] + 1;
                int32_t code = -1;
                if (decide(d, result[w], &code, checked, leaderInRange)) {
                    // No slide: the later windows are not the ones analysed.
                    fill = old[w] + 1;
                    if (code != -1) {
                        found = code;
                        codeFound = true;
                    }
                    break;
                }
                fill = old[w] - (kHop - 1);
            }
        }
        std::memcpy(d.visWindow, history + base + next - fill, sizeof(int32_t) * static_cast<size_t>(fill));
        d.visFill = fill;
        done += next;
        if (codeFound) {
            *consumed = done;
            return found;
        }
    }
    *consumed = n;
    return -1;
}

namespace {

constexpr double kOffsetStep = 50.0;
constexpr double kLowestOffset = -200.0;
// The offsets in the order they are asked: the nearest to the nominal tones first, so that
// of two that read a header at once the smaller offset is taken.
constexpr int32_t kOffsetOrder[kVisOffsets] = {4, 3, 5, 2, 6, 1, 7, 0, 8};
constexpr int32_t kUnshifted = 4;

// Header timing at 44100 Hz: the start bit, and the leader before it.
constexpr int64_t kLeaderSamples = 13230; // 300 ms
constexpr int64_t kLeaderMargin = 700;    // kept clear of the leader's ends (the start bit's end is known to a hop)
constexpr int64_t kStartBitMargin = 250;
constexpr double kSteadyTone = 0.8;       // coherence a measurement must reach

int32_t toneCount(VisSearchRange range) { return toneSet(range).count; }

// Which of the bins tried holds tone i of the range at offset m.
inline int32_t binOf(bool shifted, int32_t m, int32_t i) { return shifted ? m + 2 * i : i; }

void prepareTables(ShiftedVisSearch& s, VisSearchRange range, bool shifted) {
    if (s.tableRange.f0 == range.f0 && s.tableRange.f1 == range.f1 && s.tableShifted == shifted && s.bins > 0) return;
    const int32_t tones = std::min(toneCount(range), (kVisShiftedBins - kVisOffsets + 1) / 2 + 1);
    s.bins = shifted ? 2 * (tones - 1) + kVisOffsets : tones;
    for (int32_t j = 0; j < kVisShiftedBins; ++j) {
        const double f = j >= s.bins ? 0.0 : shifted ? range.f0 + kLowestOffset + kOffsetStep * j : range.f0 + 100.0 * j;
        const double w = 2.0 * 3.14159265358979323846 * f / 44100.0;
        for (int32_t n = 0; n < kVisHop; ++n) {
            s.mixRe[n][j] = j >= s.bins ? 0.0 : std::cos(w * n);
            s.mixIm[n][j] = j >= s.bins ? 0.0 : -std::sin(w * n);
        }
        for (int32_t b = 0; b < kVisHopsPerWindow; ++b) {
            s.turnRe[b][j] = std::cos(w * kVisHop * b);
            s.turnIm[b][j] = -std::sin(w * kVisHop * b);
        }
    }
    // The screen's tables at the same tones, worked out in double and rounded to single
    // precision (the screen's allowance counts that rounding): the cosine and sine at each
    // distance from a hop's middle sample, and each hop's turn to the phase of hop 0. Its
    // bins past the shifted ones are not mixed.
    s.screenTurnsRepeat = true;
    for (int32_t j = 0; j < kVisScreenBins; ++j) {
        const bool mixed = j < kVisShiftedBins && j < s.bins;
        const double f = !mixed ? 0.0 : shifted ? range.f0 + kLowestOffset + kOffsetStep * j : range.f0 + 100.0 * j;
        const double w = 2.0 * 3.14159265358979323846 * f / 44100.0;
        for (int32_t k = 0; k <= kVisHop / 2; ++k) {
            s.screenFoldCos[k][j] = mixed ? static_cast<float>(std::cos(w * k)) : 0.0f;
            s.screenFoldSin[k][j] = mixed ? static_cast<float>(-std::sin(w * k)) : 0.0f;
        }
        for (int32_t h = 0; h < kVisScreenTurns; ++h) {
            s.screenTurnRe[h][j] = static_cast<float>(std::cos(w * (kVisHop * h)));
            s.screenTurnIm[h][j] = static_cast<float>(-std::sin(w * (kVisHop * h)));
        }
        if (mixed && std::fmod(f, 50.0) != 0.0) s.screenTurnsRepeat = false;
    }
    s.tableRange = range;
    s.tableShifted = shifted;
    s.hopsSeen = 0; // hops mixed with other tones do not count
    s.hopAt = 0;
    s.hopCount = 0;
    std::fill(std::begin(s.groupMixedTo), std::end(s.groupMixedTo), 0);
    std::fill(std::begin(s.screenMixedTo), std::end(s.screenMixedTo), 0);
}

using Lanes = double __attribute__((vector_size(32)));

// An AVX2 and a plain build of the function, chosen when the program is loaded. Under
// ThreadSanitizer the chooser would run before the sanitizer's runtime is ready, so those
// builds keep the plain one only.
#if defined(__SANITIZE_THREAD__)
#define CORVILUX_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVILUX_AVX2_CLONES
#endif
#endif
#ifndef CORVILUX_AVX2_CLONES
#define CORVILUX_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// The plain ways of mixHop, windowPowers and strongestAtOffsets below, one group or one
// offset at a time: the every-bin search (allBins) keeps them, and the side-by-side ones must
// give exactly what they give.
void mixHopPlain(ShiftedVisSearch& s, const int32_t* hop, int32_t slot, int32_t gFrom, int32_t gTo) {
    double x[kVisHop];
    for (int32_t n = 0; n < kVisHop; ++n) x[n] = hop[n];
    for (int32_t g = gFrom; g < gTo; ++g) {
        Lanes re0{0.0, 0.0, 0.0, 0.0}, im0 = re0, re1 = re0, im1 = re0;
        int32_t n = 0;
        for (; n + 2 <= kVisHop; n += 2) {
            Lanes c0, s0, c1, s1;
            std::memcpy(&c0, &s.mixRe[n][4 * g], sizeof c0);
            std::memcpy(&s0, &s.mixIm[n][4 * g], sizeof s0);
            std::memcpy(&c1, &s.mixRe[n + 1][4 * g], sizeof c1);
            std::memcpy(&s1, &s.mixIm[n + 1][4 * g], sizeof s1);
            re0 += x[n] * c0;
            im0 += x[n] * s0;
            re1 += x[n + 1] * c1;
            im1 += x[n + 1] * s1;
        }
        for (; n < kVisHop; ++n) {
            Lanes c0, s0;
            std::memcpy(&c0, &s.mixRe[n][4 * g], sizeof c0);
            std::memcpy(&s0, &s.mixIm[n][4 * g], sizeof s0);
            re0 += x[n] * c0;
            im0 += x[n] * s0;
        }
        const Lanes re = re0 + re1, im = im0 + im1;
        std::memcpy(&s.hopRe[slot][4 * g], &re, sizeof re);
        std::memcpy(&s.hopIm[slot][4 * g], &im, sizeof im);
    }
}

void windowPowersPlain(const ShiftedVisSearch& s, double* power, int32_t gFrom, int32_t gTo) {
    int32_t slot[kVisHopsPerWindow];
    for (int32_t b = 0, at = s.hopAt; b < kVisHopsPerWindow; ++b, at = at + 1 == kVisHopsPerWindow ? 0 : at + 1)
        slot[b] = at;
    for (int32_t g = gFrom; g < gTo; ++g) {
        Lanes re{0.0, 0.0, 0.0, 0.0}, im{0.0, 0.0, 0.0, 0.0};
        for (int32_t b = 0; b < kVisHopsPerWindow; ++b) {
            Lanes hr, hi, tr, ti;
            std::memcpy(&hr, &s.hopRe[slot[b]][4 * g], sizeof hr);
            std::memcpy(&hi, &s.hopIm[slot[b]][4 * g], sizeof hi);
            std::memcpy(&tr, &s.turnRe[b][4 * g], sizeof tr);
            std::memcpy(&ti, &s.turnIm[b][4 * g], sizeof ti);
            re += hr * tr - hi * ti;
            im += hr * ti + hi * tr;
        }
        const Lanes p = re * re + im * im;
        std::memcpy(power + 4 * g, &p, sizeof p);
    }
}

void strongestAtOffsetsPlain(const ToneSet& tones, int32_t count, const double* power, bool shifted, const int32_t* offsets,
                        int32_t n, VisAnalysis* out) {
    // Kept apart per field, so that the selections stay selections and not branches.
    double best[kVisOffsets], lowBest[kVisOffsets];
    int32_t bestFreq[kVisOffsets], lowBestFreq[kVisOffsets], sum[kVisOffsets];
    for (int32_t o = 0; o < kVisOffsets; ++o) {
        best[o] = lowBest[o] = 0.0;
        bestFreq[o] = lowBestFreq[o] = sum[o] = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t f = static_cast<int32_t>(tones.freq[i]);
        const bool low = tones.freq[i] < kDataTonesBelow;
        for (int32_t o = 0; o < n; ++o) {
            const double p = power[binOf(shifted, offsets[o], i)];
            const bool stronger = p > best[o];
            best[o] = stronger ? p : best[o];
            bestFreq[o] = stronger ? f : bestFreq[o];
            const bool strongerLow = low && p > lowBest[o];
            lowBest[o] = strongerLow ? p : lowBest[o];
            lowBestFreq[o] = strongerLow ? f : lowBestFreq[o];
            sum[o] = saturatingSum(p, sum[o]);
        }
    }
    for (int32_t o = 0; o < n; ++o) out[o] = VisAnalysis{best[o], bestFreq[o], sum[o], count, lowBest[o], lowBestFreq[o]};
}

// The sums of one hop's samples mixed down to the bins of groups [gFrom, gTo), into hop
// slot `slot`. One group of four bins is two partial sums each (even and odd samples); three
// groups run side by side so that the additions of one do not wait for those before them
// (past the last group, the lanes repeat it).
constexpr int32_t kGroupsSideBySide = 3;

CORVILUX_AVX2_CLONES void mixHop(ShiftedVisSearch& s, const int32_t* hop, int32_t slot, int32_t gFrom, int32_t gTo) {
    constexpr int32_t K = kGroupsSideBySide;
    double x[kVisHop];
    for (int32_t n = 0; n < kVisHop; ++n) x[n] = hop[n];
    for (int32_t g0 = gFrom; g0 < gTo; g0 += K) {
        int32_t bin[K];
        for (int32_t j = 0; j < K; ++j) bin[j] = 4 * std::min(g0 + j, gTo - 1);
        Lanes re0[K], im0[K], re1[K], im1[K];
        for (int32_t j = 0; j < K; ++j) re0[j] = im0[j] = re1[j] = im1[j] = Lanes{0.0, 0.0, 0.0, 0.0};
        int32_t n = 0;
        for (; n + 2 <= kVisHop; n += 2) {
            for (int32_t j = 0; j < K; ++j) {
                Lanes c0, s0, c1, s1;
                std::memcpy(&c0, &s.mixRe[n][bin[j]], sizeof c0);
                std::memcpy(&s0, &s.mixIm[n][bin[j]], sizeof s0);
                std::memcpy(&c1, &s.mixRe[n + 1][bin[j]], sizeof c1);
                std::memcpy(&s1, &s.mixIm[n + 1][bin[j]], sizeof s1);
                re0[j] += x[n] * c0;
                im0[j] += x[n] * s0;
                re1[j] += x[n + 1] * c1;
                im1[j] += x[n + 1] * s1;
            }
        }
        for (; n < kVisHop; ++n) {
            for (int32_t j = 0; j < K; ++j) {
                Lanes c0, s0;
                std::memcpy(&c0, &s.mixRe[n][bin[j]], sizeof c0);
                std::memcpy(&s0, &s.mixIm[n][bin[j]], sizeof s0);
                re0[j] += x[n] * c0;
                im0[j] += x[n] * s0;
            }
        }
        for (int32_t j = 0; j < K; ++j) {
            const Lanes re = re0[j] + re1[j], im = im0[j] + im1[j];
            std::memcpy(&s.hopRe[slot][bin[j]], &re, sizeof re);
            std::memcpy(&s.hopIm[slot][bin[j]], &im, sizeof im);
        }
    }
}

// Samples taken into the hop being filled; returns their sum of magnitudes (whole numbers:
// the order of the additions does not matter). The hop's level is counted as its samples
// come in, rather than read back from the hop just written (a read of what was just stored,
// in other widths, waits for it).
CORVILUX_AVX2_CLONES int32_t takeIntoHop(int32_t* hop, const int16_t* samples, int32_t n) {
    int32_t level = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = samples[i];
        hop[i] = v;
        level += v < 0 ? -v : v;
    }
    return level;
}

// The hop just complete (the latest kVisHop samples) takes its slot: the oldest hop's once
// nine are in (its sum of sample magnitudes counted as its samples came in).
void completeHop(ShiftedVisSearch& s) {
    s.hopLevel[s.hopAt] = s.hopFillLevel;
    s.hopFillLevel = 0;
    s.hopAt = s.hopAt + 1 == kVisHopsPerWindow ? 0 : s.hopAt + 1;
    if (s.hopsSeen < kVisHopsPerWindow) ++s.hopsSeen;
    ++s.hopCount;
}

// Groups [gFrom, gTo) brought up to the latest hop: each has the hops of the window it
// missed since it was last mixed (mixedTo[g]) mixed from the recent samples, the latest from
// the hop itself; neighbouring groups missing the same hop are mixed side by side.
// mix(s, hop, slot, g0, g1) mixes one hop into the groups [g0, g1).
template <class Mix>
void bringUpToDate(ShiftedVisSearch& s, int32_t gFrom, int32_t gTo, int64_t* mixedTo, Mix mix) {
    constexpr int32_t kMostGroups = kVisScreenBins / 4;
    int32_t missing[kMostGroups];
    int32_t most = 0;
    for (int32_t g = gFrom; g < gTo; ++g) {
        missing[g] = static_cast<int32_t>(std::min<int64_t>(s.hopCount - mixedTo[g], s.hopsSeen));
        most = std::max(most, missing[g]);
        mixedTo[g] = s.hopCount;
    }
    const int32_t latestSlot = s.hopAt == 0 ? kVisHopsPerWindow - 1 : s.hopAt - 1;
    for (int32_t i = 0; i < most; ++i) {
        // Hop i back from the latest (0) was samples [seen - 49 (i + 1), seen - 49 i).
        int32_t recentHop[kVisHop];
        const int32_t* hop = s.hop;
        if (i > 0) {
            const int64_t from = s.seen - static_cast<int64_t>(kVisHop) * (i + 1);
            for (int32_t n = 0; n < kVisHop; ++n) recentHop[n] = s.recent[(from + n) % kVisRecent];
            hop = recentHop;
        }
        const int32_t slot = (latestSlot - i + kVisHopsPerWindow) % kVisHopsPerWindow;
        for (int32_t g = gFrom; g < gTo;) {
            if (missing[g] <= i) {
                ++g;
                continue;
            }
            int32_t end = g + 1;
            while (end < gTo && missing[end] > i) ++end;
            mix(s, hop, slot, g, end);
            g = end;
        }
    }
}

// The window's power at the bins of groups [gFrom, gTo): its nine hops turned to the
// window's start and added, groups side by side as in mixHop.
CORVILUX_AVX2_CLONES void windowPowers(const ShiftedVisSearch& s, double* power, int32_t gFrom, int32_t gTo) {
    constexpr int32_t K = kGroupsSideBySide;
    int32_t slot[kVisHopsPerWindow];
    for (int32_t b = 0, at = s.hopAt; b < kVisHopsPerWindow; ++b, at = at + 1 == kVisHopsPerWindow ? 0 : at + 1)
        slot[b] = at;
    for (int32_t g0 = gFrom; g0 < gTo; g0 += K) {
        int32_t bin[K];
        for (int32_t j = 0; j < K; ++j) bin[j] = 4 * std::min(g0 + j, gTo - 1);
        Lanes re[K], im[K];
        for (int32_t j = 0; j < K; ++j) re[j] = im[j] = Lanes{0.0, 0.0, 0.0, 0.0};
        for (int32_t b = 0; b < kVisHopsPerWindow; ++b) {
            for (int32_t j = 0; j < K; ++j) {
                Lanes hr, hi, tr, ti;
                std::memcpy(&hr, &s.hopRe[slot[b]][bin[j]], sizeof hr);
                std::memcpy(&hi, &s.hopIm[slot[b]][bin[j]], sizeof hi);
                std::memcpy(&tr, &s.turnRe[b][bin[j]], sizeof tr);
                std::memcpy(&ti, &s.turnIm[b][bin[j]], sizeof ti);
                re[j] += hr * tr - hi * ti;
                im[j] += hr * ti + hi * tr;
            }
        }
        for (int32_t j = 0; j < K; ++j) {
            const Lanes p = re[j] * re[j] + im[j] * im[j];
            std::memcpy(power + bin[j], &p, sizeof p);
        }
    }
}

// The screen's kernels: a hop's sums about its middle sample c = 24, and the window's sums
// from the nine hops turned to its start. With e_k = x[c + k] + x[c - k] and
// o_k = x[c + k] - x[c - k] (e_0 = x[c], o_0 = 0; exact in single precision, the samples
// being 16-bit), the hop's sum sum_n x[n] e^(-iwn) is e^(-iwc) (sum_k e_k cos wk -
// i sum_k o_k sin wk), k = 0..24: half the products of mixing every sample, and the factor
// e^(-iwc) goes into the turn tables.
using Float8 = float __attribute__((vector_size(32)));
constexpr int32_t kFold = kVisHop / 2 + 1; // distances 0..24 from the hop's middle

// One of a hop's sums (v: e or o, table: the cosines or the sines) at up to three groups of
// eight bins from bin `base` on, side by side in one pass: each in two parts (even and odd
// distances), added at the end. The real and imaginary sums take a pass each, so that the
// six parts and the two values stay in registers.
template <int32_t K>
inline __attribute__((always_inline)) void foldedSums(const float* v, const float (*table)[kVisScreenBins],
                                                      int32_t base, float* out) {
    Float8 part0[K], part1[K];
    for (int32_t j = 0; j < K; ++j) part0[j] = part1[j] = Float8{};
    int32_t k = 0;
    for (; k + 2 <= kFold; k += 2) {
        for (int32_t j = 0; j < K; ++j) {
            Float8 t0, t1;
            std::memcpy(&t0, &table[k][base + 8 * j], sizeof t0);
            std::memcpy(&t1, &table[k + 1][base + 8 * j], sizeof t1);
            part0[j] += v[k] * t0;
            part1[j] += v[k + 1] * t1;
        }
    }
    for (; k < kFold; ++k) {
        for (int32_t j = 0; j < K; ++j) {
            Float8 t0;
            std::memcpy(&t0, &table[k][base + 8 * j], sizeof t0);
            part0[j] += v[k] * t0;
        }
    }
    for (int32_t j = 0; j < K; ++j) {
        const Float8 sum = part0[j] + part1[j];
        std::memcpy(out + base + 8 * j, &sum, sizeof sum);
    }
}

// The hop's sums at the groups, turned by entry `turn` of the turn tables into slot `slot`.
template <int32_t K>
inline __attribute__((always_inline)) void mixGroupsScreen(ShiftedVisSearch& s, const float* e, const float* o,
                                                           int32_t slot, int32_t turn, int32_t base) {
    float re[kVisScreenBins], im[kVisScreenBins];
    foldedSums<K>(e, s.screenFoldCos, base, re);
    foldedSums<K>(o, s.screenFoldSin, base, im);
    for (int32_t j = 0; j < K; ++j) {
        const int32_t j0 = base + 8 * j;
        Float8 hr, hi, tr, ti;
        std::memcpy(&hr, re + j0, sizeof hr);
        std::memcpy(&hi, im + j0, sizeof hi);
        std::memcpy(&tr, &s.screenTurnRe[turn][j0], sizeof tr);
        std::memcpy(&ti, &s.screenTurnIm[turn][j0], sizeof ti);
        const Float8 turnedRe = hr * tr - hi * ti, turnedIm = hr * ti + hi * tr;
        std::memcpy(&s.screenHopRe[slot][j0], &turnedRe, sizeof turnedRe);
        std::memcpy(&s.screenHopIm[slot][j0], &turnedIm, sizeof turnedIm);
    }
}

// Hop number `number` (counted as hopCount counts them, from 0) mixed into `groups` groups
// of eight bins from bin `base` on, into slot `slot`.
CORVILUX_AVX2_CLONES void mixHopScreen(ShiftedVisSearch& s, const int32_t* hop, int32_t slot, int64_t number,
                                       int32_t base, int32_t groups) {
    const int32_t turn = static_cast<int32_t>(number % kVisScreenTurns);
    constexpr int32_t c = kVisHop / 2;
    float e[kFold], o[kFold];
    e[0] = static_cast<float>(hop[c]);
    o[0] = 0.0f;
    for (int32_t k = 1; k < kFold; ++k) {
        e[k] = static_cast<float>(hop[c + k] + hop[c - k]);
        o[k] = static_cast<float>(hop[c + k] - hop[c - k]);
    }
    // The sums and differences are left in memory and each read straight into all eight lanes
    // (one load), rather than spread across the lanes from the registers they were made in
    // (two shuffles each).
    __asm__("" : "+m"(e), "+m"(o));
    for (; groups >= 3; groups -= 3, base += 24) mixGroupsScreen<3>(s, e, o, slot, turn, base);
    if (groups == 2) mixGroupsScreen<2>(s, e, o, slot, turn, base);
    if (groups == 1) mixGroupsScreen<1>(s, e, o, slot, turn, base);
}

// How far a window's single-precision power can be from the double one. With u = 2^-24 and
// L the window's sum of sample magnitudes (which bounds every mixing sum), each of the
// screen's real and imaginary sums is within d = 60 u L of the exact sum at its tone (turned
// as the screen turns it): a hop's sums are rounded at most 14 times along any product (two
// parts of 13 products, then added) and its tables once, 15 u of its level; both of a hop's
// sums enter each of its turned ones (30 u L), which are rounded twice more (4 u L), their
// turn tables once (2 u L), and the window's sums 8 times more (16 u L); the rest covers the
// higher orders. Its power is then within d (2 |re| + 2 |im| + 2 d) + 3 u p of the exact one.
// The double power is within 330 L^2 2^-53 of the exact sum over its own tables, whose
// entries are within 2^-40 of the true sines and cosines (their angles rounded once or
// twice), which moves the power by less than 6 L^2 2^-40. The allowance is twice all that.
// It is worked out in single precision too: its own rounding (under 8 u of it) and the
// bounds' (u of p + allowance) take far less than the half of it kept spare, which is at
// least 3 u p.
constexpr float kScreenU = 1.0f / 16777216.0f;
constexpr float kScreenDoubleShare = static_cast<float>(330.0 / 9007199254740992.0 + 6.0 / 1099511627776.0);

// The window's single-precision powers at `groups` groups of eight bins from bin `base` on,
// its nine hops' turned sums added; their allowances, and the intervals [lo, hi] holding the
// double powers. level: the window's sum of sample magnitudes.
CORVILUX_AVX2_CLONES void windowBoundsScreen(const ShiftedVisSearch& s, int32_t level, int32_t base, int32_t groups,
                                             float* power, float* allowance, float* lo, float* hi) {
    using Bits8 = int32_t __attribute__((vector_size(32)));
    const float L = static_cast<float>(level); // exact: at most 441 x 32768, below 2^24
    const Float8 d = Float8{} + 60.0f * kScreenU * L;
    const Float8 doubleShare = Float8{} + kScreenDoubleShare * L * L;
    const Bits8 magnitude = Bits8{} + 0x7fffffff;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t j0 = base + 8 * g;
        Float8 re{}, im{};
        for (int32_t b = 0; b < kVisHopsPerWindow; ++b) {
            Float8 hr, hi8;
            std::memcpy(&hr, &s.screenHopRe[b][j0], sizeof hr);
            std::memcpy(&hi8, &s.screenHopIm[b][j0], sizeof hi8);
            re += hr;
            im += hi8;
        }
        const Float8 p = re * re + im * im;
        // |re| + |im|, the sign bits cleared.
        const Float8 m = reinterpret_cast<Float8>(reinterpret_cast<Bits8>(re) & magnitude) +
                         reinterpret_cast<Float8>(reinterpret_cast<Bits8>(im) & magnitude);
        const Float8 a = 2.0f * (d * (2.0f * m + 2.0f * d) + 3.0f * kScreenU * p + doubleShare);
        const Float8 below = p - a;
        const Float8 l = reinterpret_cast<Float8>(reinterpret_cast<Bits8>(below) & (below > 0.0f)); // never below 0
        const Float8 h = p + a;
        std::memcpy(power + j0, &p, sizeof p);
        std::memcpy(allowance + j0, &a, sizeof a);
        std::memcpy(lo + j0, &l, sizeof l);
        std::memcpy(hi + j0, &h, sizeof h);
    }
}

// Whether a power within [pLo, pHi] is below three times an average within [avgLo, avgHi],
// as answersOf() compares them: 1 or 0, or -1 when left open.
int32_t provenWeak(double pLo, double pHi, int32_t avgLo, int32_t avgHi) {
    if (pHi < 3 * static_cast<int64_t>(avgLo)) return 1;
    if (pLo >= 3 * static_cast<int64_t>(avgHi)) return 0;
    return -1;
}

// The tone strongest() picks among the tones of all and among the first lowCount, for up to
// four offsets side by side (lane l: the tones at bins first + l + stride i), from intervals
// [lo, hi] holding their double powers: its index, -1 when every power is 0 (none is
// picked), -2 when the intervals leave it open. The tone with the highest bound is proved
// the strongest when its lowest bound is above every other's highest (equal powers, which
// strongest() settles by order, are left open; the bounds are never below 0). lo and hi must
// be readable up to bin first + 3 + stride (count - 1). The plain way: each lane's answer
// looked up in turn; provenStrongestSideBySide() below must give the same.
void provenStrongestPlain(const float* lo, const float* hi, int32_t first, int32_t stride, int32_t count,
                          int32_t lowCount, int32_t* kBest, int32_t* kLow) {
    using Bounds = float __attribute__((vector_size(16)));
    using Index = decltype(Bounds{} > Bounds{});
    Bounds top{}, second{};
    Index k{};
    Bounds lowTop{}, lowSecond{};
    Index lowK{};
    for (int32_t i = 0; i < count; ++i) {
        Bounds h;
        std::memcpy(&h, hi + first + stride * i, sizeof h);
        const Index above = h > top;
        const Index secondBelow = second < h;
        const Bounds raised = reinterpret_cast<Bounds>((secondBelow & reinterpret_cast<Index>(h)) |
                                                     (~secondBelow & reinterpret_cast<Index>(second)));
        second = reinterpret_cast<Bounds>((above & reinterpret_cast<Index>(top)) | (~above & reinterpret_cast<Index>(raised)));
        top = reinterpret_cast<Bounds>((above & reinterpret_cast<Index>(h)) | (~above & reinterpret_cast<Index>(top)));
        const Index ii = Index{} + i;
        k = (above & ii) | (~above & k);
        if (i + 1 == lowCount) {
            lowTop = top;
            lowSecond = second;
            lowK = k;
        }
    }
    for (int32_t l = 0; l < 4; ++l) {
        const auto proved = [&](float t, float sec, int32_t index) {
            if (!(t > 0.0f)) return -1;
            return lo[first + l + stride * index] > sec ? index : -2;
        };
        kBest[l] = proved(top[l], second[l], k[l]);
        kLow[l] = lowCount > 0 ? proved(lowTop[l], lowSecond[l], lowK[l]) : -1;
    }
}

// provenStrongestPlain() with the lowest bound of the tone holding the highest kept beside it
// as the tones go by, so that the answers are settled in the lanes, not lane by lane.
CORVILUX_AVX2_CLONES void provenStrongestSideBySide(const float* lo, const float* hi, int32_t first, int32_t stride,
                                                    int32_t count, int32_t lowCount, int32_t* kBest, int32_t* kLow) {
    using Bounds = float __attribute__((vector_size(16)));
    using Index = decltype(Bounds{} > Bounds{});
    Bounds top{}, second{}, lowestAtTop{};
    Index k{};
    Bounds lowTop{}, lowSecond{}, lowLowestAtTop{};
    Index lowK{};
    for (int32_t i = 0; i < count; ++i) {
        Bounds h, l;
        std::memcpy(&h, hi + first + stride * i, sizeof h);
        std::memcpy(&l, lo + first + stride * i, sizeof l);
        const Index above = h > top;
        const Index secondBelow = second < h;
        const Bounds raised = reinterpret_cast<Bounds>((secondBelow & reinterpret_cast<Index>(h)) |
                                                     (~secondBelow & reinterpret_cast<Index>(second)));
        second = reinterpret_cast<Bounds>((above & reinterpret_cast<Index>(top)) | (~above & reinterpret_cast<Index>(raised)));
        top = reinterpret_cast<Bounds>((above & reinterpret_cast<Index>(h)) | (~above & reinterpret_cast<Index>(top)));
        lowestAtTop = reinterpret_cast<Bounds>((above & reinterpret_cast<Index>(l)) |
                                               (~above & reinterpret_cast<Index>(lowestAtTop)));
        const Index ii = Index{} + i;
        k = (above & ii) | (~above & k);
        if (i + 1 == lowCount) {
            lowTop = top;
            lowSecond = second;
            lowLowestAtTop = lowestAtTop;
            lowK = k;
        }
    }
    const auto proved = [](Bounds t, Bounds sec, Bounds lowest, Index index) {
        const Index picked = t > Bounds{}, holds = lowest > sec;
        return (picked & ((holds & index) | (~holds & (Index{} - 2)))) | (~picked & (Index{} - 1));
    };
    const Index best = proved(top, second, lowestAtTop, k);
    const Index low = lowCount > 0 ? proved(lowTop, lowSecond, lowLowestAtTop, lowK) : Index{} - 1;
    std::memcpy(kBest, &best, sizeof best);
    std::memcpy(kLow, &low, sizeof low);
}

// answersOf() for offset m from intervals [lo, hi] holding its double powers, its strongest
// tones of all and of the low ones as provenStrongestSideBySide() gives them: false when they
// leave the answers open.
bool screenedAnswers(const ToneSet& tones, int32_t count, const float* lo, const float* hi, bool shifted, int32_t m,
                     int32_t kBest, int32_t kLow, bool checked, Answers* out) {
    if (kBest == -2) return false;
    // A strongest tone among the low ones (or none at all) is also the strongest low one,
    // whether or not the low ones alone prove it.
    if (kBest >= 0 && tones.freq[kBest] < kDataTonesBelow) kLow = kBest;
    if (kBest == -1) kLow = -1;
    if (kLow == -2) return false;
    const double bestLo = kBest >= 0 ? lo[binOf(shifted, m, kBest)] : 0.0;
    const double bestHi = kBest >= 0 ? hi[binOf(shifted, m, kBest)] : 0.0;
    const double lowLo = kLow >= 0 ? lo[binOf(shifted, m, kLow)] : 0.0;
    const double lowHi = kLow >= 0 ? hi[binOf(shifted, m, kLow)] : 0.0;
    // Whether a 1200 Hz answer is weak, from the average's bounds: the saturating sum only
    // grows with the powers, so the bounds' sums bound it (made once, when first needed).
    int32_t sumLo = 0, sumHi = 0;
    bool summed = false;
    auto weak = [&](double pLo, double pHi) {
        if (!summed) {
            for (int32_t i = 0; i < count; ++i) {
                sumLo = saturatingSum(lo[binOf(shifted, m, i)], sumLo);
                sumHi = saturatingSum(hi[binOf(shifted, m, i)], sumHi);
            }
            summed = true;
        }
        return provenWeak(pLo, pHi, sumLo / count, sumHi / count);
    };
    int32_t bestFreq = kBest >= 0 ? static_cast<int32_t>(tones.freq[kBest]) : 0;
    if (bestFreq == 1200) {
        const int32_t w = weak(bestLo, bestHi);
        if (w < 0) return false;
        if (w == 1) bestFreq = 1000;
    }
    int32_t answer = bestFreq;
    if (checked) {
        // The same tone (or none) for both: its power is within 6 dB of itself.
        bool takeLow = true;
        if (kLow != kBest) {
            if (lowLo * kLowToneMargin >= bestHi) takeLow = true;
            else if (lowHi * kLowToneMargin < bestLo) takeLow = false;
            else return false;
        }
        if (takeLow) {
            answer = kLow >= 0 ? static_cast<int32_t>(tones.freq[kLow]) : 0;
            if (answer == 1200) {
                const int32_t w = weak(lowLo, lowHi);
                if (w < 0) return false;
                if (w == 1) answer = 1000;
            }
        }
    }
    *out = Answers{bestFreq, answer};
    return true;
}

// The screen over the current window for the offsets asked: their answers, or false when
// the allowances leave any open. approx and allowance get the screen's powers (bins
// [base, base + 8 groups)) and their allowances.
bool screenWindow(const ShiftedVisSearch& s, const ToneSet& tones, int32_t count, int32_t lowCount, bool shifted,
                  const int32_t* asked, int32_t askedCount, bool checked, int32_t base, int32_t groups, Answers* answers,
                  double* approx, double* allowance) {
    int32_t level = 0;
    for (int32_t b = 0; b < kVisHopsPerWindow; ++b) level += s.hopLevel[b];
    float power[kVisScreenBins], allowances[kVisScreenBins], lo[kVisScreenBins + 4], hi[kVisScreenBins + 4];
    windowBoundsScreen(s, level, base, groups, power, allowances, lo, hi);
    if (s.checkScreen)
        for (int32_t j = base; j < base + 8 * groups; ++j) {
            approx[j] = power[j];
            allowance[j] = allowances[j];
        }
    // Just past the bins screened the bounds are 0 (read by side-by-side lanes not used).
    for (int32_t j = base + 8 * groups; j < base + 8 * groups + 4; ++j) lo[j] = hi[j] = 0.0f;
    // The offsets asked are neighbours, those within 50 Hz of the picture's (at most three):
    // side by side from the lowest.
    int32_t lowest = kVisOffsets;
    for (int32_t o = 0; o < askedCount; ++o) lowest = std::min(lowest, asked[o]);
    int32_t kBest[4], kLow[4];
    provenStrongestSideBySide(lo, hi, binOf(shifted, lowest, 0), shifted ? 2 : 1, count, lowCount, kBest, kLow);
    for (int32_t o = 0; o < askedCount; ++o) {
        const int32_t m = asked[o];
        const int32_t kb = kBest[shifted ? m - lowest : 0], kl = kLow[shifted ? m - lowest : 0];
        if (!screenedAnswers(tones, count, lo, hi, shifted, m, kb, kl, checked || m != kUnshifted, &answers[o]))
            return false;
    }
    return true;
}

// The stretch [from, from + n) of the recent samples, if they are still kept.
const int16_t* recentStretch(ShiftedVisSearch& s, int64_t from, int32_t n) {
    if (from < 0 || from < s.seen - kVisRecent || from + n > s.seen || n > static_cast<int32_t>(std::size(s.segment)))
        return nullptr;
    for (int32_t k = 0; k < n; ++k) s.segment[k] = s.recent[(from + k) % kVisRecent];
    return s.segment;
}

// The offset of the header whose start bit ended near startBitEnd, read at offset step h:
// from the leader before the start bit, or from the start bit when there is no steady leader.
double measuredOffset(ShiftedVisSearch& s, int64_t startBitEnd, double h) {
    double coherence = 0;
    const int64_t leaderFrom = startBitEnd - kVisBitSamples - kLeaderSamples + kLeaderMargin;
    const int32_t leaderLength = static_cast<int32_t>(kLeaderSamples - 2 * kLeaderMargin);
    if (const int16_t* x = recentStretch(s, leaderFrom, leaderLength)) {
        const double f = measureToneHz(x, leaderLength, 1900.0 + h, &coherence);
        if (coherence >= kSteadyTone) return f - 1900.0;
    }
    const int64_t bitFrom = startBitEnd - kVisBitSamples + kStartBitMargin;
    const int32_t bitLength = static_cast<int32_t>(kVisBitSamples - 2 * kStartBitMargin);
    if (const int16_t* x = recentStretch(s, bitFrom, bitLength)) {
        const double f = measureToneHz(x, bitLength, 1200.0 + h, &coherence);
        if (coherence >= kSteadyTone) return f - 1200.0;
    }
    return h;
}

// The sample at which the start bit begins, near `around`: where 30 ms of the leader's tone
// before it and 30 ms of the start bit's after it are strongest together (both shifted by
// the header's offset), and each the least where the other belongs. Without a leader the
// start bit alone places it.
int64_t startBitBegins(ShiftedVisSearch& s, int64_t around, double offsetHz) {
    constexpr int64_t kSearch = 700;
    const int64_t from = around - kSearch - kVisBitSamples;
    const int32_t n = static_cast<int32_t>(2 * (kSearch + kVisBitSamples));
    const int16_t* x = recentStretch(s, from, n);
    if (x == nullptr) return around;
    // Running sums of the samples mixed down to each tone.
    static thread_local std::vector<std::complex<double>> leader, start;
    leader.assign(static_cast<size_t>(n) + 1, 0.0);
    start.assign(static_cast<size_t>(n) + 1, 0.0);
    const double kTwoPi = 2.0 * 3.14159265358979323846;
    const std::complex<double> stepLeader = std::polar(1.0, -kTwoPi * (1900.0 + offsetHz) / 44100.0);
    const std::complex<double> stepStart = std::polar(1.0, -kTwoPi * (1200.0 + offsetHz) / 44100.0);
    std::complex<double> turnLeader = 1.0, turnStart = 1.0;
    for (int32_t k = 0; k < n; ++k) {
        leader[static_cast<size_t>(k) + 1] = leader[static_cast<size_t>(k)] + static_cast<double>(x[k]) * turnLeader;
        start[static_cast<size_t>(k) + 1] = start[static_cast<size_t>(k)] + static_cast<double>(x[k]) * turnStart;
        turnLeader *= stepLeader;
        turnStart *= stepStart;
    }
    int64_t best = around;
    double bestScore = -1;
    for (int64_t t = kVisBitSamples; t + kVisBitSamples <= n; ++t) {
        const size_t before = static_cast<size_t>(t - kVisBitSamples), at = static_cast<size_t>(t),
                     after = static_cast<size_t>(t + kVisBitSamples);
        // Each tone where it belongs, less each where it does not: a sharp peak at the change.
        const double score = std::norm(leader[at] - leader[before]) + std::norm(start[after] - start[at]) -
                             std::norm(leader[after] - leader[at]) - std::norm(start[at] - start[before]);
        if (score > bestScore) {
            bestScore = score;
            best = from + t;
        }
    }
    return best;
}

// strongest() at several offsets: tone i of offset m is bin binOf(shifted, m, i) of the
// window's powers. Each offset's bookkeeping is strongest()'s own, operation for operation,
// four offsets side by side in the lanes of a register: the selections stay selections
// (which tone wins is as unpredictable as noise) and the saturating sums overlap.
using Mask = decltype(Lanes{} > Lanes{});
using Int4 = int32_t __attribute__((vector_size(16)));

CORVILUX_AVX2_CLONES void strongestAtOffsets(const ToneSet& tones, int32_t count, const double* power, bool shifted,
                                             const int32_t* offsets, int32_t n, VisAnalysis* out) {
    const Lanes lowest{-2147483648.0, -2147483648.0, -2147483648.0, -2147483648.0};
    const Lanes highest{2147483647.0, 2147483647.0, 2147483647.0, 2147483647.0};
    for (int32_t first = 0; first < n; first += 4) {
        // Lanes without an offset repeat the last; they are not used.
        int32_t m[4];
        for (int32_t l = 0; l < 4; ++l) m[l] = offsets[std::min(first + l, n - 1)];
        Lanes best{0.0, 0.0, 0.0, 0.0}, lowBest = best, sum = best;
        Mask bestFreq{0, 0, 0, 0}, lowBestFreq = bestFreq;
        for (int32_t i = 0; i < count; ++i) {
            const auto f = static_cast<int32_t>(tones.freq[i]);
            const Mask freq{f, f, f, f};
            const Lanes p{power[binOf(shifted, m[0], i)], power[binOf(shifted, m[1], i)], power[binOf(shifted, m[2], i)],
                          power[binOf(shifted, m[3], i)]};
            // Selections as masks: a lane takes the new value where its mask is all ones.
            const Mask stronger = p > best;
            best = reinterpret_cast<Lanes>((stronger & reinterpret_cast<Mask>(p)) | (~stronger & reinterpret_cast<Mask>(best)));
            bestFreq = (stronger & freq) | (~stronger & bestFreq);
            if (tones.freq[i] < kDataTonesBelow) {
                const Mask strongerLow = p > lowBest;
                lowBest = reinterpret_cast<Lanes>((strongerLow & reinterpret_cast<Mask>(p)) |
                                                  (~strongerLow & reinterpret_cast<Mask>(lowBest)));
                lowBestFreq = (strongerLow & freq) | (~strongerLow & lowBestFreq);
            }
            // saturatingSum(): limited below, then above, then truncated.
            const Lanes total = p + sum;
            const Mask overLowest = lowest < total;
            const Lanes above =
                reinterpret_cast<Lanes>((overLowest & reinterpret_cast<Mask>(total)) | (~overLowest & reinterpret_cast<Mask>(lowest)));
            const Mask underHighest = above < highest;
            const Lanes limited = reinterpret_cast<Lanes>((underHighest & reinterpret_cast<Mask>(above)) |
                                                          (~underHighest & reinterpret_cast<Mask>(highest)));
            sum = __builtin_convertvector(__builtin_convertvector(limited, Int4), Lanes);
        }
        for (int32_t l = 0; l < 4 && first + l < n; ++l)
            out[first + l] = VisAnalysis{best[l],
                                         static_cast<int32_t>(bestFreq[l]),
                                         static_cast<int32_t>(sum[l]),
                                         count,
                                         lowBest[l],
                                         static_cast<int32_t>(lowBestFreq[l])};
    }
}

} // namespace

double measureToneHz(const int16_t* x, int32_t n, double nearHz, double* coherence) {
    constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
    *coherence = 0;
    // Blocks short enough that +-100 Hz turns the phase by less than half a turn per block.
    const int32_t block = n >= 4 * 220 ? 220 : std::max<int32_t>(1, n / 4);
    const int32_t blocks = n / block;
    if (blocks < 2) return nearHz;
    auto mixedSum = [&](double f, int32_t from, int32_t count) {
        const std::complex<double> step = std::polar(1.0, -kTwoPi * f / 44100.0);
        std::complex<double> turn = std::polar(1.0, -kTwoPi * f / 44100.0 * from);
        std::complex<double> sum = 0;
        for (int32_t k = 0; k < count; ++k) {
            sum += static_cast<double>(x[from + k]) * turn;
            turn *= step;
        }
        return sum;
    };
    std::complex<double> lagged = 0, previous = mixedSum(nearHz, 0, block);
    double magnitudes = 0;
    for (int32_t b = 1; b < blocks; ++b) {
        const std::complex<double> z = mixedSum(nearHz, b * block, block);
        lagged += z * std::conj(previous);
        magnitudes += std::abs(z) * std::abs(previous);
        previous = z;
    }
    if (!(magnitudes > 0)) return nearHz;
    *coherence = std::abs(lagged) / magnitudes;
    const double coarse = nearHz + std::arg(lagged) * 44100.0 / (kTwoPi * block);
    // The two halves, a long way apart: the small turn left between them refines the figure.
    const int32_t half = n / 2;
    const std::complex<double> first = mixedSum(coarse, 0, half), second = mixedSum(coarse, half, half);
    if (std::abs(first) == 0 || std::abs(second) == 0) return coarse;
    return coarse + std::arg(second * std::conj(first)) * 44100.0 / (kTwoPi * half);
}

void visProvenStrongest(const float* lo, const float* hi, int32_t first, int32_t stride, int32_t count,
                        int32_t lowCount, int32_t* kBest, int32_t* kLow, bool plain) {
    (plain ? provenStrongestPlain : provenStrongestSideBySide)(lo, hi, first, stride, count, lowCount, kBest, kLow);
}

void visStrongestAtOffsets(VisSearchRange range, const double* power, const int32_t* offsets, int32_t n,
                           VisAnalysis* out, bool plain) {
    const ToneSet tones = toneFrequencies(range);
    const int32_t count = std::min<int32_t>(tones.count, (kVisShiftedBins - kVisOffsets + 1) / 2 + 1);
    n = std::clamp<int32_t>(n, 0, kVisOffsets);
    (plain ? strongestAtOffsetsPlain : strongestAtOffsets)(tones, count, power, true, offsets, n, out);
}

int32_t visSearchShifted(ShiftedVisSearch& s, const int16_t* samples, int32_t n, VisSearchRange range, bool shifted,
                         bool checked, int32_t* consumed, double* offsetHz, double nearHz) {
    // The offsets tried: all, or those near nearHz.
    bool tried[kVisOffsets];
    for (int32_t m = 0; m < kVisOffsets; ++m)
        tried[m] = std::isnan(nearHz) || std::abs(kLowestOffset + kOffsetStep * m - nearHz) <= kOffsetStep;
    prepareTables(s, range, shifted);
    const ToneSet tones = toneFrequencies(range);
    const int32_t count = std::min<int32_t>(tones.count, (kVisShiftedBins - kVisOffsets + 1) / 2 + 1);
    const bool leaderInRange = coversLeader(range);
    int32_t lowCount = 0; // the tones around the data bits' come first
    while (lowCount < count && tones.freq[lowCount] < kDataTonesBelow) ++lowCount;
    // Every offset tried, in the order they are asked.
    int32_t asked[kVisOffsets];
    int32_t askedCount = 0;
    for (int32_t order = 0; order < (shifted ? kVisOffsets : 1); ++order) {
        const int32_t m = shifted ? kOffsetOrder[order] : kUnshifted;
        if (shifted && !tried[m]) continue;
        asked[askedCount++] = m;
    }
    // The groups of bins the offsets tried read: tone i of offset m is bin m + 2 i.
    int32_t gFrom = 0, gTo = (s.bins + 3) / 4;
    if (shifted && !s.allBins && !std::isnan(nearHz)) {
        int32_t lowest = kVisOffsets, highest = -1;
        for (int32_t m = 0; m < kVisOffsets; ++m)
            if (tried[m]) {
                lowest = std::min(lowest, m);
                highest = std::max(highest, m);
            }
        if (highest >= 0) {
            gFrom = lowest / 4;
            gTo = std::min(gTo, (highest + 2 * (count - 1)) / 4 + 1);
        }
    }
    // The screen while a picture is watched, over the same bins in groups of eight (the
    // offsets near the picture's are neighbours, read side by side).
    int32_t binLo = kVisScreenBins, binHi = -1;
    for (int32_t o = 0; o < askedCount; ++o) {
        binLo = std::min(binLo, binOf(shifted, asked[o], 0));
        binHi = std::max(binHi, binOf(shifted, asked[o], count - 1));
    }
    const bool screen = !s.allBins && !std::isnan(nearHz) && askedCount > 0 && s.screenTurnsRepeat &&
                        (!shifted || binHi - binLo - 2 * (count - 1) < 4);
    const int32_t screenGroups = screen ? (binHi - binLo) / 8 + 1 : 0;
    const int32_t screenBase = screen ? std::min(binLo, kVisScreenBins - 8 * screenGroups) : 0;
    if (screen && screenBase != s.screenBase) {
        // The screen's hops were kept at other bins.
        std::fill(std::begin(s.screenMixedTo), std::end(s.screenMixedTo), 0);
        s.screenBase = screenBase;
    }
    auto mixScreen = [screenBase](ShiftedVisSearch& search, const int32_t* hop, int32_t slot, int32_t g0, int32_t g1) {
        // The slot's hop, counted back from the latest (the hops of a window are in slots
        // 0..8, the latest before hopAt).
        const int32_t latestSlot = search.hopAt == 0 ? kVisHopsPerWindow - 1 : search.hopAt - 1;
        const int32_t back = (latestSlot - slot + kVisHopsPerWindow) % kVisHopsPerWindow;
        mixHopScreen(search, hop, slot, search.hopCount - 1 - back, screenBase + 8 * g0, g1 - g0);
    };
    auto mixDouble = s.allBins ? mixHopPlain : mixHop;
    *offsetHz = 0.0;
    int32_t k = 0;
    while (k < n) {
        // The samples up to the end of the hop, or of the piece, at once.
        const int32_t take = std::min(n - k, kVisHop - s.hopFill);
        for (int32_t i = 0; i < take;) {
            const int32_t at = static_cast<int32_t>(s.seen % kVisRecent);
            const int32_t run = std::min(take - i, kVisRecent - at);
            std::memcpy(s.recent + at, samples + k + i, sizeof(int16_t) * static_cast<size_t>(run));
            s.seen += run;
            i += run;
        }
        s.hopFillLevel += takeIntoHop(s.hop + s.hopFill, samples + k, take);
        s.hopFill += take;
        k += take;
        if (s.hopFill < kVisHop) continue;
        s.hopFill = 0;
        completeHop(s);
        if (screen) bringUpToDate(s, 0, screenGroups, s.screenMixedTo, mixScreen);
        if (!screen || s.checkScreen) bringUpToDate(s, gFrom, gTo, s.groupMixedTo, mixDouble);
        if (s.hopsSeen < kVisHopsPerWindow) continue;

        Answers answers[kVisOffsets];
        double approx[kVisScreenBins], allowance[kVisScreenBins];
        const bool settled = screen && screenWindow(s, tones, count, lowCount, shifted, asked, askedCount, checked,
                                                    screenBase, screenGroups, answers, approx, allowance);
        if (settled) ++s.screenedWindows;
        if (!settled || s.checkScreen) {
            // The window mixed in double, the groups brought up to date with the hops the
            // screen took alone.
            if (screen) bringUpToDate(s, gFrom, gTo, s.groupMixedTo, mixDouble);
            double power[kVisShiftedBins];
            (s.allBins ? windowPowersPlain : windowPowers)(s, power, gFrom, gTo);
            VisAnalysis analysis[kVisOffsets];
            (s.allBins ? strongestAtOffsetsPlain : strongestAtOffsets)(tones, count, power, shifted, asked, askedCount,
                                                                        analysis);
            for (int32_t o = 0; o < askedCount; ++o) {
                const Answers exact = answersOf(analysis[o], checked || asked[o] != kUnshifted);
                if (settled) {
                    // What the screen settled must be what the double powers give, each power
                    // within its allowance.
                    if (exact.bestFreq != answers[o].bestFreq || exact.answer != answers[o].answer)
                        s.screenWorst = std::numeric_limits<double>::infinity();
                    for (int32_t i = 0; i < count; ++i) {
                        const int32_t b = binOf(shifted, asked[o], i);
                        const double error = std::abs(approx[b] - power[b]);
                        s.screenWorst = std::max(s.screenWorst, error == 0.0 ? 0.0 : error / allowance[b]);
                    }
                }
                answers[o] = exact;
            }
            if (!settled && screen) ++s.mixedWindows;
        }
        for (int32_t o = 0; o < askedCount; ++o) {
            const int32_t m = asked[o];
            VisDecision& d = s.decisions[m];
            const bool wasCollecting = d.visCollecting;
            int32_t code = -1;
            const bool ownChecks = checked || m != kUnshifted;
            const bool answered = decideOn(d, answers[o], &code, ownChecks, ownChecks && leaderInRange, m == kUnshifted);
            // The start bit ended inside this window, about half of it ago.
            if (!wasCollecting && d.visCollecting) s.startBitEnd[m] = s.seen - 220;
            if (!answered || code == -1) continue;
            const double h = kLowestOffset + kOffsetStep * m;
            *offsetHz = shifted ? measuredOffset(s, s.startBitEnd[m], h) : 0.0;
            const int64_t startBitEnd = startBitBegins(s, s.startBitEnd[m] - kVisBitSamples, *offsetHz) + kVisBitSamples;
            s.lastReadLateBy = (s.seen - 1) - (startBitEnd + kVisReadAfterStartBit);
            sstvLog("VIS code %d read %+.1f Hz off, %lld samples after its moment", code, *offsetHz,
                    static_cast<long long>(s.lastReadLateBy));
            for (VisDecision& other : s.decisions) other = VisDecision{};
            *consumed = k;
            return code;
        }
    }
    *consumed = n;
    return -1;
}

} // namespace corvilux

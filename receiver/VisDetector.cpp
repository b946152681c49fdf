// VIS header detector: every 49 samples the strongest of a few tones 100 Hz apart over the
// last 441 samples (10 ms), then start-bit and data-bit decisions from runs of answers.
#include "receiver/VisDetector.h"

#include <cmath>
#include <cstring>

namespace corvilux {
namespace {

constexpr int32_t kWindow = 441;       // 10 ms at 44100 Hz
constexpr int32_t kHop = 49;           // one analysis every 49 samples; 27 of them make 30 ms
constexpr int32_t kAnswersPerBit = 27;
constexpr int32_t kStartBitAnswers = 22; // 1200 Hz answers among the last 27 that make a start bit
constexpr int32_t kMaxTones = 64;

// Goertzel coefficient 2 cos(2 pi k / 441) of the bin nearest to f.
double goertzelCoefficient(double f) {
    const int32_t k = static_cast<int32_t>(f / 44100.0 * 441.0 + 0.5);
    const double omega = k * 6.2831853071794646 / 441.0;
    return 2.0 * std::cos(omega);
}

// p + sum in double, back to 32 bits with truncation, saturating (a tone of moderate level
// already overflows the sum).
int32_t saturatingSum(double power, int32_t sum) {
    const double total = power + sum;
    if (total >= 2147483647.0) return 2147483647;
    if (total <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(total);
}

// Strongest-tone bookkeeping, in ascending frequency order; ties keep the lower frequency.
void takePower(VisAnalysis& a, double power, double f) {
    if (power > a.best) {
        a.best = power;
        a.bestFreq = static_cast<int32_t>(f);
    }
    a.sum = saturatingSum(power, a.sum);
    a.count += 1;
}

using Lanes = double __attribute__((vector_size(16)));

// The Goertzel recurrences of 2 * kVectors tones run side by side over one window: each lane
// does exactly the scalar operations in the scalar order, so the powers are bit-identical.
template <int kVectors>
void goertzelSideBySide(const int32_t* window, const double* coefficient, double* power) {
    Lanes c[kVectors], s1[kVectors], s2[kVectors];
    for (int i = 0; i < kVectors; ++i) {
        c[i] = Lanes{coefficient[2 * i], coefficient[2 * i + 1]};
        s1[i] = Lanes{0.0, 0.0};
        s2[i] = Lanes{0.0, 0.0};
    }
    for (int32_t n = 0; n < kWindow; ++n) {
        const double v = window[n];
        const Lanes x{v, v};
        for (int i = 0; i < kVectors; ++i) {
            const Lanes s = c[i] * s1[i] - s2[i] + x;
            s2[i] = s1[i];
            s1[i] = s;
        }
    }
    for (int i = 0; i < kVectors; ++i) {
        const Lanes p = s1[i] * s1[i] + s2[i] * s2[i] - c[i] * s1[i] * s2[i];
        power[2 * i] = p[0];
        power[2 * i + 1] = p[1];
    }
}

// Up to ten tones per pass over the window.
void goertzelGroup(const int32_t* window, const double* coefficient, int count, double* power) {
    double c[10] = {};
    std::memcpy(c, coefficient, sizeof(double) * static_cast<size_t>(count));
    double p[10];
    switch ((count + 1) / 2) {
    case 1: goertzelSideBySide<1>(window, c, p); break;
    case 2: goertzelSideBySide<2>(window, c, p); break;
    case 3: goertzelSideBySide<3>(window, c, p); break;
    case 4: goertzelSideBySide<4>(window, c, p); break;
    default: goertzelSideBySide<5>(window, c, p); break;
    }
    std::memcpy(power, p, sizeof(double) * static_cast<size_t>(count));
}

} // namespace

VisSearchRange visSearchRange(bool isPad, bool slowDevice) {
    if (slowDevice) return {1100.0, 1400.0};
    if (isPad) return {1000.0, 2000.0};
    return {1000.0, 1600.0};
}

VisAnalysis visAnalyseReference(const int32_t* window, VisSearchRange range) {
    VisAnalysis a{0.0, 0, 0, 0};
    for (double f = range.f0; f < range.f1; f += 100.0) {
        const double c = goertzelCoefficient(f);
        double s1 = 0.0, s2 = 0.0;
        for (int32_t n = 0; n < kWindow; ++n) {
            const double s = c * s1 - s2 + window[n];
            s2 = s1;
            s1 = s;
        }
        takePower(a, s1 * s1 + s2 * s2 - c * s1 * s2, f);
    }
    return a;
}

VisAnalysis visAnalyse(const int32_t* window, VisSearchRange range) {
    VisAnalysis a{0.0, 0, 0, 0};
    double freq[kMaxTones];
    double coefficient[kMaxTones];
    double power[kMaxTones];
    int count = 0;
    for (double f = range.f0; f < range.f1 && count < kMaxTones; f += 100.0) {
        freq[count] = f;
        coefficient[count] = goertzelCoefficient(f);
        ++count;
    }
    for (int first = 0; first < count; first += 10) {
        const int group = count - first < 10 ? count - first : 10;
        goertzelGroup(window, coefficient + first, group, power + first);
    }
    for (int i = 0; i < count; ++i) takePower(a, power[i], freq[i]);
    return a;
}

int32_t visDetect(VisDetector& d, int32_t x, VisSearchRange range) {
    d.visWindow[d.visFill] = x;
    const int32_t oldFill = d.visFill;
    d.visFill = oldFill + 1;
    if (oldFill < kWindow - 1) return -1;

    const VisAnalysis a = visAnalyse(d.visWindow, range);
    int32_t bestFreq = a.bestFreq;
    const int32_t avg = a.count > 0 ? a.sum / a.count : 0;
    // A weak 1200 Hz answer is no start-bit tone.
    if (bestFreq == 1200 && a.best < 3 * static_cast<int64_t>(avg)) bestFreq = 1000;

    std::memmove(d.visHistory, d.visHistory + 1, sizeof(int32_t) * (kAnswersPerBit - 1));
    d.visHistory[kAnswersPerBit - 1] = bestFreq;
    int32_t n1200 = 0;
    for (int32_t f : d.visHistory) n1200 += f == 1200;

    bool read = d.visCollecting;
    if (!read && n1200 >= kStartBitAnswers && bestFreq != 1200) {
        // The start bit has just ended: this answer is the first of bit 0.
        d.visCollecting = true;
        d.visBits = 0;
        read = true;
    }
    if (read) {
        d.visFreqSum += bestFreq;
        if (d.visFreqCount++ >= kAnswersPerBit - 1) {
            d.visBits >>= 1;
            if (d.visFreqSum <= 32399) d.visBits |= 0x8000; // mean below 1200 Hz: 1100 Hz, a 1
            d.visFreqSum = 0;
            d.visFreqCount = 0;
            if (d.visBitCount++ > 14) {
                // Sixteen bit periods read; the first bit is bit 0.
                d.visCollecting = false;
                d.visFreqSum = 0;
                d.visFreqCount = 0;
                d.visBitCount = 0;
                const int32_t code = static_cast<int32_t>(d.visBits & 0x7F);
                if (code != 35) return code == 0 ? -1 : code;
                const int32_t word = static_cast<int32_t>(d.visBits);
                switch (word) {
                case 0x2523: return 130; // MP73
                case 0x2923: return 131; // MP115
                case 0x2A23: return 132; // MP140
                case 0x2C23: return 133; // MP175
                case 0x4523: return 134; // MR73
                case 0x4623: return 135; // MR90
                case 0x4923: return 136; // MR115
                case 0x4A23: return 137; // MR140
                case 0x4C23: return 138; // MR175
                default: return word;
                }
            }
        }
    }

    // Slide by one hop. After a code the spare entry holds the newest sample; it moves with
    // the others so no sample is lost.
    std::memmove(d.visWindow, d.visWindow + kHop, sizeof(int32_t) * static_cast<size_t>(oldFill + 1 - kHop));
    d.visFill = oldFill - (kHop - 1);
    return -1;
}

} // namespace corvilux

// Noise for tests of false pictures: white, or band-limited to 300..2800 Hz (a receiver's
// audio with the squelch open), at a given level, fast enough for hours of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvilux::test {

enum class NoiseKind { White, Band300To2800 };

class NoiseSource {
public:
    // dbfs: RMS level against a full-scale value of 32767; samples beyond 16 bits are clipped.
    NoiseSource(NoiseKind kind, double dbfs, uint64_t seed);
    void fill(int16_t* out, size_t n);

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double z1 = 0, z2 = 0;
        double step(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    double gaussian();
    double filtered();

    NoiseKind kind_;
    uint64_t state_;
    Biquad stages_[4]{};
    double scale_ = 1;
};

// The RMS level in dBFS of a sine of amplitude (against 32767).
double sineDbfs(double amplitude);

// The level of white noise that lies snrDb under a sine of amplitude in 3 kHz, the usual
// bandwidth of an SNR figure: white noise over 22.05 kHz has 3000 / 22050 of its power there.
double whiteNoiseDbfs(double amplitude, double snrDb);

// Mixes noise of kind at dbfs (NoiseSource's, seeded by seed, its first value for sample 0)
// into samples from index from on, clipped to 16 bits.
void addNoise(std::vector<int16_t>& samples, NoiseKind kind, double dbfs, uint64_t seed, size_t from = 0);

} // namespace corvilux::test

// Noise for tests: an xorshift generator, a sum of four uniform values for a near-Gaussian
// spread, and two second-order high-pass and two low-pass sections for the band.
#include "support/Noise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvilux::test {
namespace {

constexpr double kRate = 44100.0;
constexpr double kQ[2] = {0.5411961, 1.3065630}; // fourth-order Butterworth in two sections

enum class Pass { Low, High };

// The bilinear-transform biquad of the usual audio formulas.
void design(Pass pass, double hz, double q, double* b, double* a) {
    const double w = 2 * std::numbers::pi * hz / kRate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    if (pass == Pass::Low) {
        b[0] = (1 - c) / 2 / a0;
        b[1] = (1 - c) / a0;
        b[2] = b[0];
    } else {
        b[0] = (1 + c) / 2 / a0;
        b[1] = -(1 + c) / a0;
        b[2] = b[0];
    }
    a[0] = -2 * c / a0;
    a[1] = (1 - alpha) / a0;
}

} // namespace

NoiseSource::NoiseSource(NoiseKind kind, double dbfs, uint64_t seed) : kind_(kind), state_(seed * 2654435761u + 1) {
    for (int i = 0; i < 4; ++i) {
        double b[3], a[2];
        design(i < 2 ? Pass::High : Pass::Low, i < 2 ? 300.0 : 2800.0, kQ[i % 2], b, a);
        stages_[i] = Biquad{b[0], b[1], b[2], a[0], a[1]};
    }
    // The filter's power gain, measured on a second of its own noise and the sections reset.
    double gain = 1;
    if (kind_ == NoiseKind::Band300To2800) {
        const uint64_t saved = state_;
        double sum = 0;
        for (int i = 0; i < 4410; ++i) filtered();
        constexpr int kMeasured = 441000;
        for (int i = 0; i < kMeasured; ++i) {
            const double v = filtered();
            sum += v * v;
        }
        gain = std::sqrt(sum / kMeasured);
        state_ = saved;
        for (Biquad& s : stages_) s.z1 = s.z2 = 0;
    }
    scale_ = 32767.0 * std::pow(10.0, dbfs / 20.0) / gain;
}

double NoiseSource::gaussian() {
    // Four uniform values in -1..1: variance 4/3, scaled to 1.
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        sum += static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
    return sum * 0.8660254037844386;
}

double NoiseSource::filtered() {
    double v = gaussian();
    for (Biquad& s : stages_) v = s.step(v);
    return v;
}

void NoiseSource::fill(int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const double v = (kind_ == NoiseKind::White ? gaussian() : filtered()) * scale_;
        out[i] = static_cast<int16_t>(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : std::lround(v));
    }
}

double sineDbfs(double amplitude) { return 20 * std::log10(amplitude / std::sqrt(2.0) / 32767); }

double whiteNoiseDbfs(double amplitude, double snrDb) {
    return sineDbfs(amplitude) - snrDb + 10 * std::log10(22050.0 / 3000.0);
}

void addNoise(std::vector<int16_t>& samples, NoiseKind kind, double dbfs, uint64_t seed, size_t from) {
    NoiseSource noise(kind, dbfs, seed);
    std::vector<int16_t> n(samples.size());
    noise.fill(n.data(), n.size());
    for (size_t i = from; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::clamp(samples[i] + n[i], -32768, 32767));
}

} // namespace corvilux::test

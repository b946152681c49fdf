// What the receiver measured of the picture under way (or the last one): written on the
// worker thread as it learns it, read by whoever reports or saves the picture. Each value
// is its own atomic; NaN means not (yet) measured.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace corvilux {

inline constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

class PictureMeasurements {
public:
    // A new picture: nothing known yet; `header` says whether it began with a header.
    void reset(bool header) {
        header_.store(header, std::memory_order_relaxed);
        offsetHz_.store(kNotMeasured, std::memory_order_relaxed);
        clockPpm_.store(kNotMeasured, std::memory_order_relaxed);
        phase_.store(kNotMeasured, std::memory_order_relaxed);
        snrDb_.store(kNotMeasured, std::memory_order_release);
    }

    // Tones' offset from their nominal frequencies, Hz, positive when they arrive high.
    void setOffsetHz(double v) { offsetHz_.store(v, std::memory_order_release); }
    // The sender's line clock against ours, ppm, positive when its lines are shorter.
    void setClockPpm(double v) { clockPpm_.store(v, std::memory_order_release); }
    // Where the picture's lines start, in store positions (what the phase control holds).
    void setPhase(double v) { phase_.store(v, std::memory_order_release); }
    void setSnrDb(double v) { snrDb_.store(v, std::memory_order_release); }

    bool header() const { return header_.load(std::memory_order_acquire); }
    std::optional<double> offsetHz() const { return known(offsetHz_); }
    std::optional<double> clockPpm() const { return known(clockPpm_); }
    std::optional<double> phase() const { return known(phase_); }
    std::optional<double> snrDb() const { return known(snrDb_); }
    // The offset to correct by: 0 while none is measured.
    double offsetOrZero() const {
        const double v = offsetHz_.load(std::memory_order_acquire);
        return std::isnan(v) ? 0.0 : v;
    }

private:
    static std::optional<double> known(const std::atomic<double>& a) {
        const double v = a.load(std::memory_order_acquire);
        if (std::isnan(v)) return std::nullopt;
        return v;
    }

    std::atomic<bool> header_{true};
    std::atomic<double> offsetHz_{kNotMeasured};
    std::atomic<double> clockPpm_{kNotMeasured};
    std::atomic<double> phase_{kNotMeasured};
    std::atomic<double> snrDb_{kNotMeasured};
};

} // namespace corvilux

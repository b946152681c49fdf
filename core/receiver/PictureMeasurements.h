// What the receiver measured of the picture under way (or the last one): written on the
// worker thread as it learns it, read by whoever reports or saves the picture. Each value
// is its own atomic; NaN means not (yet) measured.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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
        setCallsign("");
    }

    // Tones' offset from their nominal frequencies, Hz, positive when they arrive high.
    void setOffsetHz(double v) { offsetHz_.store(v, std::memory_order_release); }
    // The sender's line clock against ours, ppm, positive when its lines are shorter.
    void setClockPpm(double v) { clockPpm_.store(v, std::memory_order_release); }
    // Where the picture's lines start, in store positions (what the phase control holds).
    void setPhase(double v) { phase_.store(v, std::memory_order_release); }
    void setSnrDb(double v) { snrDb_.store(v, std::memory_order_release); }

    // The callsign an FSK ID after the picture gave (cut to kCallsignBytes - 1 characters);
    // "" for none. One writer at a time (the worker).
    void setCallsign(const char* call) {
        uint64_t words[kCallsignWords]{};
        for (size_t i = 0; i + 1 < kCallsignBytes && call[i] != '\0'; ++i)
            words[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(call[i])) << (8 * (i % 8));
        // A sequence lock: odd while the words change, so a reader never mixes two calls.
        const uint32_t sequence = callsignSequence_.load(std::memory_order_relaxed);
        callsignSequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t w = 0; w < kCallsignWords; ++w) callsign_[w].store(words[w], std::memory_order_relaxed);
        callsignSequence_.store(sequence + 2, std::memory_order_release);
    }
    std::optional<std::string> callsign() const {
        uint64_t words[kCallsignWords];
        for (;;) {
            const uint32_t before = callsignSequence_.load(std::memory_order_acquire);
            for (size_t w = 0; w < kCallsignWords; ++w) words[w] = callsign_[w].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && callsignSequence_.load(std::memory_order_relaxed) == before) break;
        }
        std::string call;
        for (size_t i = 0; i + 1 < kCallsignBytes; ++i) {
            const auto c = static_cast<char>((words[i / 8] >> (8 * (i % 8))) & 0xFF);
            if (c == '\0') break;
            call += c;
        }
        if (call.empty()) return std::nullopt;
        return call;
    }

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
    static constexpr size_t kCallsignBytes = 16;
    static constexpr size_t kCallsignWords = kCallsignBytes / 8;
    std::atomic<uint32_t> callsignSequence_{0};
    std::atomic<uint64_t> callsign_[kCallsignWords]{};
};

} // namespace corvilux

// Test helpers for the receiver: a tone sequence generator, VIS headers, a poster that
// records what the engine posts, and feeding samples to an engine block by block.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "support/TestSignal.h"

namespace corvilux::test {

// Phase-continuous tones at 44100 Hz, 16-bit.
struct Tones {
    std::vector<int16_t> samples;
    double phase = 0;
    double carryMs = 0;

    void tone(double hz, double ms, double amplitude = 12000) {
        carryMs += ms * 44.1;
        const int n = static_cast<int>(carryMs);
        carryMs -= n;
        for (int i = 0; i < n; ++i) {
            samples.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
            phase += 2 * M_PI * hz / 44100.0;
        }
    }
    void silence(double ms) { tone(0, ms, 0); }
};

// The eight bits of a standard code: seven data bits and even parity.
inline uint32_t standardVISWord(uint32_t code) {
    return code | static_cast<uint32_t>(__builtin_popcount(code) & 1) << 7;
}

// Leader, start bit, `bits` data bits of 30 ms (1100 Hz for 1, 1300 Hz for 0, least
// significant first) and the stop bit. Returns the index of the first sample after the start bit.
inline size_t appendVISHeader(Tones& t, uint32_t word, int bits) {
    t.tone(1900, 300);
    t.tone(1200, 30);
    const size_t startBitEnd = t.samples.size();
    for (int i = 0; i < bits; ++i) t.tone((word >> i) & 1 ? 1100 : 1300, 30);
    t.tone(1200, 30);
    return startBitEnd;
}

class RecordingPoster final : public MainThreadPoster {
public:
    void post(const EngineMessage& message) override { messages.push_back(message); }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const EngineMessage& m : messages)
            if (m.kind == MessageKind::SetSSTVTitle) out.emplace_back(m.text);
        return out;
    }
    int count(MessageKind kind) const {
        int n = 0;
        for (const EngineMessage& m : messages) n += m.kind == kind;
        return n;
    }
    bool hasTitle(const std::string& text) const {
        for (const std::string& t : titles())
            if (t == text) return true;
        return false;
    }

    std::vector<EngineMessage> messages;
};

// Hands samples to the engine in whole blocks, the last one padded with silence. False when
// the engine did not take a block whole.
inline bool feedBlocks(SSTVEngine& engine, const std::vector<int16_t>& samples) {
    std::vector<int16_t> block(kInputBlockSize);
    bool whole = true;
    for (size_t at = 0; at < samples.size(); at += kInputBlockSize) {
        std::fill(block.begin(), block.end(), int16_t{0});
        std::copy_n(samples.begin() + static_cast<long>(at), std::min<size_t>(kInputBlockSize, samples.size() - at),
                    block.begin());
        whole &= engine.SSTVDemod(kInputBlockSize, block.data()) == kInputBlockSize;
    }
    return whole;
}

// feedBlocks, then silence until the receiver waits for a header again (or is idle), at most
// maxSilentBlocks blocks of it.
inline void feedUntilWaiting(SSTVEngine& engine, const std::vector<int16_t>& samples, int maxSilentBlocks) {
    feedBlocks(engine, samples);
    const std::vector<int16_t> silence(kInputBlockSize, 0);
    for (int n = 0; n < maxSilentBlocks; ++n) {
        const int32_t s = engine.receiver().decodeState();
        if (s == kDecodeWaitingForVIS || s == kDecodeIdle) break;
        engine.SSTVDemod(kInputBlockSize, silence.data());
    }
}

// The mode's part of the receive canvas as RGB.
inline RgbPicture canvasPicture(SSTVEngine& engine, const SSTVMode& m) {
    RgbPicture p(m.pixelsPerLine, m.numLines);
    const Canvas& c = engine.receiver().canvas();
    for (int y = 0; y < m.numLines && y < canvasHeight; ++y)
        for (int x = 0; x < m.pixelsPerLine && x < canvasWidth; ++x)
            std::copy_n(&c.pixels[(static_cast<size_t>(y) * canvasWidth + x) * 4 + 1], 3, p.at(x, y));
    return p;
}

// PSNR of decoded rows [fromRow, toRow) against the sent picture moved down by rowShift and
// right by shift (clamped at its edges), over the columns the signal carries less a border;
// grey compares the first channel with the sent luminance.
inline double carriedPsnr(const RgbPicture& got, const RgbPicture& sent, const TestSignal& s, int fromRow, int toRow,
                          int rowShift, int shift, bool grey) {
    double sum = 0;
    long n = 0;
    const int border = 4;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = s.firstColumn + border; x < s.endColumn - border; ++x) {
            const uint8_t* a = got.at(x, y);
            const uint8_t* b = sent.at(std::clamp(x - shift, 0, sent.width - 1), std::clamp(y - rowShift, 0, sent.height - 1));
            if (grey) {
                const double g = 0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2];
                sum += (a[0] - g) * (a[0] - g);
                ++n;
                continue;
            }
            for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * double(a[c] - b[c]);
            n += 3;
        }
    const double mse = sum / std::max<long>(n, 1);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255 / mse);
}

} // namespace corvilux::test

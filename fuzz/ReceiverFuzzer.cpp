// The receiver fed arbitrary samples in an arbitrary mode with arbitrary phase and skew
// slider values, then painted again in a second mode, as a control change does.
//
// Input: mode index, flags, phase (2 bytes), skew (2 bytes), second mode index, a count,
// then the signal: raw 16-bit samples (repeated `count` times), or with flag 0x20 a tone
// program of 3-byte steps (frequency 0..4095 Hz, duration 0..255 ms) at amplitude count x 128,
// which reaches headers and lines far sooner than raw noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/MessageQueue.h"
#include "common/SampleRate.h"
#include "engine/SSTVEngine.h"
#include "modes/SSTVModes.h"
#include "receiver/Adjustments.h"

namespace {

using namespace corvilux;

constexpr int kMostBlocks = 12; // about 2.7 s of audio per input: a header and some lines
constexpr size_t kHeader = 8;

class DiscardingPoster final : public MainThreadPoster {
public:
    void post(const EngineMessage& message) override {
        // Titles are zero-terminated within their room.
        if (message.kind == MessageKind::SetSSTVTitle && std::memchr(message.text, 0, sizeof message.text) == nullptr)
            __builtin_trap();
    }
};

std::vector<int16_t> rawSignal(const uint8_t* data, size_t size, int repeats) {
    std::vector<int16_t> one(size / 2);
    if (!one.empty()) std::memcpy(one.data(), data, one.size() * 2);
    std::vector<int16_t> signal;
    const size_t most = static_cast<size_t>(kMostBlocks) * kInputBlockSize;
    for (int r = 0; r < std::max(1, repeats) && signal.size() < most && !one.empty(); ++r)
        signal.insert(signal.end(), one.begin(), one.begin() + static_cast<long>(std::min(one.size(), most - signal.size())));
    return signal;
}

std::vector<int16_t> toneSignal(const uint8_t* data, size_t size, int amplitudeStep) {
    std::vector<int16_t> signal;
    const size_t most = static_cast<size_t>(kMostBlocks) * kInputBlockSize;
    const double amplitude = std::min(32767, std::max(1, amplitudeStep) * 128);
    double phase = 0;
    for (size_t at = 0; at + 3 <= size && signal.size() < most; at += 3) {
        const double hz = ((data[at] << 8) | data[at + 1]) & 0xFFF;
        const size_t n = std::min<size_t>(static_cast<size_t>(data[at + 2] * kSamplesPerMs), most - signal.size());
        for (size_t i = 0; i < n; ++i) {
            signal.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
            phase = std::fmod(phase + 2 * M_PI * hz / kSampleRateHz, 2 * M_PI);
        }
    }
    return signal;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    static DiscardingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    const auto codes = listedVISCodes(engine->sstvModes());

    const uint8_t flags = data[1];
    Receiver& receiver = engine->receiver();
    engine->setVISCode(codes[data[0] % codes.size()]);
    receiver.setAutoStart(flags & 0x01);
    receiver.setAutoType(flags & 0x02);
    receiver.setSlowDevice(flags & 0x04);
    receiver.setIsPad(flags & 0x08);
    if (flags & 0x40) receiver.setOptions(ReceiverOptions::classic()); // otherwise checked headers, ten tones
    const float phase = kPhaseSliderRange.minimum + float(((data[2] << 8) | data[3]) % 2201);
    const float skew = kPhoneSkewSliderRange.minimum + float(((data[4] << 8) | data[5]) % 401);
    engine->setSSTVSkew(skewFromSlider(skew));
    receiver.setSSTVOffset(offsetFromPhaseSlider(phase, engine->currentMode().lineTime));
    if (flags & 0x10) engine->startButton();

    const std::vector<int16_t> signal = (flags & 0x20) ? toneSignal(data + kHeader, size - kHeader, data[7])
                                                       : rawSignal(data + kHeader, size - kHeader, data[7]);
    std::vector<int16_t> block(kInputBlockSize);
    for (size_t at = 0; at < signal.size(); at += kInputBlockSize) {
        std::fill(block.begin(), block.end(), 0);
        std::copy(signal.begin() + static_cast<long>(at),
                  signal.begin() + static_cast<long>(std::min(signal.size(), at + kInputBlockSize)), block.begin());
        if (engine->SSTVDemod(kInputBlockSize, block.data()) != kInputBlockSize) __builtin_trap();
        const int32_t code = engine->visCode();
        if (code < 0 || code >= kModeSlots || engine->sstvModes()[static_cast<size_t>(code)].name[0] == '\0')
            __builtin_trap(); // the receiver only ever switches to a listed mode
    }

    // Decoded again in another mode with the same sliders.
    engine->setVISCode(codes[data[6] % codes.size()]);
    receiver.setSSTVOffset(offsetFromPhaseSlider(phase, engine->currentMode().lineTime));
    engine->repaintStoredPicture();
    return 0;
}

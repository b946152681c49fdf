// The VIS header that opens every transmission, and the lead-in tone to the first line.
#include <cstdint>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "modes/LineLayout.h"
#include "transmitter/LineEncoder.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

namespace {

// Modes whose lead-in differs from their colour type's.
struct LeadIn {
    int32_t code;
    float microseconds;
};
constexpr LeadIn kLeadInByCode[] = {{2, 150}, {6, 1100}, {10, 4000}, {14, 0}, {18, 4600}, {22, 4600}, {30, 87000}};

// Samples at 44100 Hz of one header bit period.
constexpr int64_t kBitSamples = 1323;

// The receiver reads sixteen bit periods after the start bit (the first analysis hears a
// data bit 244 samples in, then 431 analyses of 49 samples), waits, and starts its line
// clock startDelay later, of which the first 95000 samples are its own inserted silence.
// The lead-in that puts the first line there, after a header of dataBits bits and the stop bit.
float leadInToLineClock(const SSTVMode& mode, int32_t dataBits) {
    const int64_t headerRead = 244 + 431 * 49;
    const auto wait = static_cast<int64_t>(mode.lineTime * -kSamplesPerMs + 10584.0);
    const int64_t clockStart = headerRead + (wait < 0 ? -wait : 0) + mode.startDelay + 3 - 95000;
    const int64_t headerEnd = (dataBits + 1) * kBitSamples;
    const int64_t samples = clockStart > headerEnd ? clockStart - headerEnd : 0;
    return static_cast<float>(static_cast<double>(samples) * 1000.0 / kSamplesPerMs);
}

// The 1900 Hz lead-in after the stop bit, in microseconds: by colour type, then by code.
float startOffsetFor(const SSTVModeTable& modes, ColorType colorType, int32_t code, int32_t dataBits) {
    float startOffset = lineLayout(colorType).leadInMicroseconds;
    for (const LeadIn& l : kLeadInByCode)
        if (l.code == code) startOffset = l.microseconds;
    if (startOffset == kLeadInToLineClock) startOffset = leadInToLineClock(modes[static_cast<size_t>(code)], dataBits);
    return startOffset;
}

// Leader, break, leader and start bit, then the stop bit after the data bits.
constexpr double kHeaderFrameMicroseconds = 300000 + 10000 + 300000 + 30000 + 30000;
constexpr double kHeaderBitMicroseconds = 30000;

} // namespace

double transmissionSeconds(const SSTVModeTable& sstvModes, int32_t code, double skew, bool standardTiming,
                           double voxLeadMs) {
    if (code < 0 || code >= kModeSlots) return 0.0;
    const SSTVMode& mode = sstvModes[static_cast<size_t>(code)];
    if (mode.numLines <= 0) return 0.0;
    const int32_t dataBits = extendedVISWord(code) >= 0 ? 16 : 8;
    const double header = kHeaderFrameMicroseconds + dataBits * kHeaderBitMicroseconds +
                          startOffsetFor(sstvModes, mode.colorType, code, dataBits);
    const int32_t lines = linesToSend(mode, code, standardTiming);
    const double microseconds = (voxLeadMs > 0.0 ? voxLeadMs * 1000.0 : 0.0) +
                                (header + lines * mode.lineTime * 1000.0) * skew;
    return microseconds / 1e6;
}

double Transmitter::transmissionSeconds() const {
    return corvilux::transmissionSeconds(sstvModes, visCode.load(), sstvSkew.load(),
                                         TransmitterState::standardTiming.load(),
                                         static_cast<double>(voxLeadMicroseconds) / 1000.0);
}

void Transmitter::createSSTVHeaderAudio() {
    const double skew = sstvSkew.load();
    const int32_t code = visCode.load();
    // A code outside the table has no colour type: no lead-in unless the code has its own.
    const ColorType colorType =
        (code >= 0 && code < kModeSlots) ? sstvModes[static_cast<size_t>(code)].colorType : ColorType::Unused;

    int32_t headerSamples = 0;
    auto send = [&](float frequency, double microseconds) {
        headerSamples += sendTone(tone, output, frequency, static_cast<float>(microseconds * skew));
    };

    // Keys a rig's VOX before the header; outside the line clock, like the rig's delay.
    if (voxLeadMicroseconds > 0.0f) headerSamples += sendTone(tone, output, 1900, voxLeadMicroseconds);
    send(1900, 300000); // leader
    send(1200, 10000);  // break
    send(1900, 300000); // leader
    send(1200, 30000);  // start bit
    // Bits 0 to 6 of the code, least significant first, then the eighth bit: even parity,
    // which receivers that check it need, or with parity off bit 7 of the code as it is (a
    // 0 for every code with a plain header). The MP and MR modes send their 16-bit word instead.
    const int32_t extended = extendedVISWord(code);
    int32_t word = extended >= 0 ? extended : code & 0xFF;
    const int32_t dataBits = extended >= 0 ? 16 : 8;
    if (extended < 0 && TransmitterState::headerParity.load())
        word = (code & 0x7F) | (__builtin_popcount(static_cast<unsigned>(code & 0x7F)) & 1) << 7;
    for (int bit = 0; bit < dataBits; ++bit) send(((word >> bit) & 1) ? 1100.0f : 1300.0f, 30000);
    send(1200, 30000); // stop bit

    const float startOffset = startOffsetFor(sstvModes, colorType, code, dataBits);
    sstvLog("startOffset %g", startOffset);
    // A lead-in to the line clock (up to a second and a half) is black and goes out with
    // the first line: with the header it would not fit the ring.
    if (lineLayout(colorType).leadInMicroseconds == kLeadInToLineClock) {
        encoder.pendingLeadInMicroseconds = startOffset;
    } else {
        encoder.pendingLeadInMicroseconds = 0;
        send(1900, startOffset);
    }
    sstvLog("header samples: %d", headerSamples);
}

} // namespace corvilux

// The VIS header that opens every transmission, and the lead-in tone to the first line.
#include "common/Log.h"
#include "modes/LineLayout.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

namespace {

// Modes whose lead-in differs from their colour type's.
struct LeadIn {
    int32_t code;
    float microseconds;
};
constexpr LeadIn kLeadInByCode[] = {{2, 150}, {6, 1100}, {10, 4000}, {14, 0}, {18, 4600}, {22, 4600}, {30, 87000}};

// The 1900 Hz lead-in after the stop bit, in microseconds: by colour type, then by code.
float startOffsetFor(ColorType colorType, int32_t code) {
    float startOffset = lineLayout(colorType).leadInMicroseconds;
    for (const LeadIn& l : kLeadInByCode)
        if (l.code == code) startOffset = l.microseconds;
    return startOffset;
}

} // namespace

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

    send(1900, 300000); // leader
    send(1200, 10000);  // break
    send(1900, 300000); // leader
    send(1200, 30000);  // start bit
    // Bits 0 to 6 of the code, least significant first, then the eighth bit: even parity,
    // which receivers that check it need, or with parity off bit 7 of the code as it is (a
    // 0 for every transmittable code).
    int32_t word = code & 0xFF;
    if (TransmitterState::headerParity.load())
        word = (code & 0x7F) | (__builtin_popcount(static_cast<unsigned>(code & 0x7F)) & 1) << 7;
    for (int bit = 0; bit < 8; ++bit) send(((word >> bit) & 1) ? 1100.0f : 1300.0f, 30000);
    send(1200, 30000); // stop bit

    const float startOffset = startOffsetFor(colorType, code);
    sstvLog("startOffset %g", startOffset);
    send(1900, startOffset);
    sstvLog("header samples: %d", headerSamples);
}

} // namespace corvilux

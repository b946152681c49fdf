// The VIS header that opens every transmission, and the lead-in tone to the first line.
#include "common/Log.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

namespace {

// The 1900 Hz lead-in after the stop bit, in microseconds: by colour type, then by code.
float startOffsetFor(int32_t colorType, int32_t code) {
    float startOffset = 0;
    switch (colorType) {
    case 0: startOffset = 39000; break;
    case 2: startOffset = 9000; break;
    case 10: startOffset = 83000; break;
    default: break;
    }
    switch (code) {
    case 2: startOffset = 150; break;
    case 6: startOffset = 1100; break;
    case 10: startOffset = 4000; break;
    case 14: startOffset = 0; break;
    case 18:
    case 22: startOffset = 4600; break;
    case 30: startOffset = 87000; break;
    default: break;
    }
    return startOffset;
}

} // namespace

void Transmitter::createSSTVHeaderAudio() {
    const double skew = sstvSkew.load();
    const int32_t code = visCode.load();
    const int32_t colorType = (code >= 0 && code < kModeSlots) ? sstvModes[static_cast<size_t>(code)].colorType : -1;

    int32_t headerSamples = 0;
    auto send = [&](float frequency, double microseconds) {
        headerSamples += sendTone(tone, output, frequency, static_cast<float>(microseconds * skew));
    };

    send(1900, 300000); // leader
    send(1200, 10000);  // break
    send(1900, 300000); // leader
    send(1200, 30000);  // start bit
    // Bits 0 to 7 of the code, least significant first; no parity is formed (every
    // transmittable code is below 128, so the eighth period is always a 0 bit).
    for (int bit = 0; bit < 8; ++bit) send(((code >> bit) & 1) ? 1100.0f : 1300.0f, 30000);
    send(1200, 30000); // stop bit

    const float startOffset = startOffsetFor(colorType, code);
    sstvLog("startOffset %g", startOffset);
    send(1900, startOffset);
    sstvLog("header samples: %d", headerSamples);
}

} // namespace corvilux

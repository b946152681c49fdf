// The FSK ID and the CW ID as tone segments, and the keyed tone of a CW mark.
#include "transmitter/StationId.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/SampleRate.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

namespace {

constexpr const char* kMorseLetters[26] = {
    ".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",  ".---", "-.-",  ".-..", "--",
    "-.",   "---",  ".--.", "--.-", ".-.", "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
constexpr const char* kMorseDigits[10] = {"-----", ".----", "..---", "...--", "....-",
                                          ".....", "-....", "--...", "---..", "----."};

constexpr float kLongestSilenceUs = 100000.0f;

// The callsign as a message may show it: anything outside printable ASCII as '?'.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) out += (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) ? c : '?';
    return out;
}

void addSilence(std::vector<IdSegment>& out, float frequency, double microseconds) {
    while (microseconds > 0) {
        const float piece = static_cast<float>(std::min<double>(microseconds, kLongestSilenceUs));
        out.push_back({IdSegment::Kind::Silence, frequency, piece});
        microseconds -= piece;
    }
}

} // namespace

std::optional<std::string> checkedCallsign(std::string_view callsign, std::string* error) {
    if (callsign.empty()) {
        *error = "the callsign is empty";
        return std::nullopt;
    }
    if (callsign.size() > kMaxCallsignLength) {
        *error = "the callsign '" + shown(callsign) + "' is longer than " + std::to_string(kMaxCallsignLength) +
                 " characters";
        return std::nullopt;
    }
    std::string out;
    for (const char c : callsign) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (morseOf(upper) == nullptr) {
            const auto u = static_cast<unsigned char>(c);
            const std::string which = c == ' '                   ? std::string("a space")
                                      : (u >= 0x21 && u < 0x7F) ? "'" + std::string(1, c) + "'"
                                                                : "a character " + std::to_string(u);
            *error = "the callsign '" + shown(callsign) + "' has " + which +
                     ", which the FSK and CW IDs cannot send (letters, digits and / only)";
            return std::nullopt;
        }
        out += upper;
    }
    return out;
}

const char* morseOf(char c) {
    if (c >= 'A' && c <= 'Z') return kMorseLetters[c - 'A'];
    if (c >= '0' && c <= '9') return kMorseDigits[c - '0'];
    if (c == '/') return "-..-.";
    return nullptr;
}

std::vector<IdSegment> stationIdSegments(const StationIdOptions& o) {
    std::vector<IdSegment> out;
    if (o.callsign.empty()) return out;
    if (o.fskId) {
        for (const uint8_t v : fskIdValues(o.callsign))
            for (int bit = 0; bit < kFskIdBitsPerCharacter; ++bit)
                out.push_back({IdSegment::Kind::Tone, ((v >> bit) & 1) != 0 ? kFskIdOneHz : kFskIdZeroHz,
                               static_cast<float>(kFskIdBitMs * 1000.0)});
    }
    if (o.cwId) {
        const double wpm = std::clamp(o.cwWpm, kMinimumCwWpm, kMaximumCwWpm);
        const auto tone = static_cast<float>(std::clamp(o.cwToneHz, kMinimumCwToneHz, kMaximumCwToneHz));
        const double unitUs = 1200.0 / wpm * 1000.0;
        // Each mark's ramps are centred on its edges, so it is keyed for its PARIS length at
        // half amplitude: the mark is a ramp longer, each gap a ramp shorter.
        const double rampUs = kCwRampMs * 1000.0;
        addSilence(out, tone, 7 * unitUs - rampUs / 2); // a word's gap after the picture (or the FSK ID)
        for (size_t i = 0; i < o.callsign.size(); ++i) {
            const char* code = morseOf(o.callsign[i]);
            if (code == nullptr) continue;
            if (i > 0) addSilence(out, tone, 3 * unitUs - rampUs);
            for (const char* e = code; *e != '\0'; ++e) {
                if (e != code) addSilence(out, tone, unitUs - rampUs);
                out.push_back({IdSegment::Kind::Mark, tone, static_cast<float>((*e == '-' ? 3 : 1) * unitUs + rampUs)});
            }
        }
    }
    return out;
}

int32_t sendKeyedTone(ToneOscillator& osc, OutputRing& ring, float frequency, float microseconds,
                      float rampMicroseconds, bool keyed) {
    if (!(microseconds > 0.0f)) microseconds = 0.0f;
    // The sample count and carry exactly as sendTone keeps them.
    const float total = osc.toneCarry + microseconds;
    const float scaled = total * 44100.0f;
    const int32_t n = static_cast<int32_t>(static_cast<double>(scaled) / 1000000.0);
    osc.toneCarry = static_cast<float>(static_cast<double>(total) -
                                       static_cast<double>(static_cast<float>(n)) * 1000000.0 / kSampleRateHz);
    if (n < 1) return 0;

    float step = static_cast<float>(static_cast<double>(frequency) * 10000.0 / kSampleRateHz);
    if (!(step >= 0.0f && step < 10000.0f)) step = 0.0f;
    const int16_t* const table = osc.levelDb == 0.0 ? osc.toneTable : osc.levelTable;
    const double rampSamples =
        std::min(static_cast<double>(rampMicroseconds) * kSamplesPerMs / 1000.0, static_cast<double>(n) / 2.0);
    float phase = osc.tonePhase;
    int32_t write = ring.outputWriteIndex.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        phase += step;
        phase = phase >= 10000.0f ? phase - 10000.0f : phase;
        double gain = 0.0;
        if (keyed) {
            // Raised cosine over the first and the last rampSamples, measured at the sample's middle.
            const double edge = std::min(i + 0.5, n - i - 0.5);
            gain = edge >= rampSamples ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / rampSamples);
        }
        ring.outputRing[write] = static_cast<int16_t>(table[static_cast<int32_t>(phase)] * gain);
        if (++write == kOutputRingSize) write = 0;
    }
    osc.tonePhase = phase;
    ring.outputWriteIndex.store(write, std::memory_order_release);
    ring.samplesGenerated.store(ring.samplesGenerated.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
}

bool Transmitter::sendStationIdSegment() {
    if (idSegmentsSent >= stationId.size()) return false;
    const double skew = sstvSkew.load();
    const IdSegment& segment = stationId[idSegmentsSent];
    const double us = segment.microseconds * skew;
    if (kOutputRingSize - outputWaiting(output) < static_cast<int32_t>(us * kSamplesPerMs / 1000.0) + 100) return false;
    if (segment.kind == IdSegment::Kind::Tone)
        sendTone(tone, output, segment.frequency, static_cast<float>(us));
    else
        sendKeyedTone(tone, output, segment.frequency, static_cast<float>(us),
                      static_cast<float>(kCwRampMs * 1000.0 * skew), segment.kind == IdSegment::Kind::Mark);
    if (++idSegmentsSent == stationId.size()) {
        idPending = false;
        endOfSound();
    }
    return true;
}

} // namespace corvilux

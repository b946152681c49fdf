// Station identification after a picture: the callsign as an FSK ID (the 6-bit FSK format
// SSTV programs read and show beside the picture) and as a Morse CW ID, laid out as a list
// of tone segments the encoder sends once the picture's last line is out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FskIdFormat.h"
#include "transmitter/ToneSynth.h"

namespace corvilux {

// Longest callsign the IDs send (a prefix, the call and a portable suffix: "VE3/N0CALL/P").
inline constexpr size_t kMaxCallsignLength = 12;

// CW: PARIS timing (a dot is 1200 / WPM ms), each mark keyed with raised-cosine ramps
// centred on its edges. At 60 WPM a dot's gap (20 ms) still holds the ramps.
inline constexpr double kCwRampMs = 5.0;
inline constexpr double kMinimumCwWpm = 5.0;
inline constexpr double kMaximumCwWpm = 60.0;
inline constexpr double kMinimumCwToneHz = 300.0;
inline constexpr double kMaximumCwToneHz = 3000.0;

struct StationIdOptions {
    std::string callsign; // as checkedCallsign gives it
    bool fskId = false;
    bool cwId = false;
    double cwWpm = 20.0;
    double cwToneHz = 1000.0;
    bool any() const { return !callsign.empty() && (fskId || cwId); }
};

// The callsign in capitals when both IDs can send it: 1 to kMaxCallsignLength letters,
// digits and '/'. Otherwise nothing, with error the one-line reason.
std::optional<std::string> checkedCallsign(std::string_view callsign, std::string* error);

// The Morse code of a character the CW ID sends ('.' and '-'), or nullptr.
const char* morseOf(char c);

// One piece of the ID: a plain tone (phase-continuous with the picture), a keyed CW mark
// with its ramps, or silence.
struct IdSegment {
    enum class Kind : uint8_t { Tone, Mark, Silence };
    Kind kind = Kind::Tone;
    float frequency = 0;    // Hz
    float microseconds = 0; // before the skew
};

// The segments after the picture: the FSK ID, then (after a word's gap) the CW ID, as the
// options ask. Silences are cut into pieces of at most 100 ms so each fits the ring.
std::vector<IdSegment> stationIdSegments(const StationIdOptions& options);

// Appends a CW mark (keyed: raised-cosine rise and fall of rampMicroseconds inside its
// length) or, not keyed, silence, advancing the oscillator's phase and carry as sendTone
// does; the samples are the level table's, scaled by the envelope and truncated toward 0.
// Returns the samples appended.
int32_t sendKeyedTone(ToneOscillator& osc, OutputRing& ring, float frequency, float microseconds,
                      float rampMicroseconds, bool keyed);

} // namespace corvilux

// A small SSTV signal generator for tests, written apart from the transmitter: a standard
// VIS header, then the picture's lines as phase-continuous tones, laid out on the
// receiver's line clock: each line starts where the receiver's line starts. Within a line
// the PD, MP, MR and SC-2 families follow their published layouts, not the mode table's.
// On request (publishedTiming) the first line follows the header's stop bit as a sender
// puts it, in every family; Robot 36C and 72C then take their published line layouts too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modes/SSTVModes.h"

namespace corvilux::test {

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // 3 bytes per pixel, red, green, blue; rows top to bottom

    RgbPicture() = default;
    RgbPicture(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}
    uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Broad gradients and a few wide colour bands: little detail for a receiver whose
// pixels may land a fraction of a pixel off, yet every colour channel varies.
RgbPicture testCard(int width, int height);

// Samples of silence before the VIS header. The detector analyses every 49 samples;
// with 22051 samples the end of the start bit falls midway between two analyses,
// so the moment the header is read is the same on every run.
inline constexpr int64_t kVisLeadInSamples = 22051;

// A fault in the header, as noise or a station of another design may give it.
enum class HeaderFault {
    None,
    OddParity,  // the eighth bit makes the count of 1 bits odd
    ZeroParity, // the eighth bit always 0, whatever the count
    NoStopBit,  // black (1500 Hz) where the stop bit belongs
    NoLeader,   // silence instead of the leaders and the break before the start bit
};

struct TestSignalOptions {
    bool visHeader = true;
    HeaderFault headerFault = HeaderFault::None; // all but NoLeader: standard 8-bit codes only
    // Silence at the start, in samples at 44100 Hz. With a header it should stay kVisLeadInSamples;
    // without one the picture's line clock starts here.
    int64_t leadInSamples = kVisLeadInSamples;
    // Silence after the last line; negative: enough for the receiver to finish the picture
    // within the recording (it waits for five more line times).
    double trailingSeconds = -1;
    // The sender's line clock against the nominal one: 1.001 makes every line 0.1 % long,
    // which the receiver shows as a slant (and straightens with skew slider -10).
    double clockFactor = 1.0;
    int sampleRate = 44100;       // of the samples produced; timing is kept in seconds
    double amplitude = 16000;
    int transmittedLines = -1;    // lines to send (line pairs for PD and MP); -1: the whole picture
    // Syncs as stations send them: Scottie's sync ends 1.5 ms of black before the red scan,
    // and a monochrome line's scan fills the time after its sync. Off: the layout the plain
    // receiver's fixtures were taken with (Scottie's sync right before red, monochrome
    // pixels spread over the whole line and their first ones under the sync).
    bool publishedSyncs = true;
    // Every tone arrives this many Hz high (negative: low), as from a receiver mistuned on SSB.
    double frequencyOffsetHz = 0;
    // The first line where senders put it: its sync (Scottie: a single starting sync, 9 ms,
    // then the first line) follows the stop bit. Off: the lines on the receiver's own line
    // clock after the header (lines that would overlap the header left out), which the
    // fixtures of the plain receiver were taken with. Robot 36C and 72C also take their
    // published layouts then: each line opens with its sync, and the picture has 240 lines
    // (the picture handed in must have 240 rows).
    bool publishedTiming = false;
    // Sent right after the last line when not empty: an FSK ID of these characters (45.45
    // baud, 1900 Hz for 1 and 2100 Hz for 0; 0x20 0x2A, each character's ASCII code less
    // 0x20 in six bits least significant first, 0x01, the exclusive or of the characters).
    std::string fskId;
    bool fskIdBadChecksum = false; // the ID's last six bits inverted
};

struct TestSignal {
    std::vector<int16_t> samples;
    double pictureStartSeconds = 0; // where the receiver's line clock starts (its store position 0)
    // The part of the picture the receiver can read back: rows [firstRow, endRow) and
    // columns [firstColumn, endColumn). Rows before firstRow would have overlapped the header;
    // monochrome lines lose their first columns to the sync pulse; right margins are painted white.
    int firstRow = 0;
    int endRow = 0;
    int firstColumn = 0;
    int endColumn = 0;
};

// The header for visCode (7-bit codes with even parity; the MP and MR modes' 16-bit words)
// and the picture, which must have the mode's pixelsPerLine x numLines. Empty samples for
// an unknown code or a picture of another size.
// The mode table as the receiver and the transmitter fill it.
SSTVModeTable filledModeTable();

TestSignal makeTestSignal(const SSTVModeTable& sstvModes, int32_t visCode, const RgbPicture& picture,
                          const TestSignalOptions& options = {});

} // namespace corvilux::test

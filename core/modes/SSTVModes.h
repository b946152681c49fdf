// The catalogue of SSTV modes, indexed by VIS code.
#pragma once

#include <array>
#include <cstdint>

namespace corvilux {

// How a line carries the picture. Each enumerator keeps the number the mode table has always
// given it (in the comment); times measured from the start of the receiver's line.
enum class ColorType : int32_t {
    Monochrome = 0,       // 0: one luminance scan over the whole line ("B&W", "SC-1")
    MartinRGB = 1,        // 1: green, blue, red after the sync. A red, B blue, C green scan start
    ScottieRGB = 2,       // 2: green, blue, sync, red. A red, B blue, C green scan start
    RobotAlternating = 3, // 3: Y, then R-Y on even and B-Y on odd lines (Robot 12C, 36C).
                          //    A Y start, B colour-difference start
    Robot72 = 4,          // 4: Y, R-Y and B-Y every line (Robot 72C). A Y, B R-Y, C B-Y start
    MPPairs = 5,          // 5: two lines per transmitted line: Y0, R-Y, B-Y, Y1 (MP);
                          //    lineTime - A - sync = the four scans
    MR = 6,               // 6: Y, then R-Y and B-Y of half its length. B = Y scan length
    Robot24 = 7,          // 7: as Robot72 with shorter timing (Robot 24C)
    PDPairs = 8,          // 8: two lines per transmitted line: Y0, R-Y, B-Y, Y1 (PD).
                          //    B = length of each scan
    Unused = 9,           // 9: no mode has it
    SC2RGB = 10,          // 10: red, green, blue after the sync ("SC-2"). A red, B blue, C green
};
inline constexpr int32_t kColorTypeCount = 11;

// One mode's record. Times are milliseconds; see ColorType for what timeA, timeB and timeC
// mean for each type.
struct SSTVMode {
    char name[24];         // shown to the user; empty marks an empty slot
    double lineTime;       // ms, one transmitted line, sync included
    int32_t numLines;      // picture height; 0 in an empty slot
    int32_t pixelsPerLine; // picture width
    double syncTime;       // ms, line sync pulse
    ColorType colorType;   // how a line carries the picture
    double timeA;          // ms, meaning depends on colorType
    double timeB;
    double timeC;
    int32_t rightMargin;   // last pixels of a line painted white instead of decoded
    int32_t startDelay;    // samples at 44100 Hz let pass before the first stored level
    int32_t displayWidth;  // shown and saved rectangle at the canvas's top-left corner
    int32_t displayHeight;
};

inline constexpr int kModeSlots = 256;
inline constexpr int kModeCount = 40;
inline constexpr int32_t kDefaultVISCode = 60; // Scottie S1

using SSTVModeTable = std::array<SSTVMode, kModeSlots>;

// The 20 codes the main screen allows to be transmitted, ascending.
inline constexpr std::array<int32_t, 20> kTransmittableVISCodes{
    2, 4, 6, 8, 10, 12, 14, 18, 22, 30, 32, 36, 40, 44, 48, 52, 56, 60, 76, 126};

bool isTransmittableVISCode(int32_t code);

// Whether the mode of code has a line encoding: every one of the 40 modes, which the command
// line sends (and the main screen with "All Modes" on).
bool isSendableVISCode(int32_t code);

// The 16-bit header word of the MP and MR modes (codes 130 to 138), sent least significant
// bit first after the start bit; -1 for every other code.
int32_t extendedVISWord(int32_t code);

// Empties every slot: name, lineTime, numLines and pixelsPerLine become 0;
// the other fields keep what they held.
void ClearSSTVModes(SSTVModeTable& sstvModes);

// Logs "CreateSSTVModes", clears the table and fills the 40 known slots.
void CreateSSTVModes(SSTVModeTable& sstvModes);

// code when its slot holds a mode, otherwise visCode unchanged. Codes outside 0..255
// count as empty slots.
int32_t validateVISCode(const SSTVModeTable& sstvModes, int32_t code, int32_t visCode);

// The filled slots' codes in ascending order (the mode picker's rows).
std::array<int32_t, kModeCount> listedVISCodes(const SSTVModeTable& sstvModes);

} // namespace corvilux

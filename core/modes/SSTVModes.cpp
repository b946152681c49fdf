// The mode table: timing, geometry and colour type of the 40 known SSTV modes.
#include "modes/SSTVModes.h"

#include <algorithm>
#include <cstring>

#include "common/Log.h"
#include "modes/LineLayout.h"

namespace corvilux {
namespace {

using enum ColorType;

struct ModeEntry {
    int32_t vis;
    SSTVMode mode;
};

// PD lines: 20 ms sync and 2.08 ms porch, then four scans of timeB. Kept as computed in
// double precision, which is not always the nearest double of the decimal.
constexpr double pdLineTime(double scan) { return 22.08 + 4 * scan; }

constexpr ModeEntry kModes[] = {
    {0, {.name = "Robot 12C", .lineTime = 100, .numLines = 128, .pixelsPerLine = 160, .syncTime = 10.5, .colorType = RobotAlternating,
         .timeA = 0, .timeB = 63, .timeC = 0, .rightMargin = 2, .startDelay = 94680, .displayWidth = 320, .displayHeight = 256}},
    {2, {.name = "B&W 8 sec", .lineTime = 66.893, .numLines = 120, .pixelsPerLine = 160, .syncTime = 10, .colorType = Monochrome,
         .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 91800, .displayWidth = 320, .displayHeight = 256}},
    {4, {.name = "Robot 24C", .lineTime = 200, .numLines = 128, .pixelsPerLine = 160, .syncTime = 4, .colorType = Robot24,
         .timeA = -1, .timeB = 95, .timeC = 146, .rightMargin = 0, .startDelay = 85910, .displayWidth = 320, .displayHeight = 256}},
    {6, {.name = "B&W 12 sec", .lineTime = 100, .numLines = 120, .pixelsPerLine = 160, .syncTime = 7, .colorType = Monochrome,
         .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 94720, .displayWidth = 320, .displayHeight = 256}},
    {8, {.name = "Robot 36C", .lineTime = 150, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10.5, .colorType = RobotAlternating,
         .timeA = 0, .timeB = 94.5, .timeC = 0, .rightMargin = 0, .startDelay = 86015, .displayWidth = 320, .displayHeight = 256}},
    {10, {.name = "B&W 24 sec", .lineTime = 100, .numLines = 240, .pixelsPerLine = 320, .syncTime = 12, .colorType = Monochrome,
          .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 94845, .displayWidth = 320, .displayHeight = 256}},
    {12, {.name = "Robot 72C", .lineTime = 300, .numLines = 256, .pixelsPerLine = 320, .syncTime = 12, .colorType = Robot72,
          .timeA = 0, .timeB = 144, .timeC = 219, .rightMargin = 0, .startDelay = 83425, .displayWidth = 320, .displayHeight = 256}},
    {14, {.name = "B&W 36 sec", .lineTime = 150, .numLines = 240, .pixelsPerLine = 320, .syncTime = 12, .colorType = Monochrome,
          .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 92490, .displayWidth = 320, .displayHeight = 256}},
    {18, {.name = "SC-1 8 sec", .lineTime = 64.2, .numLines = 120, .pixelsPerLine = 128, .syncTime = 5, .colorType = Monochrome,
          .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 91538, .displayWidth = 320, .displayHeight = 256}},
    {22, {.name = "SC-1 16 sec", .lineTime = 64.2, .numLines = 256, .pixelsPerLine = 256, .syncTime = 5, .colorType = Monochrome,
          .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 91538, .displayWidth = 320, .displayHeight = 256}},
    {30, {.name = "SC-1 32 sec", .lineTime = 125, .numLines = 256, .pixelsPerLine = 256, .syncTime = 5, .colorType = Monochrome,
          .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 95000, .displayWidth = 320, .displayHeight = 256}},
    {32, {.name = "Martin M4", .lineTime = 226.798, .numLines = 256, .pixelsPerLine = 320, .syncTime = 4.862, .colorType = MartinRGB,
          .timeA = 152.438, .timeB = 78.65, .timeC = 5.434, .rightMargin = 5, .startDelay = 85599, .displayWidth = 320, .displayHeight = 256}},
    {36, {.name = "Martin M3", .lineTime = 446.446, .numLines = 256, .pixelsPerLine = 320, .syncTime = 4.862, .colorType = MartinRGB,
          .timeA = 299.442, .timeB = 152.438, .timeC = 5.434, .rightMargin = 5, .startDelay = 76507, .displayWidth = 320, .displayHeight = 256}},
    {40, {.name = "Martin M2", .lineTime = 226.798, .numLines = 256, .pixelsPerLine = 320, .syncTime = 4.862, .colorType = MartinRGB,
          .timeA = 152.438, .timeB = 78.65, .timeC = 4.734, .rightMargin = 5, .startDelay = 85599, .displayWidth = 320, .displayHeight = 256}},
    {44, {.name = "Martin M1", .lineTime = 446.446, .numLines = 256, .pixelsPerLine = 320, .syncTime = 4.862, .colorType = MartinRGB,
          .timeA = 299.442, .timeB = 152.438, .timeC = 5.434, .rightMargin = 5, .startDelay = 76507, .displayWidth = 320, .displayHeight = 256}},
    {48, {.name = "Scottie S4", .lineTime = 277.692, .numLines = 256, .pixelsPerLine = 320, .syncTime = 9, .colorType = ScottieRGB,
          .timeA = 1.5, .timeB = 181.129, .timeC = 91.564, .rightMargin = 0, .startDelay = 92500, .displayWidth = 320, .displayHeight = 256}},
    {52, {.name = "Scottie S3", .lineTime = 428.22, .numLines = 256, .pixelsPerLine = 320, .syncTime = 9, .colorType = ScottieRGB,
          .timeA = 1.5, .timeB = 280.98, .timeC = 141.24, .rightMargin = 0, .startDelay = 90334, .displayWidth = 320, .displayHeight = 256}},
    {55, {.name = "SC-2-180", .lineTime = 711.0437, .numLines = 256, .pixelsPerLine = 320, .syncTime = 5.5225, .colorType = SC2RGB,
          .timeA = 6.0225, .timeB = 476.0225, .timeC = 241.0225, .rightMargin = 0, .startDelay = 64794, .displayWidth = 320, .displayHeight = 256}},
    {56, {.name = "Scottie S2", .lineTime = 277.692, .numLines = 256, .pixelsPerLine = 320, .syncTime = 9, .colorType = ScottieRGB,
          .timeA = 189, .timeB = 90.591, .timeC = 1.5, .rightMargin = 0, .startDelay = 72003, .displayWidth = 320, .displayHeight = 256}},
    {59, {.name = "SC-2-60", .lineTime = 240.3975, .numLines = 256, .pixelsPerLine = 320, .syncTime = 5.5225, .colorType = SC2RGB,
          .timeA = 6.0225, .timeB = 162.2725, .timeC = 84.1475, .rightMargin = 0, .startDelay = 85539, .displayWidth = 320, .displayHeight = 256}},
    {60, {.name = "Scottie S1", .lineTime = 428.22, .numLines = 256, .pixelsPerLine = 320, .syncTime = 9, .colorType = ScottieRGB,
          .timeA = 289.98, .timeB = 141.24, .timeC = 1.5, .rightMargin = 0, .startDelay = 58727, .displayWidth = 320, .displayHeight = 256}},
    {63, {.name = "SC-2-120", .lineTime = 475.53, .numLines = 256, .pixelsPerLine = 320, .syncTime = 5.5225, .colorType = SC2RGB,
          .timeA = 6.0225, .timeB = 319.0225, .timeC = 162.5225, .rightMargin = 0, .startDelay = 75219, .displayWidth = 320, .displayHeight = 256}},
    {76, {.name = "Scottie DX", .lineTime = 1050.29, .numLines = 256, .pixelsPerLine = 320, .syncTime = 9, .colorType = ScottieRGB,
          .timeA = 704.7, .timeB = 348.6, .timeC = 1.5, .rightMargin = 0, .startDelay = 3859, .displayWidth = 320, .displayHeight = 256}},
    {93, {.name = "PD 50", .lineTime = pdLineTime(91.52), .numLines = 256, .pixelsPerLine = 320, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 91.52, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 320, .displayHeight = 256}},
    {94, {.name = "PD 290", .lineTime = pdLineTime(228.8), .numLines = 616, .pixelsPerLine = 800, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 228.8, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 800, .displayHeight = 616}},
    {95, {.name = "PD 120", .lineTime = pdLineTime(121.6), .numLines = 496, .pixelsPerLine = 640, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 121.6, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 640, .displayHeight = 496}},
    {96, {.name = "PD 180", .lineTime = pdLineTime(183.04), .numLines = 496, .pixelsPerLine = 640, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 183.04, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 640, .displayHeight = 496}},
    {97, {.name = "PD 240", .lineTime = pdLineTime(244.48), .numLines = 496, .pixelsPerLine = 640, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 244.48, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 640, .displayHeight = 496}},
    {98, {.name = "PD 160", .lineTime = pdLineTime(195.584), .numLines = 400, .pixelsPerLine = 512, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 195.584, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 512, .displayHeight = 400}},
    {99, {.name = "PD 90", .lineTime = pdLineTime(170.24), .numLines = 256, .pixelsPerLine = 320, .syncTime = 20, .colorType = PDPairs,
          .timeA = 0, .timeB = 170.24, .timeC = 0, .rightMargin = 10, .startDelay = 96200, .displayWidth = 320, .displayHeight = 256}},
    {126, {.name = "Martin M1", .lineTime = 446.446, .numLines = 256, .pixelsPerLine = 320, .syncTime = 4.862, .colorType = MartinRGB,
           .timeA = 299.442, .timeB = 152.438, .timeC = 5.434, .rightMargin = 5, .startDelay = 76507, .displayWidth = 320, .displayHeight = 256}},
    {130, {.name = "MP73", .lineTime = 570, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MPPairs,
           .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 107150, .displayWidth = 320, .displayHeight = 256}},
    {131, {.name = "MP115", .lineTime = 902, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MPPairs,
           .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 107150, .displayWidth = 320, .displayHeight = 256}},
    {132, {.name = "MP140", .lineTime = 1090, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MPPairs,
           .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 107150, .displayWidth = 320, .displayHeight = 256}},
    {133, {.name = "MP175", .lineTime = 1370, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MPPairs,
           .timeA = 0, .timeB = 0, .timeC = 0, .rightMargin = 0, .startDelay = 107150, .displayWidth = 320, .displayHeight = 256}},
    {134, {.name = "MR73", .lineTime = 286.3, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MR,
           .timeA = 0, .timeB = 138, .timeC = 0, .rightMargin = 0, .startDelay = 107200, .displayWidth = 320, .displayHeight = 256}},
    {135, {.name = "MR90", .lineTime = 352.3, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MR,
           .timeA = 0, .timeB = 171, .timeC = 0, .rightMargin = 0, .startDelay = 107200, .displayWidth = 320, .displayHeight = 256}},
    {136, {.name = "MR115", .lineTime = 450.3, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MR,
           .timeA = 0, .timeB = 220, .timeC = 0, .rightMargin = 0, .startDelay = 107200, .displayWidth = 320, .displayHeight = 256}},
    {137, {.name = "MR140", .lineTime = 548.3, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MR,
           .timeA = 0, .timeB = 269, .timeC = 0, .rightMargin = 0, .startDelay = 107200, .displayWidth = 320, .displayHeight = 256}},
    {138, {.name = "MR175", .lineTime = 684.3, .numLines = 256, .pixelsPerLine = 320, .syncTime = 10, .colorType = MR,
           .timeA = 0, .timeB = 337, .timeC = 0, .rightMargin = 0, .startDelay = 107200, .displayWidth = 320, .displayHeight = 256}},
};

constexpr bool codesAscendingAndUnique() {
    for (size_t i = 1; i < std::size(kModes); ++i)
        if (kModes[i].vis <= kModes[i - 1].vis) return false;
    for (const auto& e : kModes)
        if (e.vis < 0 || e.vis >= kModeSlots || e.mode.name[0] == '\0' || e.mode.numLines <= 0) return false;
    return true;
}
static_assert(std::size(kModes) == kModeCount, "the catalogue holds 40 modes");
static_assert(codesAscendingAndUnique(), "VIS codes are unique, ascending and in range");

} // namespace

bool isTransmittableVISCode(int32_t code) {
    return std::find(kTransmittableVISCodes.begin(), kTransmittableVISCodes.end(), code) != kTransmittableVISCodes.end();
}

bool isSendableVISCode(int32_t code) {
    for (const auto& e : kModes)
        if (e.vis == code) return lineLayout(e.mode.colorType).encoding != LineEncoding::None;
    return false;
}

int32_t extendedVISWord(int32_t code) {
    // Low byte 0x23 marks the extended word; the high byte names the mode.
    static constexpr int32_t kWords[] = {0x2523, 0x2923, 0x2A23, 0x2C23, 0x4523, 0x4623, 0x4923, 0x4A23, 0x4C23};
    if (code < 130 || code > 138) return -1;
    return kWords[code - 130];
}

void ClearSSTVModes(SSTVModeTable& sstvModes) {
    for (auto& m : sstvModes) {
        m.name[0] = '\0';
        m.lineTime = 0;
        m.numLines = 0;
        m.pixelsPerLine = 0;
    }
}

void CreateSSTVModes(SSTVModeTable& sstvModes) {
    sstvLog("CreateSSTVModes");
    ClearSSTVModes(sstvModes);
    for (const auto& e : kModes) sstvModes[static_cast<size_t>(e.vis)] = e.mode;
}

int32_t validateVISCode(const SSTVModeTable& sstvModes, int32_t code, int32_t visCode) {
    if (code < 0 || code >= kModeSlots) return visCode;
    return sstvModes[static_cast<size_t>(code)].name[0] != '\0' ? code : visCode;
}

std::array<int32_t, kModeCount> listedVISCodes(const SSTVModeTable& sstvModes) {
    std::array<int32_t, kModeCount> codes{};
    size_t n = 0;
    for (int32_t c = 0; c < kModeSlots && n < codes.size(); ++c)
        if (sstvModes[static_cast<size_t>(c)].numLines > 0) codes[n++] = c;
    return codes;
}

} // namespace corvilux

// Turns one picture line into tones: sync, porches and one tone per pixel per scan.
#include "transmitter/LineEncoder.h"

#include <cmath>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "modes/LineLayout.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

float encoderFrequency(double value) {
    const float v = static_cast<float>(value);
    return static_cast<float>(static_cast<double>(v) * 3.125 + 1500.0);
}

RobotComponents robotComponents(int32_t r, int32_t g, int32_t b) {
    const double R = r, G = g, B = b;
    RobotComponents c;
    c.y = static_cast<float>(0.3 * R + 0.59 * G + 0.11 * B);
    const float crRaw = static_cast<float>(0.7 * R - 0.59 * G - 0.11 * B);
    c.cr = static_cast<float>(static_cast<double>(crRaw) * 0.71 + 128.0);
    const float cbRaw = static_cast<float>(-0.3 * R - 0.59 * G + 0.89 * B);
    c.cb = static_cast<float>(static_cast<double>(cbRaw) * 0.56 + 128.0);
    return c;
}

StudioComponents studioComponents(int32_t r, int32_t g, int32_t b) {
    const double R = r, G = g, B = b;
    return {16 + (65.738 * R + 129.057 * G + 25.064 * B) / 256, 128 + (112.439 * R - 94.154 * G - 18.285 * B) / 256,
            128 + (-37.945 * R - 74.494 * G + 112.439 * B) / 256};
}

namespace {

// Robot 12C shares Robot 36C's colour type; its line is sent as the receiver reads it.
constexpr int32_t kRobot12CCode = 0;
// The MP and MR line ends: a 9 ms sync, then black until the next line's first scan.
constexpr double kMPMRSyncMs = 9;
constexpr double kMRGapMs = 0.1; // black after each MR scan
// Published Martin and Scottie lines: separators (black) between the colour scans.
constexpr double kMartinSyncMs = 4.862, kMartinSeparatorMs = 0.572;
constexpr double kScottieSyncMs = 9, kScottieSeparatorMs = 1.5;
// The published Robot 36C line: sync, porch, Y, a separator (black on even lines, white on odd
// ones: which colour difference follows), porch, the colour difference.
constexpr double kRobot36SyncMs = 9, kRobot36PorchMs = 3, kRobot36LumaMs = 88, kRobot36SeparatorMs = 4.5,
                 kRobot36ChromaPorchMs = 1.5, kRobot36ChromaMs = 44;
// The published Robot 72C line: Robot 36C's sync, porches and separators around a longer Y,
// then both colour differences, R-Y after a black separator and B-Y after a white one.
constexpr double kRobot72LumaMs = 138, kRobot72ChromaMs = 69;

// Samples the ring must have free before a line goes in. Every tone is lengthened by the
// skew, so above 1 the room grows with it: the producer must never overtake samples that
// have not been played yet.
int32_t roomNeeded(int32_t lineSamplesNeeded, double skew) {
    if (!(skew > 1.0)) return lineSamplesNeeded;
    return static_cast<int32_t>(std::ceil(lineSamplesNeeded * skew));
}

// ((lineTime - syncTime - porches and chroma scans) * 1000, as single) / pixels, as single.
float robotPixelMicroseconds(const SSTVMode& mode, const RobotTones& robot, int32_t pixelsPerLine) {
    double ms = mode.lineTime - mode.syncTime;
    for (int32_t i = 0; i < robot.pixelTimeTerms; ++i) ms = ms - robot.pixelTimeLessMs[static_cast<size_t>(i)];
    const float scan = static_cast<float>(ms * 1000);
    return static_cast<float>(static_cast<double>(scan) / pixelsPerLine);
}

} // namespace

bool Transmitter::tryToSendSSTVLine() {
    LineEncoder& e = encoder;
    if (e.linesSent >= e.numLines) return idPending && sendStationIdSegment();
    // A transmission whose picture could not be prepared has nothing to encode.
    if (e.pixelsPerLine <= 0 || e.pixelsPerLine > 2640 ||
        e.rawInput.size() <
            static_cast<size_t>(e.pixelsPerLine) * static_cast<size_t>(e.numLines) * static_cast<size_t>(e.rowsPerLine) * 4)
        return false;

    const double skew = sstvSkew.load();
    int32_t used = output.outputWriteIndex.load(std::memory_order_relaxed) -
                   output.outputReadIndex.load(std::memory_order_acquire);
    if (used < 0) used += kOutputRingSize;
    const int32_t freeSamples = kOutputRingSize - used;
    if (e.pendingLeadInMicroseconds > 0) {
        const auto leadInSamples = static_cast<int32_t>(e.pendingLeadInMicroseconds / 1000.0 * kSamplesPerMs + 100);
        if (freeSamples < roomNeeded(leadInSamples, skew)) return false;
        sendTone(tone, output, 1500, static_cast<float>(e.pendingLeadInMicroseconds * skew));
        e.pendingLeadInMicroseconds = 0;
        return true;
    }
    if (freeSamples < roomNeeded(e.lineSamplesNeeded, skew)) return false;

    const int32_t width = e.pixelsPerLine;
    const uint8_t* row = e.rawInput.data() +
                         static_cast<size_t>(e.linesSent) * static_cast<size_t>(e.rowsPerLine) * static_cast<size_t>(width) * 4;
    // The second row of a pair (PD, MP).
    const uint8_t* nextRow = e.rowsPerLine > 1 ? row + static_cast<size_t>(width) * 4 : row;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t r = row[x * 4 + 1], g = row[x * 4 + 2], b = row[x * 4 + 3];
        e.redLine[x] = r;
        e.greenLine[x] = g;
        e.blueLine[x] = b;
        e.grayLine[x] = static_cast<int32_t>(std::sqrt(static_cast<double>(r * r + g * g + b * b)) * 0.575);
    }

    // d in microseconds, lengthened by the skew in double and handed over as single.
    auto send = [&](float frequency, double microseconds) {
        sendTone(tone, output, frequency, static_cast<float>(microseconds * skew));
    };
    auto scan = [&](const int32_t* line, double microseconds) {
        for (int32_t x = 0; x < width; ++x) send(encoderFrequency(line[x]), microseconds);
    };

    const int32_t code = visCode.load();
    const SSTVMode& mode = sstvModes[static_cast<size_t>(code & 0xFF)];
    const float sync = e.syncFrequency;

    const LineLayout& layout = lineLayout(mode.colorType);
    // A scan of width pixels, value(x) each, over microseconds in all.
    auto scanOf = [&](double microseconds, auto value) {
        const double pixel = microseconds / width;
        for (int32_t x = 0; x < width; ++x) send(encoderFrequency(value(x)), pixel);
    };
    auto pixelAt = [](const uint8_t* r, int32_t x) { return r + x * 4; };
    auto robotOf = [&](const uint8_t* r, int32_t x) {
        const uint8_t* p = pixelAt(r, x);
        return robotComponents(p[1], p[2], p[3]);
    };
    auto studioOf = [&](const uint8_t* r, int32_t x) {
        const uint8_t* p = pixelAt(r, x);
        return studioComponents(p[1], p[2], p[3]);
    };
    const double lineUs = mode.lineTime * 1000;
    if (e.standardTiming && layout.encoding == LineEncoding::RGBSyncFirst) {
        // Sync, then green, blue and red, each followed by a separator.
        const double scanUs = (mode.lineTime - kMartinSyncMs - 4 * kMartinSeparatorMs) / 3 * 1000;
        const double separatorUs = kMartinSeparatorMs * 1000;
        send(sync, kMartinSyncMs * 1000);
        send(1500, separatorUs);
        for (const int32_t* line : {e.greenLine, e.blueLine, e.redLine}) {
            scan(line, scanUs / width);
            send(1500, separatorUs);
        }
    } else if (e.standardTiming && layout.encoding == LineEncoding::RGBSyncBeforeRed &&
               mode.colorType == ColorType::ScottieRGB) {
        // Separator, green, separator, blue, sync, separator, red.
        const double scanUs = (mode.lineTime - kScottieSyncMs - 3 * kScottieSeparatorMs) / 3 * 1000;
        const double separatorUs = kScottieSeparatorMs * 1000;
        send(1500, separatorUs);
        scan(e.greenLine, scanUs / width);
        send(1500, separatorUs);
        scan(e.blueLine, scanUs / width);
        send(sync, kScottieSyncMs * 1000);
        send(1500, separatorUs);
        scan(e.redLine, scanUs / width);
    } else if (e.standardTiming && code == kRobot36CCode) {
        const bool even = e.linesSent % 2 == 0;
        send(sync, kRobot36SyncMs * 1000);
        send(1500, kRobot36PorchMs * 1000);
        scanOf(kRobot36LumaMs * 1000, [&](int32_t x) { return robotOf(row, x).y; });
        send(even ? 1500 : 2300, kRobot36SeparatorMs * 1000);
        send(1900, kRobot36ChromaPorchMs * 1000);
        scanOf(kRobot36ChromaMs * 1000, [&](int32_t x) { return even ? robotOf(row, x).cr : robotOf(row, x).cb; });
    } else if (e.standardTiming && code == kRobot72CCode) {
        send(sync, kRobot36SyncMs * 1000);
        send(1500, kRobot36PorchMs * 1000);
        scanOf(kRobot72LumaMs * 1000, [&](int32_t x) { return robotOf(row, x).y; });
        send(1500, kRobot36SeparatorMs * 1000);
        send(1900, kRobot36ChromaPorchMs * 1000);
        scanOf(kRobot72ChromaMs * 1000, [&](int32_t x) { return robotOf(row, x).cr; });
        send(2300, kRobot36SeparatorMs * 1000);
        send(1900, kRobot36ChromaPorchMs * 1000);
        scanOf(kRobot72ChromaMs * 1000, [&](int32_t x) { return robotOf(row, x).cb; });
    } else if (code == kRobot12CCode && layout.encoding == LineEncoding::Robot) {
        // Sync, Y, porch until the colour difference's start, the difference, black to the end.
        const double yUs = layout.lumaRate / 2 * 1000 * width, diffUs = layout.diffRate / 2 * 1000 * width;
        const bool even = e.linesSent % 2 == 0;
        send(sync, e.syncMicroseconds);
        scanOf(yUs, [&](int32_t x) { return robotOf(row, x).y; });
        send(1900, mode.timeB * 1000 - yUs);
        scanOf(diffUs, [&](int32_t x) { return even ? robotOf(row, x).cr : robotOf(row, x).cb; });
        send(1500, lineUs - e.syncMicroseconds - mode.timeB * 1000 - diffUs);
    } else switch (layout.encoding) {
    case LineEncoding::Monochrome:
        send(sync, e.syncMicroseconds);
        scan(e.grayLine, e.microseconds);
        break;
    case LineEncoding::RGBSyncFirst:
        send(sync, e.syncMicroseconds);
        scan(e.greenLine, e.microseconds * 0.333333);
        scan(e.blueLine, e.microseconds * 0.333333);
        scan(e.redLine, e.microseconds * 0.333334);
        break;
    case LineEncoding::RGBSyncBeforeRed:
        scan(e.greenLine, e.microseconds * 0.333333);
        scan(e.blueLine, e.microseconds * 0.333333);
        send(sync, e.syncMicroseconds);
        scan(e.redLine, e.microseconds * 0.333334);
        break;
    case LineEncoding::Robot: {
        const RobotTones& robot = layout.robot;
        e.microseconds = robotPixelMicroseconds(mode, robot, width);
        const double mu = e.microseconds;
        const int32_t* red = e.redLine;
        const int32_t* green = e.greenLine;
        const int32_t* blue = e.blueLine;
        auto component = [&](float RobotComponents::*part, double microseconds) {
            for (int32_t x = 0; x < width; ++x)
                send(encoderFrequency(robotComponents(red[x], green[x], blue[x]).*part), microseconds);
        };
        send(sync, robot.syncMicroseconds > 0 ? robot.syncMicroseconds : e.syncMicroseconds);
        component(&RobotComponents::y, mu);
        send(1900, robot.porchMicroseconds[0]);
        if (robot.alternating) {
            // R-Y on even lines, B-Y on odd ones.
            component((e.linesSent % 2 == 0) ? &RobotComponents::cr : &RobotComponents::cb, mu * 0.5);
        } else {
            component(&RobotComponents::cr, mu * 0.5);
            send(1900, robot.porchMicroseconds[1]);
            component(&RobotComponents::cb, mu * 0.5);
        }
        break;
    }
    case LineEncoding::SC2: {
        // Sync, porch, red, green, blue; black fills the line to the mode's line time.
        const double scanUs = (mode.timeC - mode.timeA) * 1000;
        send(sync, e.syncMicroseconds);
        send(1500, mode.timeA * 1000 - e.syncMicroseconds);
        scan(e.redLine, scanUs / width);
        scan(e.greenLine, scanUs / width);
        scan(e.blueLine, scanUs / width);
        send(1500, lineUs - mode.timeA * 1000 - 3 * scanUs);
        break;
    }
    case LineEncoding::PDPair: {
        // Sync, porch, then Y of the even row, Cr and Cb of both rows, Y of the odd row.
        const double scanUs = mode.timeB * 1000;
        send(sync, e.syncMicroseconds);
        send(1500, lineUs - e.syncMicroseconds - 4 * scanUs);
        scanOf(scanUs, [&](int32_t x) { return studioOf(row, x).y; });
        scanOf(scanUs, [&](int32_t x) { return (studioOf(row, x).cr + studioOf(nextRow, x).cr) / 2; });
        scanOf(scanUs, [&](int32_t x) { return (studioOf(row, x).cb + studioOf(nextRow, x).cb) / 2; });
        scanOf(scanUs, [&](int32_t x) { return studioOf(nextRow, x).y; });
        break;
    }
    case LineEncoding::MPPair: {
        // Four scans from the line's start; its end holds the next line's sync and porch.
        const double scanUs = (mode.lineTime - mode.syncTime) / 4 * 1000;
        scanOf(scanUs, [&](int32_t x) { return robotOf(row, x).y; });
        scanOf(scanUs, [&](int32_t x) {
            return (static_cast<double>(robotOf(row, x).cr) + robotOf(nextRow, x).cr) / 2;
        });
        scanOf(scanUs, [&](int32_t x) {
            return (static_cast<double>(robotOf(row, x).cb) + robotOf(nextRow, x).cb) / 2;
        });
        scanOf(scanUs, [&](int32_t x) { return robotOf(nextRow, x).y; });
        send(sync, kMPMRSyncMs * 1000);
        send(1500, lineUs - 4 * scanUs - kMPMRSyncMs * 1000);
        break;
    }
    case LineEncoding::MR: {
        // Y, R-Y and B-Y of half its length, a short gap after each; then sync and porch.
        const double yUs = mode.timeB * 1000, gapUs = kMRGapMs * 1000;
        scanOf(yUs, [&](int32_t x) { return robotOf(row, x).y; });
        send(1500, gapUs);
        scanOf(yUs / 2, [&](int32_t x) { return robotOf(row, x).cr; });
        send(1500, gapUs);
        scanOf(yUs / 2, [&](int32_t x) { return robotOf(row, x).cb; });
        send(1500, gapUs);
        send(sync, kMPMRSyncMs * 1000);
        send(1500, lineUs - 2 * yUs - 3 * gapUs - kMPMRSyncMs * 1000);
        break;
    }
    case LineEncoding::None: break; // no layout: the line is only counted
    }

    ++e.linesSent;
    if (e.linesSent >= e.numLines) {
        if (stationId.empty()) endOfSound();
        else idPending = true;
    }
    return true;
}

void Transmitter::endOfSound() {
    output.samplesOfSound.store(output.samplesGenerated.load(std::memory_order_relaxed), std::memory_order_release);
    // Counted, never written: played as silence so the end of the picture is not cut off.
    output.samplesGenerated.store(output.samplesGenerated.load(std::memory_order_relaxed) + kDeadTimeSamples,
                                  std::memory_order_release);
    sstvLog("send some dead time so the end of the image is not clipped");
}

} // namespace corvilux

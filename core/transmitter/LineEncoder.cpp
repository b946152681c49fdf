// Turns one picture line into tones: sync, porches and one tone per pixel per scan.
#include "transmitter/LineEncoder.h"

#include <cmath>

#include "common/Log.h"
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

namespace {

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
    if (e.linesSent >= e.numLines) return false;
    // A transmission whose picture could not be prepared has nothing to encode.
    if (e.pixelsPerLine <= 0 || e.pixelsPerLine > 2640 ||
        e.rawInput.size() < static_cast<size_t>(e.pixelsPerLine) * static_cast<size_t>(e.numLines) * 4)
        return false;

    const double skew = sstvSkew.load();
    int32_t used = output.outputWriteIndex.load(std::memory_order_relaxed) -
                   output.outputReadIndex.load(std::memory_order_acquire);
    if (used < 0) used += kOutputRingSize;
    const int32_t freeSamples = kOutputRingSize - used;
    if (freeSamples < roomNeeded(e.lineSamplesNeeded, skew)) return false;

    const int32_t width = e.pixelsPerLine;
    const uint8_t* row = e.rawInput.data() + static_cast<size_t>(e.linesSent) * static_cast<size_t>(width) * 4;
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
    switch (layout.encoding) {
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
    case LineEncoding::None: break; // no layout: the line is only counted
    }

    ++e.linesSent;
    if (e.linesSent >= e.numLines) {
        // Counted, never written: played as silence so the end of the picture is not cut off.
        output.samplesGenerated.store(output.samplesGenerated.load(std::memory_order_relaxed) + kDeadTimeSamples,
                                      std::memory_order_release);
        sstvLog("send some dead time so the end of the image is not clipped");
    }
    return true;
}

} // namespace corvilux

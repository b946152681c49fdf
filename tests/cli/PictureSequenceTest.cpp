// Pictures close upon one another through decode: a header read while a picture is still
// being received ends it and starts the next, so none is lost to the one before it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

const SSTVModeTable kModes = filledModeTable();

// Eight pictures of different modes, each after a gap of 0.5 to 6 s (its signal's own 0.5 s
// lead-in and the extra silence given), with white noise 20 dB below the signal throughout:
// all eight come out of decode, in order, each in its mode.
TEST(PictureSequence, EightPicturesWithShortGapsThroughNoiseAllComeOut) {
    struct Picture {
        int32_t vis;
        double extraGapSeconds;
    } const pictures[] = {{8, 0.0}, {56, 1.5}, {40, 0.0}, {93, 5.5}, {2, 0.5}, {130, 0.0}, {4, 2.5}, {44, 0.2}};
    constexpr double kAmplitude = 16000;
    std::vector<int16_t> s;
    for (const Picture& p : pictures) {
        s.resize(s.size() + static_cast<size_t>(p.extraGapSeconds * 44100), 0);
        const SSTVMode& m = kModes[static_cast<size_t>(p.vis)];
        TestSignalOptions o;
        o.trailingSeconds = 0;
        o.amplitude = kAmplitude;
        const TestSignal one = makeTestSignal(kModes, p.vis, testCard(m.pixelsPerLine, m.numLines), o);
        ASSERT_FALSE(one.samples.empty()) << p.vis;
        s.insert(s.end(), one.samples.begin(), one.samples.end());
    }
    s.resize(s.size() + 44100, 0);
    // The signal's RMS is its amplitude / sqrt 2: -9.2 dBFS, the noise 20 dB below.
    const double signalDbfs = 20 * std::log10(kAmplitude / std::sqrt(2.0) / 32767);
    std::vector<int16_t> noise(s.size());
    NoiseSource(NoiseKind::White, signalDbfs - 20, 3).fill(noise.data(), noise.size());
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(std::clamp(s[i] + noise[i], -32768, 32767));

    TempDir dir;
    ASSERT_TRUE(writeAudio(dir.file("eight.wav"), s, 44100, SF_FORMAT_WAV));
    const RunResult r = runCorvilux({"decode", dir.file("eight.wav"), "--json", "-o", dir.path()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), std::size(pictures)) << r.out;
    double lastStart = -1;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(jsonField(out[i], "vis"), std::to_string(pictures[i].vis)) << out[i];
        const double start = std::stod(jsonField(out[i], "start").value_or("-1"));
        EXPECT_GT(start, lastStart) << out[i];
        lastStart = start;
    }
}

} // namespace
} // namespace corvilux::test

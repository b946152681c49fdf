// The station ID after a picture: the callsign check, the FSK ID's bits as the published
// format has them, and the CW ID read back by a small Morse reader (speed, tone, ramps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Measure.h"
#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "transmitter/StationId.h"

namespace corvilux {
namespace {

using test::measureFrequency;

struct Sound {
    std::vector<int16_t> samples;
    int32_t samplesOfSound = 0;
};

// A black B&W 8 picture and its IDs, the ring drained as playback would.
Sound transmit(const StationIdOptions& id) {
    MessageQueue queue;
    auto engine = std::make_unique<SSTVEngine>(queue);
    engine->CreateSSTVModes();
    engine->buildToneTable();
    engine->setVISCode(2);
    engine->transmitter().setStationId(id);
    engine->resetOutputForTransmission();
    EXPECT_TRUE(engine->startSendingSSTVPic([](uint8_t*, int32_t, int32_t) { return true; }));
    OutputRing& ring = engine->transmitter().outputRing();
    Sound out;
    for (int turns = 0; turns < 100000; ++turns) {
        while (engine->tryToSendSSTVLine()) {
        }
        const int32_t write = ring.outputWriteIndex.load();
        for (int32_t r = ring.outputReadIndex.load(); r != write; r = (r + 1) % kOutputRingSize)
            out.samples.push_back(ring.outputRing[r]);
        ring.outputReadIndex.store(write);
        if (engine->transmitter().allLinesSent()) break;
    }
    out.samplesOfSound = ring.samplesOfSound.load();
    return out;
}

TEST(StationId, CallsignsTheIdsCanSendAndThoseTheyCannot) {
    struct Case {
        std::string given;
        std::string sent; // empty: refused
    } cases[] = {
        {"N0CALL", "N0CALL"},        {"n0call", "N0CALL"}, {"VE3/N0CALL/P", "VE3/N0CALL/P"}, {"", ""},
        {"N0CALL!", ""},             {"N0 CALL", ""},      {"N0-CALL", ""},                  {"VE3/N0CALL/PP", ""},
        {"DL\xc3\xa4" "BC", ""},     {std::string("N0\0C", 4), ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<std::string> call = checkedCallsign(c.given, &error);
        if (c.sent.empty()) {
            EXPECT_FALSE(call) << c.given;
            EXPECT_FALSE(error.empty()) << c.given;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            for (const char ch : error) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << error;
        } else {
            EXPECT_EQ(call, std::optional<std::string>(c.sent)) << error;
        }
    }
}

// Bit by bit after the last line: 22 ms of 1900 Hz for 1 and 2100 Hz for 0, six bits a
// character least significant first, 0x20 0x2A, the characters less 0x20, 0x01, their xor;
// the first tone continues the picture's phase.
TEST(StationId, FskIdBitsFollowThePublishedFormat) {
    const Sound plain = transmit({});
    StationIdOptions id;
    id.callsign = "VE3/N0CALL/P";
    id.fskId = true;
    const Sound sound = transmit(id);
    std::vector<int> expected = {0x20, 0x2A};
    int check = 0;
    for (const char c : id.callsign) {
        expected.push_back(c - 0x20);
        check ^= c - 0x20;
    }
    expected.push_back(1);
    expected.push_back(check);

    const double bitSamples = 22.0 * 44.1;
    const int32_t start = plain.samplesOfSound;
    EXPECT_NEAR(sound.samplesOfSound - start, expected.size() * 6 * bitSamples, 1.0);
    std::vector<int> read;
    for (size_t word = 0; word < expected.size(); ++word) {
        int value = 0;
        for (int bit = 0; bit < 6; ++bit) {
            const double from = start + (word * 6 + bit) * bitSamples;
            const double f = measureFrequency(sound.samples, static_cast<int32_t>(from + 40),
                                              static_cast<int32_t>(from + bitSamples - 40));
            EXPECT_TRUE(std::abs(f - 1900) < 5 || std::abs(f - 2100) < 5) << f;
            if (f < 2000) value |= 1 << bit;
        }
        read.push_back(value);
    }
    EXPECT_EQ(read, expected);
    // No jump where the picture hands over to the ID: each step within what the tones allow.
    int maxStep = 0;
    for (int32_t i = start - 20; i < start + 20; ++i)
        maxStep = std::max(maxStep, std::abs(sound.samples[static_cast<size_t>(i + 1)] - sound.samples[static_cast<size_t>(i)]));
    EXPECT_LE(maxStep, static_cast<int>(32767 * 2 * M_PI * 2300 / 44100) + 2);
}

// The CW ID's marks and gaps, read at half the peak of a 1 ms envelope, decoded as Morse:
// the callsign again, dots of 1200 / WPM ms, the tone asked for, and each mark rising from
// silence rather than starting at full amplitude.
TEST(StationId, CwIdDecodesToTheCallsignAtItsSpeedAndTone) {
    const std::map<std::string, char> morse = {
        {".-", 'A'},    {"-...", 'B'},  {"-.-.", 'C'},  {"-..", 'D'},   {".", 'E'},     {"..-.", 'F'},  {"--.", 'G'},
        {"....", 'H'},  {"..", 'I'},    {".---", 'J'},  {"-.-", 'K'},   {".-..", 'L'},  {"--", 'M'},    {"-.", 'N'},
        {"---", 'O'},   {".--.", 'P'},  {"--.-", 'Q'},  {".-.", 'R'},   {"...", 'S'},   {"-", 'T'},     {"..-", 'U'},
        {"...-", 'V'},  {".--", 'W'},   {"-..-", 'X'},  {"-.--", 'Y'},  {"--..", 'Z'},  {"-----", '0'}, {".----", '1'},
        {"..---", '2'}, {"...--", '3'}, {"....-", '4'}, {".....", '5'}, {"-....", '6'}, {"--...", '7'}, {"---..", '8'},
        {"----.", '9'}, {"-..-.", '/'}};
    struct Case {
        std::string callsign;
        double wpm;
        double toneHz;
        bool fskFirst;
    } cases[] = {
        {"N0CALL", 20, 1000, false},
        {"VE3/N0CALL/P", 30, 700, true},
        {"K1A", 12, 1500, false},
    };
    const Sound plain = transmit({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callsign);
        StationIdOptions id;
        id.callsign = c.callsign;
        id.cwId = true;
        id.fskId = c.fskFirst;
        id.cwWpm = c.wpm;
        id.cwToneHz = c.toneHz;
        const Sound sound = transmit(id);
        const size_t fskSamples = c.fskFirst ? static_cast<size_t>((4 + c.callsign.size()) * 6 * 22 * 44.1) + 2 : 0;
        const size_t from = static_cast<size_t>(plain.samplesOfSound) + fskSamples;
        const std::vector<int16_t> cw(sound.samples.begin() + static_cast<long>(from),
                                      sound.samples.begin() + sound.samplesOfSound);
        // Envelope: the amplitude from the RMS over one period of the tone, centred.
        const auto period = static_cast<size_t>(std::lround(44100.0 / c.toneHz));
        std::vector<int> envelope(cw.size(), 0);
        for (size_t i = period / 2; i + period < cw.size(); ++i) {
            double sum = 0;
            for (size_t k = i - period / 2; k < i - period / 2 + period; ++k) sum += static_cast<double>(cw[k]) * cw[k];
            envelope[i] = static_cast<int>(std::sqrt(2 * sum / period));
        }
        const int peak = *std::max_element(envelope.begin(), envelope.end());
        ASSERT_GT(peak, 20000);
        struct Run {
            bool mark;
            size_t begin, length;
        };
        std::vector<Run> runs;
        for (size_t i = 0; i < cw.size(); ++i) {
            const bool mark = envelope[i] * 2 >= peak;
            if (runs.empty() || runs.back().mark != mark) runs.push_back({mark, i, 0});
            ++runs.back().length;
        }
        const double unitSamples = 1200.0 / c.wpm * 44.1;
        std::string letter, text;
        double shortestMark = 1e9;
        for (const Run& run : runs) {
            const double units = run.length / unitSamples;
            if (run.mark) {
                shortestMark = std::min(shortestMark, static_cast<double>(run.length));
                letter += units < 2 ? '.' : '-';
                // A mark rises over its ramp, no click: 1 to 1.5 ms before its half-amplitude
                // point it is already sounding, yet well below full strength.
                int onset = 0;
                for (size_t k = run.begin - 3 * 44 / 2; k < run.begin - 44; ++k)
                    onset = std::max(onset, std::abs(static_cast<int>(cw[k])));
                EXPECT_GT(onset, peak / 20);
                EXPECT_LT(onset, peak * 3 / 10);
                if (units > 2) {
                    EXPECT_NEAR(measureFrequency(cw, static_cast<int32_t>(run.begin + 300),
                                                 static_cast<int32_t>(run.begin + run.length - 300)),
                                c.toneHz, 1.0);
                }
            } else if (units > 2 && !letter.empty()) {
                text += morse.count(letter) ? morse.at(letter) : '?';
                letter.clear();
            }
        }
        if (!letter.empty()) text += morse.count(letter) ? morse.at(letter) : '?';
        EXPECT_EQ(text, c.callsign);
        // Marks are measured at half amplitude, which the symmetric ramps leave where keyed.
        EXPECT_NEAR(shortestMark / 44.1, 1200.0 / c.wpm, 0.5);
    }
}

} // namespace
} // namespace corvilux

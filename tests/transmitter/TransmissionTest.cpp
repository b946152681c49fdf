// The VIS header, the line encoder and the course of a whole transmission on an engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "Measure.h"
#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "support/EngineProbe.h"

using namespace corvilux;
using corvilux::test::measureFrequency;
using corvilux::test::ringSamples;

namespace {

constexpr double kSamplesPerUs = 44100.0 / 1000000.0;

// Fills the picture with one colour.
SSTVEngine::PictureDrawer uniform(uint8_t r, uint8_t g, uint8_t b) {
    return [=](uint8_t* p, int32_t w, int32_t h) {
        for (int32_t i = 0; i < w * h; ++i) {
            p[i * 4 + 1] = r;
            p[i * 4 + 2] = g;
            p[i * 4 + 3] = b;
        }
        return true;
    };
}

struct Transmission : ::testing::Test {
    void SetUp() override {
        engine->CreateSSTVModes();
        engine->buildToneTable();
    }

    // What switchToTxMode: does before the header, then the header and the picture.
    bool start(int32_t code, const SSTVEngine::PictureDrawer& draw, double skew = 1.0) {
        engine->setVISCode(code);
        engine->setSSTVSkew(skew);
        engine->resetOutputForTransmission();
        return engine->startSendingSSTVPic(draw);
    }

    // Empties the ring as if everything had been played.
    void drain() { tx.output.outputReadIndex = tx.output.outputWriteIndex.load(); }

    // Encodes the next line into an empty ring and returns its samples.
    std::vector<int16_t> nextLine() {
        drain();
        const int32_t from = tx.output.outputWriteIndex;
        EXPECT_TRUE(engine->tryToSendSSTVLine());
        return ringSamples(tx.output, from, outputWaiting(tx.output));
    }

    // Leaves exactly `room` samples free in the ring.
    void leaveRoom(int32_t room) {
        const int32_t w = tx.output.outputWriteIndex;
        tx.output.outputReadIndex = ((w + room - kOutputRingSize) % kOutputRingSize + kOutputRingSize) % kOutputRingSize;
        ASSERT_EQ(kOutputRingSize - outputWaiting(tx.output), room);
    }

    std::vector<MessageKind> messages() {
        std::vector<MessageKind> kinds;
        EngineMessage m;
        while (queue.pop(m)) kinds.push_back(m.kind);
        return kinds;
    }

    std::unique_ptr<MessageQueue> queue_ = std::make_unique<MessageQueue>();
    MessageQueue& queue = *queue_;
    std::unique_ptr<SSTVEngine> engine = std::make_unique<SSTVEngine>(queue);
    TransmitterState& tx = TransmitterProbe::state(*engine);
};

} // namespace

// The code's bits least significant first, then the eighth bit: even parity (code 44 has
// three 1 bits, so a 1), or with parity off the constant 0 the plain design sends.
TEST_F(Transmission, HeaderCarriesTheCodesBitsLeastSignificantFirstAndParity) {
    struct Case {
        int32_t code;
        bool parity;
        double eighthBitHz;
    } cases[] = {{44, true, 1100}, {44, false, 1300}, {60, true, 1300}, {60, false, 1300}};
    for (const Case& c : cases) {
        tx.tone.toneCarry = 0;
        engine->transmitter().setHeaderParity(c.parity);
        engine->setVISCode(c.code);
        engine->resetOutputForTransmission();
        engine->createSSTVHeaderAudio();
        const int32_t n = tx.output.samplesGenerated;
        EXPECT_NEAR(n, 40131 + (c.code == 60 ? 9000 * kSamplesPerUs : 0), 1);
        const auto s = ringSamples(tx.output, 0, n);

        // Tones in samples at skew 1: leader, break, leader, start bit, 8 bits, stop bit.
        struct Tone { double hz, us; };
        std::vector<Tone> tones = {{1900, 300000}, {1200, 10000}, {1900, 300000}, {1200, 30000}};
        for (int bit = 0; bit < 7; ++bit) tones.push_back({(c.code >> bit) & 1 ? 1100.0 : 1300.0, 30000});
        tones.push_back({c.eighthBitHz, 30000});
        tones.push_back({1200, 30000});
        double t = 0;
        for (const Tone& tone : tones) {
            const int32_t begin = static_cast<int32_t>(t * kSamplesPerUs) + 30;
            t += tone.us;
            const int32_t end = static_cast<int32_t>(t * kSamplesPerUs) - 30;
            EXPECT_NEAR(measureFrequency(s, begin, end), tone.hz, 1.0) << "code " << c.code << " parity " << c.parity << " at " << begin;
        }
    }
}

TEST_F(Transmission, HeaderLengthAndLeadInPerTransmittableMode) {
    // startOffset in us for every code the main screen lets through.
    const std::pair<int32_t, double> offsets[] = {
        {2, 150}, {4, 0}, {6, 1100}, {8, 0}, {10, 4000}, {12, 0}, {14, 0}, {18, 4600}, {22, 4600}, {30, 87000},
        {32, 0}, {36, 0}, {40, 0}, {44, 0}, {48, 9000}, {52, 9000}, {56, 9000}, {60, 9000}, {76, 9000}, {126, 0}};
    for (auto [code, offsetUs] : offsets) {
        tx.tone.toneCarry = 0;
        engine->setVISCode(code);
        engine->resetOutputForTransmission();
        engine->createSSTVHeaderAudio();
        const int32_t n = tx.output.samplesGenerated;
        EXPECT_NEAR(n, 40131 + offsetUs * kSamplesPerUs, 1) << code;
        EXPECT_EQ(tx.output.outputWriteIndex.load(), n) << code;
    }

    // Scottie S1 ends on 9 ms of 1900 Hz; Robot 36C ends on the stop bit itself.
    engine->setVISCode(60);
    engine->resetOutputForTransmission();
    engine->createSSTVHeaderAudio();
    int32_t n = tx.output.samplesGenerated;
    auto s = ringSamples(tx.output, 0, n);
    EXPECT_NEAR(measureFrequency(s, n - 380, n), 1900, 2);
    engine->setVISCode(8);
    engine->resetOutputForTransmission();
    engine->createSSTVHeaderAudio();
    n = tx.output.samplesGenerated;
    s = ringSamples(tx.output, 0, n);
    EXPECT_NEAR(measureFrequency(s, n - 1200, n), 1200, 1);
}

// A rig keyed by its VOX hears a 1900 Hz tone of the lead's length before the header,
// which then follows unchanged; the line clock does not stretch it.
TEST_F(Transmission, VoxLeadToneComesBeforeTheHeader) {
    engine->setVISCode(44);
    engine->resetOutputForTransmission();
    engine->createSSTVHeaderAudio();
    const int32_t plain = tx.output.samplesGenerated;
    for (const double skew : {1.0, 1.02}) {
        tx.tone.toneCarry = 0;
        engine->setSSTVSkew(skew);
        engine->transmitter().setVoxLeadMs(500);
        engine->resetOutputForTransmission();
        engine->createSSTVHeaderAudio();
        engine->transmitter().setVoxLeadMs(0);
        const int32_t n = tx.output.samplesGenerated;
        EXPECT_NEAR(n - 22050, plain * skew, 2) << skew;
        const auto s = ringSamples(tx.output, 0, n);
        // The lead and the first leader are one 1900 Hz tone; the break follows on time.
        EXPECT_NEAR(measureFrequency(s, 30, 22050 + static_cast<int32_t>(13230 * skew) - 30), 1900, 0.5);
        const int32_t breakAt = 22050 + static_cast<int32_t>(13230 * skew);
        EXPECT_NEAR(measureFrequency(s, breakAt + 30, breakAt + static_cast<int32_t>(441 * skew) - 30), 1200, 5);
    }
}

// The transmit level scales every sample and nothing else: the same stream as at 0 dB,
// each sample scaled and truncated toward zero.
TEST_F(Transmission, LevelScalesTheSamplesAndKeepsTheirTiming) {
    engine->setVISCode(8);
    std::vector<int16_t> at[2];
    for (int k = 0; k < 2; ++k) {
        tx.tone.tonePhase = 0;
        tx.tone.toneCarry = 0;
        engine->transmitter().setOutputLevel(k == 0 ? 0.0 : 3.0);
        ASSERT_TRUE(start(8, uniform(200, 40, 90)));
        at[k] = ringSamples(tx.output, 0, tx.output.samplesGenerated);
        for (int line = 0; line < 4; ++line) {
            const std::vector<int16_t> l = nextLine();
            at[k].insert(at[k].end(), l.begin(), l.end());
        }
        engine->cleanUpFromSendingSSTV();
    }
    engine->transmitter().setOutputLevel(0);
    ASSERT_EQ(at[0].size(), at[1].size());
    const double gain = std::pow(10.0, -3.0 / 20.0);
    for (size_t i = 0; i < at[0].size(); ++i) ASSERT_EQ(at[1][i], static_cast<int16_t>(at[0][i] * gain)) << i;
    EXPECT_EQ(*std::max_element(at[0].begin(), at[0].end()), 32767);
}

TEST_F(Transmission, SkewLengthensEveryHeaderTone) {
    engine->setVISCode(44);
    engine->setSSTVSkew(1.02);
    engine->resetOutputForTransmission();
    engine->createSSTVHeaderAudio();
    const int32_t n = tx.output.samplesGenerated;
    EXPECT_NEAR(n, 40131 * 1.02, 2);
    // The leader lasts 306 ms: the break's 1200 Hz begins only after it.
    const auto s = ringSamples(tx.output, 0, n);
    const int32_t leaderEnd = static_cast<int32_t>(306000 * kSamplesPerUs);
    EXPECT_NEAR(measureFrequency(s, leaderEnd - 1000, leaderEnd - 5), 1900, 1);
    EXPECT_NEAR(measureFrequency(s, leaderEnd + 5, leaderEnd + 440), 1200, 2);
}

TEST_F(Transmission, TheNextHeaderStartsWhereTheOscillatorStopped) {
    engine->setVISCode(60);
    engine->resetOutputForTransmission();
    engine->createSSTVHeaderAudio();
    sendTone(tx.tone, tx.output, 1500, 1234.5f); // the previous picture ends off-cycle
    const float phase = tx.tone.tonePhase;
    engine->resetOutputForTransmission();
    engine->createSSTVHeaderAudio();
    float expected = phase + static_cast<float>(1900.0 * 10000.0 / 44100.0);
    if (expected >= 10000.0f) expected -= 10000.0f;
    EXPECT_EQ(tx.output.outputRing[0], tx.tone.toneTable[static_cast<int32_t>(expected)]);
}

TEST_F(Transmission, StartPreparesTheLineValuesAndABlackPicture) {
    bool sawBlack = false;
    int32_t drawnW = 0, drawnH = 0;
    ASSERT_TRUE(start(4, [&](uint8_t* p, int32_t w, int32_t h) {
        drawnW = w;
        drawnH = h;
        sawBlack = true;
        for (int32_t i = 0; i < w * h * 4; ++i) sawBlack = sawBlack && p[i] == 0;
        return true;
    }));
    EXPECT_TRUE(sawBlack); // what the picture leaves transparent goes out black
    EXPECT_EQ(drawnW, 160); // Robot 24C
    EXPECT_EQ(drawnH, 128);
    EXPECT_EQ(tx.encoder.rawInput.size(), 160u * 128u * 4u);
    EXPECT_TRUE(engine->sendingSSTVPic());

    ASSERT_TRUE(start(44, uniform(0, 0, 0)));
    const LineEncoder& e = tx.encoder;
    EXPECT_EQ(e.syncFrequency, 1200.0f);
    EXPECT_EQ(e.syncMicroseconds, 4862.0f);
    EXPECT_EQ(e.pixelsPerLine, 320);
    EXPECT_EQ(e.numLines, 256);
    EXPECT_EQ(e.microseconds, static_cast<float>(static_cast<double>(441584.0f) / 320));
    EXPECT_EQ(e.lineMicroseconds, 446446.0f);
    EXPECT_EQ(e.lineSamplesNeeded, 19788); // 19688 samples of line and a margin of 100
    EXPECT_EQ(e.linesSent, 0);
    EXPECT_FALSE(tx.output.allDoneSendingSSTVPic.load());
}

TEST_F(Transmission, APictureThatCannotBeDrawnStartsNothing) {
    EXPECT_FALSE(start(60, [](uint8_t*, int32_t, int32_t) { return false; }));
    EXPECT_FALSE(engine->sendingSSTVPic());
    EXPECT_TRUE(tx.encoder.rawInput.empty());
    EXPECT_FALSE(engine->tryToSendSSTVLine());
    EXPECT_FALSE(start(60, SSTVEngine::PictureDrawer{}));
    EXPECT_FALSE(engine->sendingSSTVPic());

    // An empty slot has no geometry.
    EXPECT_FALSE(start(1, uniform(9, 9, 9)));
    EXPECT_FALSE(engine->sendingSSTVPic());
}

TEST_F(Transmission, EveryTransmittableLineLastsItsLineTime) {
    for (int32_t code : kTransmittableVISCodes) {
        ASSERT_TRUE(start(code, uniform(200, 100, 50))) << code;
        for (int line = 0; line < 2; ++line) { // both chroma lines of Robot 36C
            drain();
            const int32_t before = tx.output.samplesGenerated;
            ASSERT_TRUE(engine->tryToSendSSTVLine()) << code;
            EXPECT_NEAR(tx.output.samplesGenerated - before, engine->sstvModes()[size_t(code)].lineTime * 44.1, 1.0)
                << code << " line " << line;
        }
    }
}

TEST_F(Transmission, ColourTypeFrequencies) {
    // Martin M1, white: sync, then green, blue and red all at 2296.875 Hz.
    ASSERT_TRUE(start(44, uniform(255, 255, 255)));
    auto s = nextLine();
    const int32_t syncEnd = static_cast<int32_t>(4862 * kSamplesPerUs);
    EXPECT_NEAR(measureFrequency(s, 5, syncEnd - 5), 1200, 1);
    EXPECT_NEAR(measureFrequency(s, syncEnd + 5, static_cast<int32_t>(s.size())), 2296.875, 0.05);

    // B&W 8 sec, white: grey level 253, 2290.625 Hz.
    ASSERT_TRUE(start(2, uniform(255, 255, 255)));
    s = nextLine();
    EXPECT_NEAR(measureFrequency(s, 450, static_cast<int32_t>(s.size())), 2290.625, 0.05);

    // Black is 1500 Hz in every scan (Scottie S1: green, blue, sync, red).
    ASSERT_TRUE(start(60, uniform(0, 0, 0)));
    s = nextLine();
    const int32_t scanSamples = static_cast<int32_t>((428220 - 9000) / 3.0 * kSamplesPerUs);
    EXPECT_NEAR(measureFrequency(s, 5, 2 * scanSamples - 5), 1500, 0.05);
    EXPECT_NEAR(measureFrequency(s, 2 * scanSamples + 420, static_cast<int32_t>(s.size())), 1500, 0.05);

    // Robot 36C, grey: Y at its level, Cr and Cb at 128, 1900 Hz.
    ASSERT_TRUE(start(8, uniform(100, 100, 100)));
    const int32_t ySamples = static_cast<int32_t>(90000 * kSamplesPerUs);
    const int32_t yBegin = static_cast<int32_t>(10500 * kSamplesPerUs);
    const int32_t chromaBegin = static_cast<int32_t>((10500 + 90000 + 4500) * kSamplesPerUs);
    s = nextLine();
    EXPECT_NEAR(measureFrequency(s, yBegin + 5, yBegin + ySamples - 5), 1500 + 100 * 3.125, 0.05);
    EXPECT_NEAR(measureFrequency(s, chromaBegin + 5, static_cast<int32_t>(s.size())), 1900, 0.05);

    // Robot 36C, red: line 0 carries R-Y, line 1 carries B-Y.
    ASSERT_TRUE(start(8, uniform(255, 0, 0)));
    const RobotComponents red = robotComponents(255, 0, 0);
    s = nextLine();
    EXPECT_NEAR(measureFrequency(s, chromaBegin + 5, static_cast<int32_t>(s.size())), 1500 + red.cr * 3.125, 0.05);
    s = nextLine();
    EXPECT_NEAR(measureFrequency(s, chromaBegin + 5, static_cast<int32_t>(s.size())), 1500 + red.cb * 3.125, 0.05);
}

TEST_F(Transmission, ColourValuesAsTheEncoderFormsThem) {
    EXPECT_EQ(encoderFrequency(0), 1500.0f);
    EXPECT_EQ(encoderFrequency(255), 2296.875f);
    EXPECT_EQ(encoderFrequency(253), 2290.625f);
    for (int v : {0, 1, 100, 128, 254, 255}) {
        const RobotComponents c = robotComponents(v, v, v);
        EXPECT_EQ(c.cr, 128.0f) << v;
        EXPECT_EQ(c.cb, 128.0f) << v;
        EXPECT_EQ(encoderFrequency(c.cr), 1900.0f);
    }
    EXPECT_NEAR(robotComponents(0, 0, 255).cb, 255.09, 0.005); // not clamped

    ASSERT_TRUE(start(2, uniform(255, 255, 255)));
    nextLine();
    EXPECT_EQ(tx.encoder.grayLine[0], 253);
    EXPECT_EQ(tx.encoder.redLine[159], 255);
}

TEST_F(Transmission, RobotPixelDurationsFillTheLine) {
    const std::pair<int32_t, float> robots[] = {{8, 281.25f}, {12, 431.25f}, {4, 575.0f}};
    for (auto [code, mu] : robots) {
        ASSERT_TRUE(start(code, uniform(10, 20, 30)));
        nextLine();
        EXPECT_EQ(tx.encoder.microseconds, mu) << code;
    }
}

TEST_F(Transmission, RoomTestWaitsForAWholeLine) {
    ASSERT_TRUE(start(44, uniform(1, 2, 3)));
    const int32_t needed = tx.encoder.lineSamplesNeeded;
    leaveRoom(needed - 1);
    const int32_t writeBefore = tx.output.outputWriteIndex;
    EXPECT_FALSE(engine->tryToSendSSTVLine());
    EXPECT_EQ(tx.encoder.linesSent, 0);
    EXPECT_EQ(tx.output.outputWriteIndex.load(), writeBefore);
    leaveRoom(needed);
    EXPECT_TRUE(engine->tryToSendSSTVLine());
    EXPECT_EQ(tx.encoder.linesSent, 1);
}

TEST_F(Transmission, RoomTestAllowsForSkewAboveOne) {
    // At skew 1.02 a Martin M1 line is about 20082 samples, more than the nominal room
    // of 19788: encoding it there would overwrite samples not yet played.
    ASSERT_TRUE(start(44, uniform(90, 160, 220), 1.02));
    const int32_t needed = tx.encoder.lineSamplesNeeded;
    const int32_t skewed = static_cast<int32_t>(std::ceil(needed * 1.02));
    leaveRoom(needed);
    EXPECT_FALSE(engine->tryToSendSSTVLine());
    EXPECT_EQ(tx.encoder.linesSent, 0);
    leaveRoom(skewed - 1);
    EXPECT_FALSE(engine->tryToSendSSTVLine());
    leaveRoom(skewed);
    const int32_t readBefore = tx.output.outputReadIndex;
    const int32_t before = tx.output.samplesGenerated;
    EXPECT_TRUE(engine->tryToSendSSTVLine());
    const int32_t written = tx.output.samplesGenerated - before;
    EXPECT_NEAR(written, 446446 * 1.02 * kSamplesPerUs, 1);
    EXPECT_LT(written, skewed);
    EXPECT_LT(outputWaiting(tx.output), kOutputRingSize); // the reader was not lapped
    EXPECT_EQ(tx.output.outputReadIndex.load(), readBefore);

    // Below 1 the nominal room is enough.
    ASSERT_TRUE(start(44, uniform(90, 160, 220), 0.98));
    leaveRoom(needed);
    EXPECT_TRUE(engine->tryToSendSSTVLine());
}

TEST_F(Transmission, A256LineModeTakesExactly256Lines) {
    ASSERT_TRUE(start(60, uniform(30, 60, 90)));
    int yes = 0;
    for (int i = 0; i < 300; ++i) {
        drain();
        if (engine->tryToSendSSTVLine()) ++yes;
    }
    EXPECT_EQ(yes, 256);
    EXPECT_EQ(tx.encoder.linesSent, 256);
}

TEST_F(Transmission, DeadTimeIsCountedOnceAndNeverWritten) {
    ASSERT_TRUE(start(2, uniform(128, 64, 32)));
    const int32_t header = tx.output.samplesGenerated;
    int64_t written = header;
    drain();
    while (engine->tryToSendSSTVLine()) {
        written += outputWaiting(tx.output);
        drain();
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(engine->tryToSendSSTVLine());
    EXPECT_EQ(tx.output.samplesGenerated - written, kDeadTimeSamples);
    EXPECT_NEAR(written - header, 120 * 66893 * kSamplesPerUs, 1);
}

// The length told before keying is the length the encoder then produces: header, lead-in,
// every line, the VOX lead and the line clock included.
TEST_F(Transmission, ItsLengthIsKnownBeforeItStarts) {
    struct Case {
        int32_t code;
        bool standardTiming;
        double skew;
        double voxLeadMs;
    };
    const Case cases[] = {{60, false, 1.0, 0},    {60, true, 1.0, 0},   {44, true, 1.0, 0},  {8, false, 1.0, 0},
                          {8, true, 1.0, 0},      {30, false, 1.0, 0},  {2, false, 1.003, 0}, {126, false, 1.0, 300},
                          {132, false, 0.998, 0}, {93, false, 1.0, 0},  {12, true, 1.0, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + (c.standardTiming ? " standard" : "") + " skew " +
                     std::to_string(c.skew) + " vox " + std::to_string(c.voxLeadMs));
        engine->setStandardTiming(c.standardTiming);
        engine->transmitter().setVoxLeadMs(c.voxLeadMs);
        ASSERT_TRUE(start(c.code, uniform(90, 160, 40), c.skew));
        const double told = engine->transmitter().transmissionSeconds();
        EXPECT_DOUBLE_EQ(told, transmissionSeconds(engine->sstvModes(), c.code, c.skew, c.standardTiming, c.voxLeadMs));
        drain();
        while (engine->tryToSendSSTVLine()) drain();
        ASSERT_GE(tx.output.samplesOfSound.load(), 0);
        EXPECT_NEAR(told, tx.output.samplesOfSound.load() / 44100.0, 0.002);
    }
    engine->transmitter().setVoxLeadMs(0);
    EXPECT_EQ(transmissionSeconds(engine->sstvModes(), 1, 1.0, false, 0), 0.0); // an empty slot
    EXPECT_EQ(transmissionSeconds(engine->sstvModes(), -3, 1.0, false, 0), 0.0);
    EXPECT_EQ(transmissionSeconds(engine->sstvModes(), 300, 1.0, false, 0), 0.0);
}

TEST_F(Transmission, LinesWithoutALayoutAreOnlyCounted) {
    // Every mode has a layout: PD 50 is given the colour type no mode has (the engine owns
    // the table the transmitter reads).
    const_cast<SSTVModeTable&>(tx.sstvModes)[93].colorType = ColorType::Unused;
    ASSERT_TRUE(start(93, uniform(1, 1, 1)));
    const int32_t header = tx.output.samplesGenerated;
    int lines = 0;
    while (engine->tryToSendSSTVLine()) ++lines;
    EXPECT_EQ(lines, 256);
    EXPECT_EQ(tx.output.outputWriteIndex.load(), header);
    EXPECT_EQ(tx.output.samplesGenerated.load(), header + kDeadTimeSamples);
}

TEST_F(Transmission, WholeTransmissionDrainedByThePlaybackCallback) {
    ASSERT_TRUE(start(2, uniform(255, 255, 255)));
    std::vector<int16_t> buffer(frameCount);
    std::vector<int16_t> block(kInputBlockSize);
    int callbacks = 0, withheld = 0;
    bool done = false;
    while (!done && callbacks < 1000) {
        engine->transmitHalf();
        const auto posted = messages();
        if (!posted.empty()) {
            EXPECT_EQ(posted, (std::vector<MessageKind>{MessageKind::switchToRxMode, MessageKind::cleanUpFromSendingSSTV}));
            done = true;
            break;
        }
        // The worker keeps ahead of playback until the last line is in.
        if (tx.encoder.linesSent < tx.encoder.numLines) {
            EXPECT_GE(outputWaiting(tx.output), frameCount) << "callback " << callbacks;
        }
        if (!soundOutputCallback(tx.output, engine->receiver().inputRing(), buffer.data(), frameCount)) ++withheld;
        ++callbacks;
        // The worker's receive half takes what the playback copied, as it does every pass.
        while (takeInputBlock(engine->receiver().inputRing(), block.data())) {
        }
    }
    ASSERT_TRUE(done);
    const int32_t generated = tx.output.samplesGenerated;
    EXPECT_EQ(callbacks, (generated + frameCount - 1) / frameCount);
    EXPECT_EQ(withheld, 1);
    EXPECT_GE(tx.output.samplesPlayed.load(), generated);
    EXPECT_EQ(tx.encoder.linesSent, 120);
    EXPECT_FALSE(engine->sendingSSTVPic());
    EXPECT_FALSE(tx.output.allDoneSendingSSTVPic.load());
    EXPECT_EQ(outputWaiting(tx.output), 0);

    // Every played picture sample went on to the receiver.
    EXPECT_EQ(engine->receiver().inputRing().inputWriteIndex.load(), (generated - kDeadTimeSamples) % kInputRingSize);
    EXPECT_EQ(engine->receiver().inputRing().droppedInputSamples.load(), 0);

    engine->cleanUpFromSendingSSTV();
    EXPECT_TRUE(tx.encoder.rawInput.empty());
    engine->cleanUpFromSendingSSTV(); // a repeated end notice releases nothing
    engine->transmitHalf();
    EXPECT_TRUE(messages().empty());
}

TEST_F(Transmission, AStoppedTransmissionsPictureIsReplacedByTheNext) {
    ASSERT_TRUE(start(44, uniform(1, 2, 3)));
    engine->tryToSendSSTVLine();
    engine->transmitter().cancelTransmission(); // the user stopped it
    ASSERT_TRUE(start(4, uniform(200, 200, 200)));
    EXPECT_EQ(tx.encoder.rawInput.size(), 160u * 128u * 4u);
    EXPECT_EQ(tx.encoder.rawInput[1], 200);
    EXPECT_EQ(tx.encoder.linesSent, 0);
    EXPECT_EQ(tx.output.outputReadIndex.load(), 0);
    EXPECT_NEAR(tx.output.samplesGenerated.load(), 40131, 1); // the header starts the count again
}

// Tx pressed again right after a stop: the worker may still be in the encoding loop of the
// stopped transmission. The new one waits for it, so no stale line lands in the new ring
// (the ring holds exactly the new header when the picture is drawn) and the old picture is
// never read after it is released (ASan would say so).
TEST_F(Transmission, ARestartRightAfterAStopWaitsForTheWorkersEncodingLoop) {
    std::atomic<bool> running{true};
    std::thread worker([&] {
        while (running.load()) engine->transmitHalf();
    });
    int staleRings = 0;
    for (int round = 0; round < 60; ++round) {
        engine->transmitter().cancelTransmission(); // switchToRxMode:
        const SSTVEngine::PictureDrawer draw = [&](uint8_t* p, int32_t w, int32_t h) {
            if (tx.output.outputWriteIndex.load() != tx.output.samplesGenerated.load()) ++staleRings;
            return uniform(static_cast<uint8_t>(round), 90, 180)(p, w, h);
        };
        ASSERT_TRUE(start(round % 2 ? 44 : 8, draw));
        for (int i = 0; i < 3; ++i) drain(); // playback keeps taking samples
    }
    running = false;
    worker.join();
    EXPECT_EQ(staleRings, 0);
}

// Rx pressed while the worker is inside its encoding loop: the clean-up that follows must
// not release the picture the loop is reading. The worker is held after its first line
// until the clean-up is seen waiting for it (or, if it did not wait, has returned).
TEST_F(Transmission, TheCleanUpWaitsForTheWorkersEncodingLoop) {
    ASSERT_TRUE(start(44, uniform(10, 20, 30)));
    std::mutex m;
    std::condition_variable changed;
    bool workerInside = false, cleanUpWaiting = false, cleanUpReturned = false;
    bool pictureKeptWhileInside = false;
    int lines = 0;
    tx.lineEncoded = [&] {
        std::unique_lock<std::mutex> lock(m);
        if (++lines > 1) return;
        workerInside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return cleanUpWaiting || cleanUpReturned; });
        pictureKeptWhileInside = !tx.encoder.rawInput.empty();
    };
    tx.waitingForEncoder = [&] {
        std::lock_guard<std::mutex> lock(m);
        cleanUpWaiting = true;
        changed.notify_all();
    };

    std::thread worker([&] { engine->transmitHalf(); });
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return workerInside; });
    }
    engine->transmitter().cancelTransmission(); // switchToRxMode:
    std::thread mainThread([&] {
        engine->cleanUpFromSendingSSTV();
        std::lock_guard<std::mutex> lock(m);
        cleanUpReturned = true;
        changed.notify_all();
    });
    worker.join();
    mainThread.join();
    EXPECT_TRUE(pictureKeptWhileInside) << "the picture was released while the worker was encoding from it";
    EXPECT_GT(lines, 1) << "the worker went on to the lines the ring had room for";
    EXPECT_TRUE(tx.encoder.rawInput.empty()); // released once the worker had left
}

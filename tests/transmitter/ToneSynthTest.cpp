// Tone synthesis, the output ring and the playback refill, without an engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "Measure.h"
#include "receiver/InputRing.h"
#include "transmitter/ToneSynth.h"

using namespace corvilux;
using corvilux::test::measureFrequency;
using corvilux::test::ringSamples;

namespace {

constexpr float kSamplePeriodUs = 1000000.0f / 44100.0f;

struct Synth : ::testing::Test {
    void SetUp() override { buildToneTable(osc); }
    ToneOscillator osc;
    std::unique_ptr<OutputRing> ring = std::make_unique<OutputRing>();
    std::unique_ptr<InputRing> input = std::make_unique<InputRing>();
};

float stepFor(float frequency) { return static_cast<float>(static_cast<double>(frequency) * 10000.0 / 44100.0); }

} // namespace

TEST_F(Synth, ToneTableIsOneTruncatedPeriod) {
    EXPECT_EQ(osc.toneTable[0], 0);
    EXPECT_EQ(osc.toneTable[2500], 32767);
    EXPECT_EQ(osc.toneTable[5000], 0);
    EXPECT_EQ(osc.toneTable[7500], -32767);
    EXPECT_EQ(osc.toneTable[1], static_cast<int16_t>(32767.0 * std::sin(2.0 * std::numbers::pi / 10000.0)));
    EXPECT_EQ(osc.toneTable[9999], -osc.toneTable[1]); // truncation toward zero is symmetric
    for (int16_t v : osc.toneTable) EXPECT_NE(v, -32768);
}

TEST_F(Synth, ShortTonesCarryTheirDurationIntoTheNext) {
    EXPECT_EQ(sendTone(osc, *ring, 1900, 10), 0);
    EXPECT_FLOAT_EQ(osc.toneCarry, 10);
    EXPECT_EQ(sendTone(osc, *ring, 1900, 0), 0); // no length: the carry stays as it was
    EXPECT_FLOAT_EQ(osc.toneCarry, 10);
    EXPECT_EQ(sendTone(osc, *ring, 1900, kSamplePeriodUs - 11), 0);
    EXPECT_EQ(sendTone(osc, *ring, 1900, 10), 1); // 32.3 us in all: one sample, 9.6 us over
    EXPECT_NEAR(osc.toneCarry, 2 * 10 + (kSamplePeriodUs - 11) - kSamplePeriodUs, 1e-4);
    EXPECT_EQ(ring->outputWriteIndex.load(), 1);
    EXPECT_EQ(ring->samplesGenerated.load(), 1);
    EXPECT_EQ(osc.tonePhase, stepFor(1900)); // the phase moves only with samples
}

TEST_F(Synth, LengthsAreNotRoundedPerTone) {
    // 1000 Robot 36C pixels of 281.25 us: 12403.125 samples, not 1000 x 12 or 13.
    int32_t total = 0;
    for (int i = 0; i < 1000; ++i) total += sendTone(osc, *ring, 1500.0f + (i % 7) * 100.0f, 281.25f);
    EXPECT_NEAR(total, 12403, 1);
    EXPECT_EQ(ring->samplesGenerated.load(), total);
}

TEST_F(Synth, OneSecondOf1900HzIs44100Samples) {
    EXPECT_EQ(sendTone(osc, *ring, 1900, 1000000), 44100);
    EXPECT_NEAR(osc.toneCarry, 0, 1e-3);
    EXPECT_EQ(ring->outputWriteIndex.load(), 44100);
    const auto s = ringSamples(*ring, 0, 44100);
    EXPECT_NEAR(measureFrequency(s, 0, 44100), 1900.0, 0.01);
}

TEST_F(Synth, TonesJoinWithoutAPhaseJump) {
    // Odd lengths, so no tone ends on a whole cycle.
    const float freqs[] = {1200, 2296.875f, 1100, 1500, 2300, 1900};
    const float durations[] = {1234.5f, 777.7f, 2345.6f, 30.0f, 5555.5f, 1000.0f};
    int32_t written = 0;
    for (int t = 0; t < 6; ++t) {
        const float phaseBefore = osc.tonePhase;
        const int32_t start = written;
        const int32_t n = sendTone(osc, *ring, freqs[t], durations[t]);
        ASSERT_GE(n, 1);
        // The first sample of a tone is one step of the new frequency past where the last ended.
        float expected = phaseBefore + stepFor(freqs[t]);
        if (expected >= 10000.0f) expected -= 10000.0f;
        EXPECT_EQ(ring->outputRing[start], osc.toneTable[static_cast<int32_t>(expected)]) << "tone " << t;
        written += n;
    }
    // No step between neighbours steeper than the highest frequency allows.
    const double maxStep = 32767.0 * 2 * std::numbers::pi * 2300.0 / 44100.0 + 2;
    for (int32_t i = 1; i < written; ++i)
        EXPECT_LE(std::abs(ring->outputRing[i] - ring->outputRing[i - 1]), maxStep) << i;
}

TEST_F(Synth, RingWrapsFrom88199To0) {
    ring->outputWriteIndex = 88190;
    ring->outputReadIndex = 88190;
    EXPECT_EQ(sendTone(osc, *ring, 1900, 20 * kSamplePeriodUs + 1), 20);
    EXPECT_EQ(ring->outputWriteIndex.load(), 10);
    EXPECT_EQ(outputWaiting(*ring), 20);
    // The sample after index 88199 is at 0, and the waveform runs on across the wrap.
    float phase = 0;
    for (int i = 0; i < 20; ++i) {
        phase += stepFor(1900);
        EXPECT_EQ(ring->outputRing[(88190 + i) % kOutputRingSize], osc.toneTable[static_cast<int32_t>(phase)]) << i;
    }

    std::vector<int16_t> buffer(20);
    input->inputWriteIndex = kInputRingSize - 5;
    input->inputReadIndex = kInputRingSize - 5; // the receiver has taken everything so far
    ring->samplesGenerated = 1000000;
    EXPECT_TRUE(soundOutputCallback(*ring, *input, buffer.data(), 20));
    EXPECT_EQ(ring->outputReadIndex.load(), 10);
    EXPECT_EQ(input->inputWriteIndex.load(), 15);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(buffer[i], ring->outputRing[(88190 + i) % kOutputRingSize]);
        EXPECT_EQ(input->inputRing[(kInputRingSize - 5 + i) % kInputRingSize], buffer[i]);
    }
}

TEST_F(Synth, AReceiverARingBehindMissesSamplesTheAirStillGets) {
    for (int i = 0; i < 30; ++i) ring->outputRing[i] = static_cast<int16_t>(100 + i);
    ring->outputWriteIndex = 30;
    ring->samplesGenerated = 1000000;
    input->inputWriteIndex = 990;
    input->inputReadIndex = 1001; // room for ten
    std::vector<int16_t> buffer(30);
    EXPECT_TRUE(soundOutputCallback(*ring, *input, buffer.data(), 30));
    for (int i = 0; i < 30; ++i) EXPECT_EQ(buffer[i], 100 + i);
    EXPECT_EQ(input->inputWriteIndex.load(), 1000);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(input->inputRing[990 + i], 100 + i);
    EXPECT_EQ(input->inputRing[1000], 0); // the reader's unread slot is left alone
    EXPECT_EQ(input->droppedInputSamples.load(), 20);
}

TEST_F(Synth, CallbackOnAnEmptyRingPlaysSilenceAndStillCounts) {
    std::vector<int16_t> buffer(frameCount, 7);
    ring->samplesGenerated = 1000000;
    EXPECT_TRUE(soundOutputCallback(*ring, *input, buffer.data(), frameCount));
    for (int16_t v : buffer) ASSERT_EQ(v, 0);
    EXPECT_EQ(input->inputWriteIndex.load(), 0);
    EXPECT_EQ(ring->samplesPlayed.load(), 11025);
    EXPECT_FALSE(ring->allDoneSendingSSTVPic.load());
}

TEST_F(Synth, CallbackPlaysWhatIsWaitingThenSilence) {
    sendTone(osc, *ring, 1200, 5000 * kSamplePeriodUs + 1);
    ring->samplesGenerated = 1000000;
    std::vector<int16_t> buffer(frameCount, 7);
    EXPECT_TRUE(soundOutputCallback(*ring, *input, buffer.data(), frameCount));
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(buffer[i], ring->outputRing[i]);
    for (int i = 5000; i < frameCount; ++i) ASSERT_EQ(buffer[i], 0);
    EXPECT_EQ(input->inputWriteIndex.load(), 5000); // silence is not copied
    EXPECT_EQ(ring->outputReadIndex.load(), 5000);
    EXPECT_EQ(outputWaiting(*ring), 0);
}

TEST_F(Synth, DoneWhenPlayedReachesGeneratedThenBuffersAreWithheld) {
    std::vector<int16_t> buffer(frameCount);
    ring->samplesGenerated = 2 * frameCount + 1;
    EXPECT_TRUE(soundOutputCallback(*ring, *input, buffer.data(), frameCount));
    EXPECT_TRUE(soundOutputCallback(*ring, *input, buffer.data(), frameCount));
    EXPECT_FALSE(ring->allDoneSendingSSTVPic.load());
    EXPECT_FALSE(soundOutputCallback(*ring, *input, buffer.data(), frameCount)); // 33075 >= 22051
    EXPECT_TRUE(ring->allDoneSendingSSTVPic.load());
    EXPECT_FALSE(soundOutputCallback(*ring, *input, buffer.data(), frameCount));

    // Exactly equal counts are enough.
    auto exact = std::make_unique<OutputRing>();
    exact->samplesGenerated = frameCount;
    EXPECT_FALSE(soundOutputCallback(*exact, *input, buffer.data(), frameCount));
    EXPECT_TRUE(exact->allDoneSendingSSTVPic.load());
}

namespace {

// The oscillator written the plain way: one sample at a time, wrap tests inline.
int32_t plainSendTone(ToneOscillator& osc, OutputRing& ring, float frequency, float microseconds) {
    const float total = osc.toneCarry + microseconds;
    const float scaled = total * 44100.0f;
    const int32_t n = static_cast<int32_t>(static_cast<double>(scaled) / 1000000.0);
    osc.toneCarry = static_cast<float>(static_cast<double>(total) -
                                       static_cast<double>(static_cast<float>(n)) * 1000000.0 / 44100.0);
    if (n >= 1) {
        const float step = static_cast<float>(static_cast<double>(frequency) * 10000.0 / 44100.0);
        int32_t write = ring.outputWriteIndex.load();
        for (int32_t i = 0; i < n; ++i) {
            osc.tonePhase += step;
            if (osc.tonePhase >= 10000.0f) osc.tonePhase -= 10000.0f;
            ring.outputRing[write] = osc.toneTable[static_cast<int32_t>(osc.tonePhase)];
            if (++write == kOutputRingSize) write = 0;
        }
        ring.outputWriteIndex.store(write);
    }
    ring.samplesGenerated.store(ring.samplesGenerated.load() + n);
    return n;
}

} // namespace

// Random picture-like tone sequences, several times round the ring: the fast oscillator
// gives the plain one's samples, phase and carry exactly.
TEST(SynthAgainstPlain, RandomTonesAgreeSampleForSample) {
    auto fastOsc = std::make_unique<ToneOscillator>();
    auto plainOsc = std::make_unique<ToneOscillator>();
    auto fastRing = std::make_unique<OutputRing>();
    auto plainRing = std::make_unique<OutputRing>();
    buildToneTable(*fastOsc);
    buildToneTable(*plainOsc);
    std::srand(12345);
    for (int tone = 0; tone < 60000; ++tone) {
        const float frequency = 1100.0f + static_cast<float>(std::rand() % 12000) * 0.1f;
        const float us = static_cast<float>(std::rand() % 40000) * 0.37f; // up to ~15 ms
        ASSERT_EQ(sendTone(*fastOsc, *fastRing, frequency, us), plainSendTone(*plainOsc, *plainRing, frequency, us));
        ASSERT_EQ(fastOsc->tonePhase, plainOsc->tonePhase) << tone;
        ASSERT_EQ(fastOsc->toneCarry, plainOsc->toneCarry) << tone;
        ASSERT_EQ(fastRing->outputWriteIndex.load(), plainRing->outputWriteIndex.load()) << tone;
    }
    EXPECT_EQ(std::memcmp(fastRing->outputRing, plainRing->outputRing, sizeof fastRing->outputRing), 0);
}

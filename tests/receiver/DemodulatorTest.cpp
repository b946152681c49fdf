// The demodulator: stored levels of clean tones, the receive state machine, and the batched
// front end against the step-by-step one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/SSTVEngine.h"
#include "support/EngineProbe.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

using test::RecordingPoster;
using test::Tones;

struct TestReceiver {
    RecordingPoster poster;
    std::unique_ptr<SSTVEngine> engine = std::make_unique<SSTVEngine>(poster);

    explicit TestReceiver(int32_t visCode = 60) {
        engine->InitSSTVStuff();
        engine->setVISCode(visCode);
    }
    ReceiverState& rx() { return ReceiverProbe::state(*engine); }
    DemodState& demod() { return rx().demod; }
    int32_t state() { return engine->receiver().decodeState(); }

    // Whole blocks; the last one is padded with silence.
    void feed(const std::vector<int16_t>& samples) {
        EXPECT_TRUE(test::feedBlocks(*engine, samples)) << "a block not taken whole";
    }
    void feedSilence(int blocks) { feed(std::vector<int16_t>(static_cast<size_t>(blocks) * kInputBlockSize, 0)); }
};

// Levels of a steady tone once the filters have settled (the store from level 200 on).
std::vector<int> steadyLevels(double hz, bool cheapFilter) {
    TestReceiver r(60);
    r.engine->receiver().setSlowDevice(cheapFilter);
    // The plain store holds levels only for a picture not received into the fine store.
    ReceiverOptions plain = r.engine->receiver().options();
    plain.fineDemodulator = false;
    r.engine->receiver().setOptions(plain);
    r.engine->startButton();
    Tones t;
    t.tone(hz, 1700, hz == 0 ? 0 : 12000); // 1.33 s of start delay, then about 180 ms of levels
    r.feed(t.samples);
    EXPECT_EQ(r.state(), kDecodeReceiving);
    EXPECT_GT(r.demod().sampCounter, 300);
    return {r.rx().levelStore + 200, r.rx().levelStore + 300};
}

TEST(Demodulator, LevelsOfCleanTones) {
    struct Case {
        double hz;
        bool cheap;
        int lowest, highest;
    } cases[] = {
        {1900, false, 126, 128}, {2300, false, 244, 248}, {2300, true, 232, 238},
        {1500, false, 0, 3},     {1200, false, 0, 3},     {0, false, 24, 24}, // silence: exactly 1575 Hz
    };
    for (const Case& c : cases) {
        const std::vector<int> levels = steadyLevels(c.hz, c.cheap);
        EXPECT_GE(*std::min_element(levels.begin(), levels.end()), c.lowest) << c.hz << " cheap " << c.cheap;
        EXPECT_LE(*std::max_element(levels.begin(), levels.end()), c.highest) << c.hz << " cheap " << c.cheap;
    }
}

TEST(Demodulator, IgnoresBlocksOfAnotherSize) {
    TestReceiver r;
    std::vector<int16_t> block(kInputBlockSize, 0);
    EXPECT_EQ(r.engine->SSTVDemod(kInputBlockSize - 1, block.data()), kInputBlockSize);
    EXPECT_TRUE(r.poster.messages.empty());
    EXPECT_EQ(r.state(), kDecodeIdle);
}

TEST(Demodulator, FirstBlockWaitsForAHeader) {
    TestReceiver r;
    r.feedSilence(1);
    EXPECT_EQ(r.state(), kDecodeWaitingForVIS);
    EXPECT_EQ(r.poster.titles(), std::vector<std::string>{"Waiting for VIS Start"});
    EXPECT_EQ(r.poster.count(MessageKind::DoTheSetNeedsDisplay), 1);
}

// With Auto Start off the header is read and waited out with inserted zeros, then the
// receiver waits again; the rest of the silence waits for Start.
TEST(Demodulator, HeaderWithAutoStartOff) {
    struct Case {
        int32_t code;
        bool autoType;
        int32_t visCodeAfter;
        int32_t silenceLeft;  // 95000 less the steps in states 2 and 0
        int64_t waitSamples;
    } cases[] = {
        {8, true, 8, 95000 - 2, 3969},         // Robot 36C, 150 ms lines: no wait, state 2 left at once
        {60, true, 60, 95000 - 8302, 0},       // Scottie S1: 8300 steps of wait
        {8, false, 44, 95000 - 9106, 0},       // mode kept: Martin M1's wait of 9104
    };
    for (const Case& c : cases) {
        TestReceiver r(c.autoType ? 60 : 44);
        r.engine->receiver().setAutoStart(false);
        r.engine->receiver().setAutoType(c.autoType);
        Tones t;
        t.silence(10);
        test::appendVISHeader(t, test::standardVISWord(static_cast<uint32_t>(c.code)), 8);
        t.tone(1500, 100);
        r.feed(t.samples);
        EXPECT_EQ(r.engine->visCode(), c.visCodeAfter);
        EXPECT_EQ(r.poster.count(MessageKind::DoSetVISMenu), c.autoType ? 1 : 0);
        EXPECT_EQ(r.state(), kDecodeWaitingForVIS);
        EXPECT_EQ(r.poster.titles(), (std::vector<std::string>{"Waiting for VIS Start", "Waiting for VIS Start"}));
        EXPECT_EQ(r.demod().silenceLeft, c.silenceLeft) << c.code;
        EXPECT_EQ(r.demod().waitSamples, c.waitSamples) << c.code;

        // The silence is paused while waiting and used up first once Start is pressed.
        r.feedSilence(1);
        EXPECT_EQ(r.demod().silenceLeft, c.silenceLeft);
        r.engine->startButton();
        r.feedSilence(1);
        EXPECT_EQ(r.demod().silenceLeft, 0);
        EXPECT_EQ(r.state(), kDecodeReceiving);
    }
}

// Counts the levels the decimation emits in `steps` steps from a fresh start.
int64_t levelsIn(int64_t steps) {
    double phase = 0;
    int64_t levels = 0;
    for (int64_t i = 0; i < steps; ++i) {
        phase = phase + 1;
        if (phase >= 22.05) {
            phase = phase - 22.05;
            ++levels;
        }
    }
    return levels;
}

// Scottie S1 with Auto Start: storing begins 67029 steps after the header, inside the
// 95000 inserted zeros, so the picture's first 27971 steps are silence.
TEST(Demodulator, ScottieS1StoringBegins67029StepsAfterTheHeader) {
    TestReceiver r(44);
    // The plain detector, whose inserted samples are zeros.
    ReceiverOptions plainHeaders;
    plainHeaders.correctOffset = false;
    plainHeaders.headersWhileReceiving = false;
    plainHeaders.fineDemodulator = false; // the plain store holds levels only then
    r.engine->receiver().setOptions(plainHeaders);
    Tones t;
    t.silence(10);
    test::appendVISHeader(t, test::standardVISWord(60), 8);
    t.tone(2300, 400);

    // The engine's detector sees every sample but the first (the idle step's).
    auto detector = std::make_unique<VisDetector>();
    size_t headerAt = 0;
    for (size_t i = 1; i < t.samples.size() && headerAt == 0; ++i)
        if (visDetect(*detector, t.samples[i], visSearchRange(false, false)) == 60) headerAt = i;
    ASSERT_GT(headerAt, 0u);
    // Up to the end of the header's block.
    t.samples.resize((headerAt / kInputBlockSize + 1) * kInputBlockSize);

    r.feed(t.samples);
    EXPECT_EQ(r.engine->visCode(), 60);
    EXPECT_EQ(r.state(), kDecodeReceiving);
    const int64_t stepsAfterHeader = 95000 + static_cast<int64_t>(t.samples.size() - 1 - headerAt);
    EXPECT_EQ(r.demod().sampCounter, levelsIn(stepsAfterHeader - 67029));
    for (int i = 0; i < 1267; ++i) ASSERT_EQ(r.rx().levelStore[i], 24) << i; // 27971 zeros: 1268.5 levels
    EXPECT_GT(r.rx().levelStore[1275], 240);
    EXPECT_EQ(r.poster.count(MessageKind::setStartButtonToStop), 1);
    EXPECT_EQ(r.poster.count(MessageKind::ShowPhaseZero), 1);
    EXPECT_TRUE(r.poster.hasTitle("Mode: SSTV Decode: Getting Picture"));
}

TEST(Demodulator, StartClearsTheCanvasAndStopKeepsThePicture) {
    TestReceiver r(44);
    r.engine->receiver().setSSTVOffset(123);
    std::memset(r.engine->receiver().canvas().pixels, 7, kCanvasBytes);
    r.engine->startButton();
    r.feedSilence(1);
    EXPECT_EQ(r.state(), kDecodeReceiving);
    EXPECT_EQ(r.engine->receiver().sstvOffset(), 0);
    EXPECT_EQ(r.engine->receiver().canvas().pixels[0], 255);
    EXPECT_EQ(r.engine->receiver().canvas().pixels[1], 0);
    r.feedSilence(9); // past Martin M1's start delay of 76507
    const int32_t levels = r.engine->receiver().oldSampCounter();
    EXPECT_GT(levels, 0);

    r.poster.messages.clear();
    r.engine->stopButton();
    r.feedSilence(1);
    EXPECT_EQ(r.state(), kDecodeWaitingForVIS);
    EXPECT_EQ(r.poster.titles(), std::vector<std::string>{"Waiting for VIS Start"});
    EXPECT_EQ(r.engine->receiver().oldSampCounter(), levels);
}

// The end of a picture: lines counted at block ends, doubled for MP, the pair count
// tested for PD, or the store full.
TEST(Demodulator, PictureEnds) {
    struct Case {
        int32_t code;
        int64_t levelsBefore; // stored levels when the test starts
        int64_t lineCountAtEnd;
        std::string lastProgress; // the progress line of the last block
    } cases[] = {
        {44, 232000, 260, "Line 259   VIS: 44 Martin M1  Samples: "},  // 233045 levels make line 260
        {130, 148000, 130, "Line 258   VIS: 130 MP73  Samples: "},    // doubled: 260 > 259
        {95, 255000, 250, "Line 249   VIS: 95 PD 120  Samples: "},    // 250 pairs: 500 > 499
        {76, 599800, -1, ""}, // the store fills within a block, before any line count
    };
    for (const Case& c : cases) {
        TestReceiver r(c.code);
        r.engine->receiver().setAutoSave(true);
        int saves = 0;
        r.engine->receiver().setSaveImage([&saves] { ++saves; });
        r.engine->startButton();
        r.feedSilence(1);
        DemodState& s = r.demod();
        s.waitSamples = 0;
        s.sampCounter = c.levelsBefore;
        const SSTVMode& mode = r.engine->sstvModes()[static_cast<size_t>(c.code)];
        s.lineCount = c.lineCountAtEnd < 0 ? 0 : static_cast<int64_t>(c.levelsBefore * 0.5 / mode.lineTime - 1);
        int blocks = 0;
        while (r.state() == kDecodeReceiving && blocks < 10) {
            r.poster.messages.clear();
            r.feedSilence(1);
            ++blocks;
        }
        ASSERT_LT(blocks, 10) << c.code;
        if (c.lineCountAtEnd >= 0) {
            EXPECT_EQ(r.state(), kDecodePictureComplete) << c.code;
            EXPECT_EQ(s.lineCount, c.lineCountAtEnd) << c.code;
            const std::vector<std::string> titles = r.poster.titles();
            ASSERT_EQ(titles.size(), 1u);
            EXPECT_EQ(titles[0].rfind(c.lastProgress, 0), 0u) << titles[0];
            r.poster.messages.clear();
            r.feedSilence(1);
        } else {
            EXPECT_EQ(r.engine->receiver().oldSampCounter(), kLevelStoreSize);
        }
        EXPECT_EQ(saves, 1) << c.code;
        EXPECT_TRUE(r.poster.hasTitle("Mode: SSTV Decode: Reception Done")) << c.code;
        EXPECT_EQ(r.state(), kDecodeWaitingForVIS) << c.code;
    }
}

// One picture from the independent generator: each event once and in order, with the
// status text it goes with; line progress climbing to the mode's lines; the header's code.
TEST(Demodulator, EventsOfOnePicture) {
    TestReceiver r(44);
    r.engine->receiver().setAutoSave(true);
    r.engine->receiver().setSaveImage([&r] { r.poster.postSaved("Saved image SSTV-x.png", true, "/pictures/SSTV-x.png"); });
    const SSTVMode& bw8 = r.engine->sstvModes()[2];
    const test::TestSignal signal =
        test::makeTestSignal(r.engine->sstvModes(), 2, test::testCard(bw8.pixelsPerLine, bw8.numLines));
    r.feed(signal.samples);
    r.feedSilence(2);

    std::vector<std::pair<EngineEvent, std::string>> events;
    int64_t lastLine = -1;
    bool climbing = true;
    for (const EngineMessage& m : r.poster.messages) {
        if (m.event == EngineEvent::None) continue;
        if (m.event == EngineEvent::LineProgress) {
            const std::string progress = "Line " + std::to_string(m.value) + " ";
            climbing = climbing && m.value >= lastLine && std::string(m.text).rfind(progress, 0) == 0;
            lastLine = m.value;
            continue;
        }
        if (m.event == EngineEvent::HeaderRead) {
            EXPECT_EQ(m.kind, MessageKind::EngineEventOnly);
            EXPECT_EQ(m.value, 2);
        }
        if (m.event == EngineEvent::PictureSaved) {
            EXPECT_STREQ(m.path, "/pictures/SSTV-x.png");
        }
        events.emplace_back(m.event, m.kind == MessageKind::SetSSTVTitle ? m.text : "");
    }
    EXPECT_TRUE(climbing);
    EXPECT_GE(lastLine, bw8.numLines);
    const std::vector<std::pair<EngineEvent, std::string>> expected = {
        {EngineEvent::WaitingForHeader, "Waiting for VIS Start"},
        {EngineEvent::HeaderRead, ""},
        {EngineEvent::PictureStarted, "Mode: SSTV Decode: Getting Picture"},
        {EngineEvent::PictureSaved, "Saved image SSTV-x.png"},
        {EngineEvent::PictureComplete, "Mode: SSTV Decode: Reception Done"},
        {EngineEvent::PictureMeasured, ""}, // its text: what was measured, after the picture
        {EngineEvent::WaitingForHeader, "Waiting for VIS Start"},
    };
    EXPECT_EQ(events, expected);
}

// A save that fails is an error event; a path too long for the message is left out rather than cut.
TEST(Demodulator, SaveEventsCarryThePathWhole) {
    RecordingPoster poster;
    poster.postSaved("Could not save image x.png: disk full", false, "/p/x.png");
    const std::string longPath(2000, 'a');
    poster.postSaved("Saved image a", true, longPath.c_str());
    ASSERT_EQ(poster.messages.size(), 2u);
    EXPECT_EQ(poster.messages[0].event, EngineEvent::Error);
    EXPECT_STREQ(poster.messages[0].text, "Could not save image x.png: disk full");
    EXPECT_STREQ(poster.messages[0].path, "");
    EXPECT_EQ(poster.messages[1].event, EngineEvent::PictureSaved);
    EXPECT_STREQ(poster.messages[1].path, "");
}

// A control change paints the stored picture again: oldSampCounter levels, the current
// mode, phase and skew.
TEST(Demodulator, RepaintPaintsTheStoredLevelsInTheCurrentMode) {
    struct Case {
        int32_t code;
        int32_t offset;
        int64_t redPosition; // store position of pixel 0 of line 0's red
    } cases[] = {{44, 100, 100 + 598}, {60, 0, 579}, {60, -600, -21}};
    for (const Case& c : cases) {
        TestReceiver r(c.code);
        for (int32_t i = 0; i < kLevelStoreSize; ++i) r.rx().levelStore[i] = static_cast<uint8_t>(i % 199 + 1);
        r.rx().oldSampCounter.store(2000);
        r.engine->receiver().setSSTVOffset(c.offset);
        EXPECT_TRUE(r.engine->repaintStoredPicture());
        const int expected = c.redPosition < 0 ? 0 : r.rx().levelStore[c.redPosition];
        EXPECT_EQ(r.engine->receiver().canvas().pixels[1], expected) << c.code << " " << c.offset;
        EXPECT_EQ(r.engine->receiver().canvas().pixels[3 * kCanvasBytesPerRow + 1], 0) << "line 3 lies beyond 2000 levels";
    }
}

TEST(Demodulator, OneRedrawRequestPerBlockWhileReceiving) {
    TestReceiver r(95);
    r.engine->startButton();
    r.feedSilence(12);
    EXPECT_EQ(r.poster.count(MessageKind::DoTheSetNeedsDisplay), 12);
}

// The figure is one block's time in whole milliseconds, a quarter of four blocks: never more
// than a quarter of the time the whole call took (a total, or microseconds, would be).
TEST(Demodulator, SpeedTestRunsFourBlocks) {
    TestReceiver r;
    const auto before = std::chrono::steady_clock::now();
    const int32_t perBlockMs = r.engine->sstvSpeedTest();
    const double callMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(perBlockMs, 0);
    EXPECT_LE(perBlockMs, callMs / 4) << "the call took " << callMs << " ms";
    EXPECT_EQ(r.poster.count(MessageKind::DoTheSetNeedsDisplay), 4);
    EXPECT_EQ(r.state(), kDecodeWaitingForVIS);
}

TEST(Demodulator, InitTablesIsOnePeriodIn28Steps) {
    TestReceiver r;
    EXPECT_EQ(r.rx().cosTable[0], 1.0);
    EXPECT_EQ(r.rx().sinTable[0], 0.0);
    EXPECT_NEAR(r.rx().sinTable[7], 1.0, 1e-12);
    EXPECT_NEAR(r.rx().cosTable[14], -1.0, 1e-12);
    EXPECT_EQ(r.rx().cosTable[28], 0.0);
}

void expectSameDemodState(SSTVEngine& fast, SSTVEngine& plain, int block) {
    const ReceiverState& fa = ReceiverProbe::state(fast);
    const ReceiverState& pl = ReceiverProbe::state(plain);
    const DemodState& a = fa.demod;
    const DemodState& b = pl.demod;
    ASSERT_EQ(a.decodeState.load(), b.decodeState.load()) << block;
    ASSERT_EQ(a.sampCounter, b.sampCounter) << block;
    ASSERT_EQ(a.lineCount, b.lineCount) << block;
    ASSERT_EQ(a.freqCount, b.freqCount) << block;
    ASSERT_EQ(a.waitSamples, b.waitSamples) << block;
    ASSERT_EQ(a.silenceLeft, b.silenceLeft) << block;
    ASSERT_EQ(a.oscIndex, b.oscIndex) << block;
    for (auto field : {&DemodState::decimPhase, &DemodState::discSmooth, &DemodState::smoothAlpha, &DemodState::filtI,
                       &DemodState::prevQ, &DemodState::iirI})
        ASSERT_EQ(std::memcmp(&(a.*field), &(b.*field), sizeof(double)), 0) << block;
    ASSERT_EQ(std::memcmp(&a.freqSum, &b.freqSum, sizeof(float)), 0) << block;
    ASSERT_EQ(std::memcmp(&a.currentFreq, &b.currentFreq, sizeof(float)), 0) << block;
    ASSERT_EQ(std::memcmp(a.firQ, b.firQ, sizeof a.firQ), 0) << block;
    ASSERT_EQ(fast.visCode(), plain.visCode()) << block;
    ASSERT_EQ(fast.receiver().oldSampCounter(), plain.receiver().oldSampCounter()) << block;
    ASSERT_EQ(fa.vis.visFill, pl.vis.visFill) << block;
    ASSERT_EQ(std::memcmp(fa.vis.visHistory, pl.vis.visHistory, sizeof fa.vis.visHistory), 0) << block;
    ASSERT_EQ(std::memcmp(fa.levelStore, pl.levelStore, kLevelStoreSize), 0) << block;
    // The plain frequencies, made also for a picture in the fine store (which keeps no levels).
    const auto levels = static_cast<size_t>(std::clamp<int64_t>(a.sampCounter, 0, kLevelStoreSize));
    ASSERT_EQ(std::memcmp(fa.sync.freqs, pl.sync.freqs, sizeof(float) * levels), 0) << block;
    ASSERT_EQ(fa.fine.steps(), pl.fine.steps()) << block;
    ASSERT_EQ(fa.fine.stored(), pl.fine.stored()) << block;
    ASSERT_EQ(std::memcmp(fa.fine.band(), pl.fine.band(), sizeof(float) * 2 * static_cast<size_t>(fa.fine.stored())), 0)
        << block;
    ASSERT_EQ(std::memcmp(fa.canvas.pixels, pl.canvas.pixels, kCanvasBytes), 0) << block;
}

// The receiver's fast path (header search in runs, batched front end, steps in registers)
// against every step done the plain way, through headers with and without Auto Start,
// Start and Stop, the cheap filter, a picture running into the end of the store, and noise.
TEST(Demodulator, FastPathMatchesStepByStep) {
    TestReceiver fast(60), plain(60);
    plain.demod().stepByStep = true;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-6000, 6000);
    Tones t;
    auto addNoise = [&](int samples) {
        for (int i = 0; i < samples; ++i) t.samples.push_back(static_cast<int16_t>(noise(rng)));
    };
    auto addPicture = [&](double seconds) {
        std::uniform_real_distribution<double> hz(1500, 2300);
        for (int i = 0; i < seconds * 200; ++i) t.tone(i % 60 == 0 ? 1200 : hz(rng), 5);
    };
    addNoise(20000);
    test::appendVISHeader(t, test::standardVISWord(8), 8); // Robot 36C, Auto Start on
    addPicture(5);
    const size_t stopAt = t.samples.size() / kInputBlockSize;
    addNoise(16 * kInputBlockSize); // Start, then the store running full, while this passes
    test::appendVISHeader(t, test::standardVISWord(93), 8); // PD 50, Auto Start off at that point
    addPicture(6);
    t.samples.resize((t.samples.size() / kInputBlockSize + 1) * kInputBlockSize);

    std::vector<int16_t> block(kInputBlockSize);
    const size_t blocks = t.samples.size() / kInputBlockSize;
    ASSERT_GT(blocks, stopAt + 30);
    for (size_t k = 0; k < blocks; ++k) {
        for (TestReceiver* r : {&fast, &plain}) {
            SSTVEngine& e = *r->engine;
            if (k == stopAt) {
                e.stopButton();
                e.receiver().setAutoStart(false);
            }
            if (k == stopAt - 8) e.receiver().setSlowDevice(true);
            if (k == stopAt - 5) e.receiver().setSlowDevice(false);
            if (k == stopAt + 2) e.startButton();
            if (k == stopAt + 12) ReceiverProbe::state(e).demod.sampCounter = kLevelStoreSize - 300; // the store fills in this block
            if (k == blocks - 18) e.startButton(); // PD 50 in the silence held back since its header
            std::copy(t.samples.begin() + static_cast<long>(k * kInputBlockSize),
                      t.samples.begin() + static_cast<long>((k + 1) * kInputBlockSize), block.begin());
            e.SSTVDemod(kInputBlockSize, block.data());
        }
        expectSameDemodState(*fast.engine, *plain.engine, static_cast<int>(k));
    }
    EXPECT_TRUE(fast.poster.hasTitle("Mode: SSTV Decode: Reception Done"));
    EXPECT_EQ(fast.poster.count(MessageKind::DoSetVISMenu), 2);
    EXPECT_EQ(fast.engine->visCode(), 93);
    EXPECT_EQ(fast.state(), kDecodeReceiving);
    EXPECT_GT(fast.demod().sampCounter, 5000);
    ASSERT_EQ(fast.poster.messages.size(), plain.poster.messages.size());
    for (size_t i = 0; i < fast.poster.messages.size(); ++i) {
        EXPECT_EQ(fast.poster.messages[i].kind, plain.poster.messages[i].kind) << i;
        EXPECT_STREQ(fast.poster.messages[i].text, plain.poster.messages[i].text) << i;
    }
}

// The fast path against the plain one where the header search runs beside a picture: two
// mistuned pictures 0.5 s apart, the second header ending the first picture. The measured
// offset, the samples inserted from the input kept before a header, and the level
// correction all agree too.
TEST(Demodulator, FastPathMatchesStepByStepWhenAHeaderEndsAPicture) {
    TestReceiver fast(8), plain(8);
    plain.demod().stepByStep = true;
    std::vector<int16_t> s;
    for (const int32_t vis : {8, 60}) {
        const SSTVMode& m = fast.engine->sstvModes()[static_cast<size_t>(vis)];
        test::TestSignalOptions o;
        o.frequencyOffsetHz = 70;
        o.transmittedLines = vis == 8 ? 120 : 20; // the first picture cut short: its lines still to come
        o.trailingSeconds = 0;
        const test::TestSignal one = test::makeTestSignal(fast.engine->sstvModes(), vis, test::testCard(m.pixelsPerLine, m.numLines), o);
        s.insert(s.end(), one.samples.begin(), one.samples.end());
    }
    s.resize((s.size() / kInputBlockSize + 2) * kInputBlockSize);
    std::vector<int16_t> block(kInputBlockSize);
    for (size_t k = 0; k < s.size() / kInputBlockSize; ++k) {
        std::copy(s.begin() + static_cast<long>(k * kInputBlockSize), s.begin() + static_cast<long>((k + 1) * kInputBlockSize),
                  block.begin());
        for (TestReceiver* r : {&fast, &plain}) r->engine->SSTVDemod(kInputBlockSize, block.data());
        expectSameDemodState(*fast.engine, *plain.engine, static_cast<int>(k));
        ASSERT_EQ(fast.demod().levelOffsetHz, plain.demod().levelOffsetHz) << k;
    }
    EXPECT_EQ(fast.engine->visCode(), 60);
    EXPECT_EQ(fast.poster.count(MessageKind::DoSetVISMenu), 2);
    EXPECT_NEAR(fast.demod().levelOffsetHz, 70.0, 2.0);
    EXPECT_TRUE(fast.poster.hasTitle("Mode: SSTV Decode: Reception Done"));
    // The receiver waited for a header only before the first: the second came while receiving.
    const std::vector<std::string> titles = fast.poster.titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), std::string("Waiting for VIS Start")), 1);
    ASSERT_EQ(fast.poster.messages.size(), plain.poster.messages.size());
    for (size_t i = 0; i < fast.poster.messages.size(); ++i) EXPECT_EQ(fast.poster.messages[i].kind, plain.poster.messages[i].kind) << i;
}

// The plain demodulator's own state: what a plain picture's levels come from. (Not the
// canvas: the painter carries a Robot picture's colour differences from the picture before,
// painted by the fine painter in one receiver and the plain one in the other.)
void expectSamePlainDemodulator(SSTVEngine& a, SSTVEngine& b, int block) {
    const ReceiverState& ra = ReceiverProbe::state(a);
    const ReceiverState& rb = ReceiverProbe::state(b);
    const DemodState& x = ra.demod;
    const DemodState& y = rb.demod;
    ASSERT_EQ(x.decodeState.load(), y.decodeState.load()) << block;
    ASSERT_EQ(x.sampCounter, y.sampCounter) << block;
    ASSERT_EQ(x.freqCount, y.freqCount) << block;
    ASSERT_EQ(x.oscIndex, y.oscIndex) << block;
    for (auto field : {&DemodState::decimPhase, &DemodState::discSmooth, &DemodState::smoothAlpha, &DemodState::filtI,
                       &DemodState::filtQ, &DemodState::prevI, &DemodState::prevQ, &DemodState::iirI, &DemodState::iirQ})
        ASSERT_EQ(std::memcmp(&(x.*field), &(y.*field), sizeof(double)), 0) << block;
    ASSERT_EQ(std::memcmp(&x.freqSum, &y.freqSum, sizeof(float)), 0) << block;
    ASSERT_EQ(std::memcmp(&x.currentFreq, &y.currentFreq, sizeof(float)), 0) << block;
    ASSERT_EQ(std::memcmp(x.firI, y.firI, sizeof x.firI), 0) << block;
    ASSERT_EQ(std::memcmp(x.firQ, y.firQ, sizeof x.firQ), 0) << block;
    const auto levels = static_cast<size_t>(std::clamp<int64_t>(x.sampCounter, 0, kLevelStoreSize));
    ASSERT_EQ(std::memcmp(ra.levelStore, rb.levelStore, levels), 0) << block;
    ASSERT_EQ(std::memcmp(ra.sync.freqs, rb.sync.freqs, sizeof(float) * levels), 0) << block;
}

// A picture received into the fine store keeps no plain levels. The fine switch turned off
// while such a picture is under way takes effect at the next picture: the picture under way
// is finished from the fine store as with the switch left on, and the next one, plain, comes
// out as from a receiver with the fine demodulator off from the start. The first picture
// ends by the next header (a level's sum under way), or by Stop with Start pressed soon
// after; the fast path and step by step agree throughout.
TEST(Demodulator, FineSwitchedOffMidPictureTakesEffectAtTheNextPicture) {
    std::vector<int16_t> signal;
    const TestReceiver generator(8);
    for (const int32_t vis : {8, 8}) {
        const SSTVModeTable& modes = generator.engine->sstvModes();
        const SSTVMode& m = modes[static_cast<size_t>(vis)];
        test::TestSignalOptions o;
        o.transmittedLines = signal.empty() ? 60 : 24; // the first cut short by the second's header
        o.trailingSeconds = 0;
        const test::TestSignal one = test::makeTestSignal(modes, vis, test::testCard(m.pixelsPerLine, m.numLines), o);
        signal.insert(signal.end(), one.samples.begin(), one.samples.end());
    }
    signal.resize((signal.size() / kInputBlockSize + 12) * kInputBlockSize);
    constexpr size_t kSwitchOff = 20, kStop = 30, kStart = 32;
    struct Case {
        const char* name;
        bool stop;
    };
    for (const Case c : {Case{"the next header ends it", false}, Case{"Stop ends it", true}}) {
        SCOPED_TRACE(c.name);
        TestReceiver fineOn(8), switched(8), switchedStepByStep(8), plainOnly(8);
        switchedStepByStep.demod().stepByStep = true;
        ReceiverOptions off = plainOnly.engine->receiver().options();
        off.fineDemodulator = false;
        plainOnly.engine->receiver().setOptions(off);
        bool firstStarted = false, firstOver = false;
        std::vector<int16_t> block(kInputBlockSize);
        for (size_t k = 0; k < signal.size() / kInputBlockSize; ++k) {
            std::copy_n(signal.begin() + static_cast<long>(k * kInputBlockSize), kInputBlockSize, block.begin());
            for (TestReceiver* r : {&fineOn, &switched, &switchedStepByStep, &plainOnly}) {
                SSTVEngine& e = *r->engine;
                if (k == kSwitchOff && r != &fineOn && r != &plainOnly) e.receiver().setOptions(off);
                if (c.stop && k == kStop) e.stopButton();
                if (c.stop && k == kStart) e.startButton();
                e.SSTVDemod(kInputBlockSize, block.data());
            }
            expectSameDemodState(*switched.engine, *switchedStepByStep.engine, static_cast<int>(k));
            const ReceiverState& s = switched.rx();
            if (!firstOver && s.demod.decodeState.load() == kDecodeReceiving && s.fineStore) {
                // The first picture, into the fine store whatever the switch says.
                firstStarted = true;
                ASSERT_EQ(s.fine.stored(), fineOn.rx().fine.stored()) << k;
                ASSERT_EQ(std::memcmp(s.canvas.pixels, fineOn.rx().canvas.pixels, kCanvasBytes), 0) << k;
                continue;
            }
            if (!firstStarted) continue;
            firstOver = true;
            expectSamePlainDemodulator(*switched.engine, *plainOnly.engine, static_cast<int>(k));
        }
        ASSERT_TRUE(firstOver);
        EXPECT_FALSE(switched.rx().fineStore);
        EXPECT_EQ(switched.state(), plainOnly.state());
        EXPECT_GT(switched.demod().sampCounter, 1000);
        // The first picture, when a header ended it, was reported as a fine-store picture.
        const auto snrTitles = [](const TestReceiver& r) {
            int n = 0;
            for (const std::string& t : r.poster.titles()) n += t.rfind("SNR ", 0) == 0;
            return n;
        };
        EXPECT_EQ(snrTitles(switched), c.stop ? 0 : 1);
        EXPECT_EQ(snrTitles(plainOnly), 0);
    }
}

// The frequency estimate's limits, by min and max instructions, against the comparisons:
// on and around both limits, across the whole range and beyond, and for a NaN.
TEST(Demodulator, FrequencyLimitsMatchTheComparisons) {
    auto plain = [](double discSmooth) {
        float f = static_cast<float>(discSmooth * 7000 + 1575);
        if (f > 2300.0f) f = 2300.0f;
        if (f < 500.0f) f = 500.0f;
        return f;
    };
    std::vector<double> inputs{0.0, -0.0, (2300.0 - 1575) / 7000, (500.0 - 1575) / 7000, 1e300, -1e300};
    for (double limit : {(2300.0 - 1575) / 7000, (500.0 - 1575) / 7000})
        for (int k = -50; k <= 50; ++k) inputs.push_back(limit + k * 1e-9);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> wide(-0.5, 0.5);
    for (int i = 0; i < 200000; ++i) inputs.push_back(wide(rng));
    for (double d : inputs) {
        const float want = plain(d), got = frequencyOf(d);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << d;
    }
    EXPECT_TRUE(std::isnan(frequencyOf(std::nan(""))));
}

// The batched front end must give the step-by-step values bit for bit, whatever the point
// at which a run is cut short (the receiver going back to waiting for a header).
TEST(Demodulator, BatchedFrontEndMatchesStepByStep) {
    TestReceiver r;
    std::mt19937 rng(7);
    for (const auto& [cheap, wide] : {std::pair{false, false}, std::pair{false, true}, std::pair{true, true}}) {
        auto plain = std::make_unique<DemodState>();
        auto batched = std::make_unique<DemodState>();
        DiscriminatorRun run;
        for (int round = 0; round < 3000; ++round) {
            const int32_t n = std::uniform_int_distribution<int32_t>(1, kDiscriminatorRunLength)(rng);
            const int kind = round % 5;
            int16_t x[kDiscriminatorRunLength];
            for (int32_t k = 0; k < n; ++k)
                x[k] = kind == 0 ? 0
                                 : static_cast<int16_t>(std::uniform_int_distribution<int>(
                                       kind == 1 ? -2 : -32768, kind == 1 ? 2 : 32767)(rng));
            discriminatorRun(*batched, r.rx().cosTable, r.rx().sinTable, cheap, x, n, run, wide);
            const int32_t taken = std::uniform_int_distribution<int32_t>(0, n)(rng);
            for (int32_t k = 0; k < taken; ++k) {
                const double d = discriminatorStep(*plain, r.rx().cosTable, r.rx().sinTable, cheap, x[k]);
                ASSERT_EQ(std::memcmp(&d, &run.d[k], sizeof d), 0) << round << " " << k;
            }
            commitDiscriminatorRun(*batched, cheap, run, taken);
            ASSERT_EQ(plain->oscIndex, batched->oscIndex);
            ASSERT_EQ(std::memcmp(&plain->filtI, &batched->filtI, sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(&plain->prevQ, &batched->prevQ, sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(&plain->iirQ, &batched->iirQ, sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(plain->firI, batched->firI, sizeof plain->firI), 0);
            ASSERT_EQ(std::memcmp(plain->firQ, batched->firQ, sizeof plain->firQ), 0);
        }
    }
}

} // namespace
} // namespace corvilux

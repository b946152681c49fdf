// The FSK ID after a picture, from the independent generator: read, reported after the
// picture's end, and in the saved picture; nothing read from a broken ID or with the
// reading off; a save waiting for an ID never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/SSTVEngine.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/Noise.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

using test::RecordingPoster;

struct IdReceiver {
    RecordingPoster poster;
    std::unique_ptr<SSTVEngine> engine = std::make_unique<SSTVEngine>(poster);
    std::vector<std::optional<std::string>> savedCallsigns; // pictureInfo's at each save

    explicit IdReceiver(const ReceiverOptions& options = {}) {
        engine->InitSSTVStuff();
        engine->receiver().setOptions(options);
        engine->receiver().setAutoSave(true);
        engine->receiver().setSaveImage([this] { savedCallsigns.push_back(engine->pictureInfo().callsign); });
    }
    void feed(const std::vector<int16_t>& samples) { test::feedBlocks(*engine, samples); }
    // Titles with their events, from "Reception Done" on.
    std::vector<std::string> titlesFromTheEnd() const {
        std::vector<std::string> out;
        bool ended = false;
        for (const EngineMessage& m : poster.messages) {
            if (m.kind != MessageKind::SetSSTVTitle || m.event == EngineEvent::LineProgress) continue;
            ended = ended || m.event == EngineEvent::PictureComplete;
            if (ended && m.event != EngineEvent::WaitingForHeader) out.emplace_back(m.text);
        }
        return out;
    }
};

// published: Robot 36C as the published layout has it, 240 lines: its ID comes 2.4 s
// before the end of the mode table's 256.
test::TestSignal signalWithId(int32_t code, const std::string& callsign, bool badChecksum = false,
                              bool published = false, double offsetHz = 0) {
    const SSTVModeTable modes = test::filledModeTable();
    const SSTVMode& m = modes[static_cast<size_t>(code)];
    test::TestSignalOptions o;
    o.fskId = callsign;
    o.fskIdBadChecksum = badChecksum;
    o.trailingSeconds = 6;
    o.publishedTiming = published;
    o.frequencyOffsetHz = offsetHz;
    return test::makeTestSignal(modes, code, test::testCard(m.pixelsPerLine, published ? 240 : m.numLines), o);
}

// Noise at snrDb below the signal's power (its amplitude is 16000: -9.2 dBFS).
void addNoise(std::vector<int16_t>& samples, double snrDb) {
    std::vector<int16_t> noise(samples.size());
    test::NoiseSource(test::NoiseKind::White, -9.2 - snrDb, 7).fill(noise.data(), noise.size());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::clamp(samples[i] + noise[i], -32768, 32767));
}

// Short lines (the picture's end is found while the ID is being sent) and long ones (the ID
// is over before it), clean, at 10 dB SNR and mistuned: the callsign is in the saved
// picture, and "FSK ID: CALL" follows "Reception Done".
TEST(FskId, ReadAfterThePictureReportedAndSaved) {
    struct Case {
        int32_t code;
        const char* callsign;
        double snrDb; // 0: no noise
        bool published = false;
        double offsetHz = 0; // the whole transmission mistuned: the header's offset serves the ID
    } cases[] = {
        {2, "N0CALL", 0},  {2, "VE3/N0CALL/P", 10}, {8, "DL1ABC", 0},           {8, "N0CALL", 10},
        {44, "G4XYZ/M", 10}, {8, "K1ABC", 10, true}, {8, "N0CALL", 10, false, 150}, {2, "DL1ABC", 0, false, -120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.callsign + " " + std::to_string(c.snrDb) + " dB, " +
                     std::to_string(c.offsetHz) + " Hz");
        test::TestSignal signal = signalWithId(c.code, c.callsign, false, c.published, c.offsetHz);
        if (c.snrDb > 0) addNoise(signal.samples, c.snrDb);
        IdReceiver r;
        r.feed(signal.samples);
        ASSERT_EQ(r.savedCallsigns.size(), 1u);
        EXPECT_EQ(r.savedCallsigns[0], std::optional<std::string>(c.callsign));
        EXPECT_EQ(r.engine->receiver().measurements().callsign(), std::optional<std::string>(c.callsign));
        const std::vector<std::string> end = r.titlesFromTheEnd();
        ASSERT_FALSE(end.empty());
        EXPECT_EQ(end.front(), "Mode: SSTV Decode: Reception Done");
        EXPECT_EQ(std::count(end.begin(), end.end(), std::string("FSK ID: ") + c.callsign), 1);
        EXPECT_FALSE(r.engine->receiver().saveHeld());
    }
}

// A broken checksum, the reading switched off, or no ID at all: no callsign, no ID line,
// and the picture still saved once.
TEST(FskId, NothingReadWhereNothingIsToBeRead) {
    struct Case {
        const char* what;
        std::string callsign;
        bool badChecksum;
        bool readFskId;
    } cases[] = {
        {"bad checksum", "N0CALL", true, true},
        {"reading off", "N0CALL", false, false},
        {"no ID", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiverOptions options;
        options.readFskId = c.readFskId;
        IdReceiver r(options);
        r.feed(signalWithId(2, c.callsign, c.badChecksum).samples);
        ASSERT_EQ(r.savedCallsigns.size(), 1u);
        EXPECT_FALSE(r.savedCallsigns[0].has_value());
        for (const std::string& t : r.poster.titles()) EXPECT_EQ(t.rfind("FSK ID", 0), std::string::npos) << t;
    }
}

// The input stops while the ID is being heard: the held picture is saved when asked to, and
// a new picture's start saves a held one before it clears the canvas.
TEST(FskId, AHeldSaveIsNeverLost) {
    const test::TestSignal signal = signalWithId(2, "N0CALL");
    // Up to the block in which the picture ends, while the ID is still being sent.
    IdReceiver r;
    std::vector<int16_t> block(kInputBlockSize);
    for (size_t at = 0; at + kInputBlockSize <= signal.samples.size() && !r.engine->receiver().saveHeld(); at += kInputBlockSize) {
        std::copy_n(signal.samples.begin() + static_cast<long>(at), kInputBlockSize, block.begin());
        r.engine->SSTVDemod(kInputBlockSize, block.data());
    }
    ASSERT_TRUE(r.engine->receiver().saveHeld());
    EXPECT_TRUE(r.savedCallsigns.empty());
    r.engine->receiver().releaseHeldSave();
    EXPECT_EQ(r.savedCallsigns.size(), 1u);
    EXPECT_FALSE(r.engine->receiver().saveHeld());
    r.engine->receiver().releaseHeldSave();
    EXPECT_EQ(r.savedCallsigns.size(), 1u);

    IdReceiver again;
    for (size_t at = 0; at + kInputBlockSize <= signal.samples.size() && !again.engine->receiver().saveHeld(); at += kInputBlockSize) {
        std::copy_n(signal.samples.begin() + static_cast<long>(at), kInputBlockSize, block.begin());
        again.engine->SSTVDemod(kInputBlockSize, block.data());
    }
    ASSERT_TRUE(again.engine->receiver().saveHeld());
    again.engine->startButton();
    std::fill(block.begin(), block.end(), 0);
    again.engine->SSTVDemod(kInputBlockSize, block.data());
    EXPECT_EQ(again.savedCallsigns.size(), 1u);
    EXPECT_FALSE(again.engine->receiver().saveHeld());
}

} // namespace
} // namespace corvilux

// The command line's headless receiver: a picture cut short is finished on silence from the
// input ring, what capture left waiting there first, exactly as if the recording had gone
// on in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/HeadlessReceiver.h"
#include "common/SampleRate.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

using cli::Delivery;
using cli::HeadlessReceiver;
using cli::ReceiverSetup;

struct Listener {
    std::vector<EngineEvent> events;
    std::unique_ptr<HeadlessReceiver> receiver;

    Listener() {
        ReceiverSetup setup;
        setup.autoSave = false;
        receiver = std::make_unique<HeadlessReceiver>(setup, Delivery::Polled, [this](const EngineMessage& m) {
            if (m.event == EngineEvent::PictureStarted || m.event == EngineEvent::PictureComplete)
                events.push_back(m.event);
        });
    }
    SSTVEngine& engine() { return receiver->engine(); }
};

TEST(HeadlessReceiver, PictureCutShortIsFinishedFromTheRingThenSilence) {
    SSTVModeTable modes{};
    CreateSSTVModes(modes);
    const SSTVMode& mode = modes[44]; // Martin M1
    const TestSignal signal = makeTestSignal(modes, 44, testCard(mode.pixelsPerLine, mode.numLines));
    // Cut mid-picture and mid-block: whole blocks were fed, the rest still waits in the ring.
    const size_t cut = signal.samples.size() / 2 + kInputBlockSize / 3;
    const size_t fedDirectly = cut / kInputBlockSize * kInputBlockSize;

    Listener cutShort;
    for (size_t at = 0; at < fedDirectly; at += kInputBlockSize) cutShort.receiver->feed(signal.samples.data() + at);
    soundInputCallback(cutShort.engine().receiver().inputRing(), signal.samples.data() + fedDirectly,
                       static_cast<int32_t>(cut - fedDirectly));
    ASSERT_TRUE(cutShort.receiver->pictureUnderWay());
    EXPECT_GT(cutShort.receiver->finishOnSilence(), 0);
    EXPECT_FALSE(cutShort.receiver->pictureUnderWay());
    EXPECT_EQ(cutShort.events, (std::vector<EngineEvent>{EngineEvent::PictureStarted, EngineEvent::PictureComplete}));

    // The same samples followed by silence, block by block.
    Listener recorded;
    std::vector<int16_t> stream(signal.samples.begin(), signal.samples.begin() + static_cast<long>(cut));
    stream.resize(stream.size() + 120 * static_cast<size_t>(kSampleRateHz), 0);
    for (size_t at = 0; at + kInputBlockSize <= stream.size() && (at < cut || recorded.receiver->pictureUnderWay());
         at += kInputBlockSize)
        recorded.receiver->feed(stream.data() + at);
    EXPECT_EQ(recorded.events, cutShort.events);
    EXPECT_EQ(std::memcmp(recorded.engine().receiver().canvas().pixels, cutShort.engine().receiver().canvas().pixels,
                          kCanvasBytes),
              0);

    // Nothing under way: nothing fed.
    Listener idle;
    std::vector<int16_t> quiet(kInputBlockSize, 0);
    idle.receiver->feed(quiet.data());
    EXPECT_EQ(idle.receiver->finishOnSilence(), 0);
}

} // namespace
} // namespace corvilux::test

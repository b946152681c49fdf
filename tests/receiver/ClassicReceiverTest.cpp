// The receiver with every improvement switched off is the plain receiver it was before them:
// the same canvas, the same stored levels and the same posted messages, bit for bit, on
// test signals of every family, faulty headers and noise. The checksums were taken from the
// receiver as it stood before the switches existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/SSTVEngine.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/EngineProbe.h"
#include "support/Noise.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

using test::HeaderFault;
using test::NoiseKind;
using test::NoiseSource;

const SSTVModeTable kModes = test::filledModeTable();

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    template <class T>
    void value(T v) { add(&v, sizeof v); }
};

// A test signal of `lines` lines, noise mixed in at `noiseDbfs` (none above 0).
std::vector<int16_t> picture(int32_t vis, HeaderFault fault = HeaderFault::None, double noiseDbfs = 1, int lines = 24) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    test::TestSignalOptions o;
    o.headerFault = fault;
    o.transmittedLines = lines;
    o.publishedSyncs = false; // the layout the checksums were taken with
    std::vector<int16_t> s = makeTestSignal(kModes, vis, test::testCard(m.pixelsPerLine, m.numLines), o).samples;
    if (noiseDbfs <= 0) {
        test::addNoise(s, NoiseKind::White, noiseDbfs, static_cast<uint64_t>(vis));
    }
    return s;
}

std::vector<int16_t> noise(NoiseKind kind, double dbfs, double seconds, uint64_t seed) {
    std::vector<int16_t> s(static_cast<size_t>(seconds * 44100));
    NoiseSource(kind, dbfs, seed).fill(s.data(), s.size());
    return s;
}

struct Fixture {
    const char* name;
    std::vector<int16_t> samples;
    uint64_t phone, tablet; // checksums with the phone's and the tablet's header search
};

// Every improvement off.
void configurePlainReceiver(SSTVEngine& e) { e.receiver().setOptions(ReceiverOptions::classic()); }

// The receiver as it is left by the samples and then silence until no picture is under way.
uint64_t checksum(const std::vector<int16_t>& samples, bool isPad) {
    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setIsPad(isPad);
    engine->receiver().setAutoSave(false);
    configurePlainReceiver(*engine);
    test::feedUntilWaiting(*engine, samples, 1500);
    Fnv f;
    for (const EngineMessage& m : poster.messages) {
        f.value(m.kind);
        f.value(m.event);
        f.value(m.value);
        if (m.kind == MessageKind::SetSSTVTitle) f.add(m.text, std::strlen(m.text));
    }
    ReceiverState& rx = ReceiverProbe::state(*engine);
    f.value(engine->visCode());
    f.value(rx.demod.decodeState.load());
    f.value(rx.oldSampCounter.load());
    f.add(rx.levelStore, static_cast<size_t>(std::clamp(rx.oldSampCounter.load(), 0, kLevelStoreSize)));
    f.add(rx.canvas.pixels, sizeof rx.canvas.pixels);
    return f.h;
}

TEST(ClassicReceiver, IsBitIdenticalToThePlainReceiver) {
    std::vector<Fixture> fixtures;
    fixtures.push_back({"B&W 8 sec", picture(2), 0xdc96f8e80197ac75ull, 0xdc96f8e80197ac75ull});
    fixtures.push_back({"Robot 36C", picture(8), 0x156fbfc5be0984f3ull, 0x156fbfc5be0984f3ull});
    fixtures.push_back({"Martin M1", picture(44), 0xb041ac30799f8b9eull, 0xb041ac30799f8b9eull});
    fixtures.push_back({"Scottie S1", picture(60), 0xc9a420b960b8d304ull, 0xc9a420b960b8d304ull});
    fixtures.push_back({"SC-2-180", picture(55), 0xeef2c3ddcd0c9b21ull, 0xeef2c3ddcd0c9b21ull});
    fixtures.push_back({"PD 120", picture(95), 0xc6294fe94d1a2a55ull, 0xc6294fe94d1a2a55ull});
    fixtures.push_back({"MP73", picture(130), 0x35139d3d8dac663cull, 0x35139d3d8dac663cull});
    fixtures.push_back({"MR73", picture(134), 0x3761e028a645dc78ull, 0x3761e028a645dc78ull});
    fixtures.push_back({"Martin M1, odd parity, noise", picture(44, HeaderFault::OddParity, -20), 0x9e90955453669544ull, 0x9e90955453669544ull});
    fixtures.push_back({"SC-2-180, zero parity", picture(55, HeaderFault::ZeroParity), 0xeef2c3ddcd0c9b21ull, 0xeef2c3ddcd0c9b21ull});
    fixtures.push_back({"Scottie S1, no leader, noise", picture(60, HeaderFault::NoLeader, -24), 0xcec06b3f4796b25eull, 0xcec06b3f4796b25eull});
    fixtures.push_back({"Robot 36C, no stop bit", picture(8, HeaderFault::NoStopBit), 0x156fbfc5be0984f3ull, 0x156fbfc5be0984f3ull});
    fixtures.push_back({"band-limited noise", noise(NoiseKind::Band300To2800, -12, 240, 1), 0x4d3e49cf84d7e7b5ull, 0xce7269b4a7142d57ull});
    fixtures.push_back({"white noise", noise(NoiseKind::White, -18, 240, 2), 0xb1a0685606b91b9cull, 0xce7269b4a7142d57ull});
    for (const Fixture& f : fixtures) {
        EXPECT_EQ(checksum(f.samples, false), f.phone) << f.name << ", phone";
        EXPECT_EQ(checksum(f.samples, true), f.tablet) << f.name << ", tablet";
    }
}

} // namespace
} // namespace corvilux

// The checked header on the engine: headers of every family found through noise as the plain
// receiver finds them, faulty ones refused and logged, and the checks' own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/Log.h"
#include "engine/SSTVEngine.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/EngineProbe.h"
#include "support/Noise.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

using test::HeaderFault;
using test::NoiseKind;

const SSTVModeTable kModes = test::filledModeTable();

// The header and a few lines of vis, white noise at snrDb below the signal's power mixed in
// (none for snrDb > 100).
std::vector<int16_t> header(int32_t vis, double snrDb, uint64_t seed, HeaderFault fault = HeaderFault::None) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    test::TestSignalOptions o;
    o.headerFault = fault;
    o.transmittedLines = 4;
    o.amplitude = 16000;
    std::vector<int16_t> s = makeTestSignal(kModes, vis, test::testCard(m.pixelsPerLine, m.numLines), o).samples;
    s.resize(std::min<size_t>(s.size(), 3 * 44100)); // the header and about 1.5 s of picture
    if (snrDb <= 100) {
        test::addNoise(s, NoiseKind::Band300To2800, test::sineDbfs(16000) - snrDb, seed);
    }
    return s;
}

// The codes of the headers the receiver reads from samples.
std::vector<int64_t> headersRead(const std::vector<int16_t>& samples, const ReceiverOptions& options, bool isPad = false) {
    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setIsPad(isPad);
    engine->receiver().setAutoStart(false);
    engine->receiver().setOptions(options);
    test::feedBlocks(*engine, samples);
    std::vector<int64_t> codes;
    for (const EngineMessage& m : poster.messages)
        if (m.event == EngineEvent::HeaderRead) codes.push_back(m.value);
    return codes;
}

const int32_t kEveryFamily[] = {2, 18, 8, 44, 60, 55, 95, 130, 134}; // B&W, SC-1, Robot, Martin, Scottie, SC-2, PD, MP, MR

// Good headers of every family are read through band-limited noise, down to an SNR where
// the plain receiver begins to miss them; below that, the checks lose none it reads.
TEST(HeaderChecks, GoodHeadersOfEveryFamilyAreFoundThroughNoise) {
    struct Case {
        double snrDb;
        bool everyOne; // every header read, once and right, by the checked receiver
    } cases[] = {{200, true}, {10, true}, {0, true}, {-3, true}, {-6, false}, {-8, false}};
    for (const Case& c : cases) {
        int plain = 0, checked = 0, total = 0;
        for (int32_t code : kEveryFamily) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                const std::vector<int16_t> s = header(code, c.snrDb, seed * 1000 + static_cast<uint64_t>(code));
                const std::vector<int64_t> right{code};
                const bool checkedRight = headersRead(s, ReceiverOptions{}) == right;
                checked += checkedRight;
                plain += headersRead(s, ReceiverOptions::classic()) == right;
                ++total;
                if (c.everyOne) {
                    EXPECT_TRUE(checkedRight) << "code " << code << " at " << c.snrDb << " dB, seed " << seed;
                }
            }
        }
        std::printf("SNR %4.0f dB: headers read right by the plain receiver %d, by the checked one %d, of %d\n", c.snrDb,
                    plain, checked, total);
        EXPECT_GE(checked, plain) << c.snrDb << " dB";
    }
}

// Faulty headers are refused with a line in the engine log, and the search goes on: the
// good header that follows is read. Stations without parity keep being read in the modes
// they send, and a search range without the leader's tone cannot look for it.
TEST(HeaderChecks, FaultyHeadersAreRefusedAndLogged) {
    struct Case {
        int32_t code;
        HeaderFault fault;
        bool tenTones;
        const char* log; // nullptr: the header is read
    } cases[] = {
        {60, HeaderFault::OddParity, true, "VIS code 60 refused: parity bit 1"},
        {95, HeaderFault::OddParity, true, "VIS code 95 refused: parity bit 1"},
        {55, HeaderFault::ZeroParity, true, "VIS code 55 refused: parity bit 0"}, // SC-2-180 is no mode of theirs
        {60, HeaderFault::OddParity, false, "VIS code 60 refused: parity bit 1"},
        {44, HeaderFault::NoStopBit, true, "VIS code 44 refused: no stop bit"},
        {8, HeaderFault::NoStopBit, false, "VIS code 8 refused: no stop bit"},
        {60, HeaderFault::NoLeader, true, "VIS start bit refused: no 1900 Hz leader before it"},
        {130, HeaderFault::NoLeader, true, "VIS start bit refused: no 1900 Hz leader before it"},
        {60, HeaderFault::NoLeader, false, nullptr},
        {44, HeaderFault::ZeroParity, true, nullptr}, // the parity of each would be 1
        {8, HeaderFault::OddParity, true, nullptr},
        {2, HeaderFault::ZeroParity, true, nullptr},
        {52, HeaderFault::ZeroParity, false, nullptr},
    };
    const std::vector<int16_t> good = header(36, 200, 0);
    for (const Case& c : cases) {
        std::vector<int16_t> s = header(c.code, 200, 0, c.fault);
        s.insert(s.end(), good.begin(), good.end());
        ReceiverOptions options;
        options.tenToneHeaderSearch = c.tenTones;
        const bool wasLogging = logEnabled.exchange(true);
        testing::internal::CaptureStderr();
        const std::vector<int64_t> read = headersRead(s, options);
        const std::string log = testing::internal::GetCapturedStderr();
        logEnabled = wasLogging;
        const std::string what = "code " + std::to_string(c.code) + ", fault " + std::to_string(static_cast<int>(c.fault));
        if (c.log) {
            EXPECT_EQ(read, std::vector<int64_t>{36}) << what;
            EXPECT_NE(log.find(c.log), std::string::npos) << what << "\n" << log;
        } else {
            EXPECT_EQ(read, (std::vector<int64_t>{c.code, 36})) << what;
            EXPECT_EQ(log.find("refused"), std::string::npos) << what << "\n" << log;
        }
        // The plain receiver takes every one of them.
        EXPECT_EQ(headersRead(s, ReceiverOptions::classic()), (std::vector<int64_t>{c.code, 36})) << what;
    }
}

} // namespace
} // namespace corvilux

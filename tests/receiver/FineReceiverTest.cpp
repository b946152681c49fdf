// The fine demodulator end to end: signals from the independent test generator carrying a
// photo-like picture, clean and in white noise, decoded by the receiver with the fine and
// with the plain demodulator, compared with the picture sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/SSTVEngine.h"
#include "modes/LineLayout.h"
#include "receiver/FineDemodulator.h"
#include "receiver/FinePainter.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/EngineProbe.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

const SSTVModeTable kModes = test::filledModeTable();
constexpr double kAmplitude = 4000;
constexpr double kClean = 1000; // no noise

// The generator's signal for the photo card in `vis`, white noise at snrDb in 3 kHz mixed in.
// sendersScottie: Scottie's first line where senders put it (after a starting sync), as the
// aligned receiver numbers its lines; otherwise on the receiver's line clock.
struct Sent {
    test::RgbPicture card;
    test::TestSignal signal;
};
Sent sent(int32_t vis, double snrDb, uint64_t seed = 1, bool sendersScottie = false) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    Sent s{test::photoCard(m.pixelsPerLine, m.numLines), {}};
    test::TestSignalOptions o;
    o.amplitude = kAmplitude;
    o.publishedTiming = sendersScottie && m.colorType == ColorType::ScottieRGB;
    s.signal = makeTestSignal(kModes, vis, s.card, o);
    if (snrDb < kClean) {
        test::addNoise(s.signal.samples, test::NoiseKind::White, test::whiteNoiseDbfs(kAmplitude, snrDb), seed);
    }
    return s;
}

struct Received {
    std::unique_ptr<test::RecordingPoster> poster;
    std::unique_ptr<SSTVEngine> engine;
};

// The receiver, default options but the demodulator (and alignment when `align` is false),
// after the signal and silence until the picture is complete.
// setup, when given, is run on the engine before the signal.
Received receive(const std::vector<int16_t>& samples, bool fine, bool align = true,
                 const std::function<void(SSTVEngine&)>& setup = {}) {
    Received r{std::make_unique<test::RecordingPoster>(), nullptr};
    r.engine = std::make_unique<SSTVEngine>(*r.poster);
    r.engine->InitSSTVStuff();
    if (setup) setup(*r.engine);
    ReceiverOptions o = r.engine->receiver().options();
    o.fineDemodulator = fine;
    o.align = align;
    r.engine->receiver().setOptions(o);
    std::vector<int16_t> block(kInputBlockSize);
    size_t at = 0;
    for (int silent = 0; silent < 3000; ++silent) {
        std::fill(block.begin(), block.end(), int16_t{0});
        if (at < samples.size()) {
            const size_t n = std::min<size_t>(kInputBlockSize, samples.size() - at);
            std::copy_n(samples.begin() + static_cast<long>(at), n, block.begin());
            at += n;
            silent = 0;
        } else if (r.poster->hasTitle("Mode: SSTV Decode: Reception Done")) {
            break;
        }
        r.engine->SSTVDemod(kInputBlockSize, block.data());
    }
    return r;
}

// PSNR of the canvas against the card over the part the receiver can read back, canvas
// column x + shift against card column x, at the best shift within `most` pixels. The first
// line the generator counts as readable can still fall into the zeros the receiver inserts
// after a header (its first scans read silence with either demodulator): it is left out.
double bestShiftPsnr(SSTVEngine& engine, const Sent& s, int32_t vis, int most = 6) {
    const uint8_t* px = ReceiverProbe::state(engine).canvas.pixels;
    const test::TestSignal& g = s.signal;
    const int firstRow = g.firstRow + lineLayout(kModes[static_cast<size_t>(vis)].colorType).rowsPerLine;
    double best = 0;
    for (int shift = -most; shift <= most; ++shift) {
        double sum = 0;
        long n = 0;
        for (int y = firstRow; y < g.endRow; ++y)
            for (int x = std::max(g.firstColumn, -shift); x < g.endColumn && x + shift < g.endColumn; ++x) {
                const uint8_t* c = px + (static_cast<size_t>(y) * canvasWidth + static_cast<size_t>(x + shift)) * 4;
                const uint8_t* p = s.card.at(x, y);
                for (int k = 0; k < 3; ++k) {
                    const double d = double(c[1 + k]) - double(p[k]);
                    sum += d * d;
                }
                n += 3;
            }
        if (n == 0) continue;
        const double psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
        best = std::max(best, psnr);
    }
    return best;
}

// The fine picture at the best phase within two store positions either way of the one it
// was painted with (in steps of a quarter) and the best whole-pixel shift: how well it is
// painted, wherever the sender put the lines. The picture is left as it was painted.
double bestPhasePsnr(SSTVEngine& engine, const Sent& s, int32_t vis) {
    ReceiverState& rx = ReceiverProbe::state(engine);
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    const FineAveraging averaging = averagingFor(rx.fine.snrDb());
    const double phase = engine.receiver().paintedFinePhase(), skew = engine.receiver().paintedSkew();
    const bool afterSync = rx.align.load();
    double best = 0;
    for (double d = -2; d <= 2; d += 0.25) {
        paintFineLines(rx.canvas, rx.fine, m, {0, m.numLines, phase + d, skew, averaging, afterSync, rx.fineContiguousScans});
        best = std::max(best, bestShiftPsnr(engine, s, vis));
    }
    paintFineLines(rx.canvas, rx.fine, m, {0, m.numLines, phase, skew, averaging, afterSync, rx.fineContiguousScans});
    return best;
}

struct CleanCase {
    int32_t vis;
    double minimumPsnr;
};

// The picture as decoded (alignment on, whole-pixel shifts aside): each figure is what the
// mode reaches less 0.5 dB, at least 32 dB where reached. A clean picture is read over one
// pixel at its centre, placed by the line syncs to a fraction of a store position; the
// pixels at a scan's ends, which the band filter mixes with the porch or sync beside them,
// are read where their inner neighbours are (without that Robot 36C, whose colour pixels
// are the shortest, reaches 30.3 dB and Scottie S2 31.2).
// The generator's Scottie lines lose their last blue pixels under the sync (its scans keep
// the mode table's pitch, the sync the published place): they hold the last one before it.
TEST(FineReceiver, CleanSignalsOfEveryFamilyComeOutSharp) {
    const CleanCase cases[] = {
        {44, 45}, {40, 37.4}, {60, 44.9}, {56, 37.6}, {76, 52.2}, {8, 34.7}, {12, 41.3}, {93, 34.8},
        {99, 36}, {95, 35.4}, {96, 37.1}, {97, 37.7}, {98, 39.1}, {94, 38.2}, {55, 49.2},
    };
    for (const CleanCase& c : cases) {
        const Sent s = sent(c.vis, kClean, 1, true);
        Received fine = receive(s.signal.samples, true), plain = receive(s.signal.samples, false);
        const double f = bestShiftPsnr(*fine.engine, s, c.vis), p = bestShiftPsnr(*plain.engine, s, c.vis);
        std::printf("%-12s fine %5.2f dB, plain %5.2f dB\n", kModes[static_cast<size_t>(c.vis)].name, f, p);
        EXPECT_GE(f, c.minimumPsnr) << kModes[static_cast<size_t>(c.vis)].name;
    }
}

// White noise: the picture degrades gracefully, far less than with the plain demodulator,
// and the SNR it measures follows the truth.
// The targets are 25, 21 and 17 dB at 10, 0 and -3 dB SNR; each floor is what the mode
// reaches less 0.5 dB. Robot 36C's colour pixels are the shortest and its lines carry one
// colour difference each: in noise each difference is taken from four lines either side.
// The measured SNR is within 1.5 dB of the truth.
struct NoiseCase {
    int32_t vis;
    double snrDb, minimumPsnr;
};

TEST(FineReceiver, NoisySignalsKeepTheirPicture) {
    const NoiseCase cases[] = {
        {44, 10, 29.1}, {44, 0, 24.8}, {44, -3, 22.9}, {60, 10, 28.7},   {60, 0, 24.3},   {60, -3, 22.2},
        {8, 10, 24.5},  {8, 0, 21.4},  {8, -3, 19.9},    {95, 10, 25.3},   {95, 0, 22.7},   {95, -3, 20.4},
    };
    {
        for (const NoiseCase& c : cases) {
            const int32_t vis = c.vis;
            const Sent s = sent(vis, c.snrDb, static_cast<uint64_t>(vis) * 100 + 7);
            // Alignment off: at 0 dB SNR and below it finds too few line syncs and abandons
            // the picture (either demodulator).
            Received fine = receive(s.signal.samples, true, false), plain = receive(s.signal.samples, false, false);
            const double f = bestPhasePsnr(*fine.engine, s, vis), p = bestShiftPsnr(*plain.engine, s, vis);
            const std::optional<double> measured = fine.engine->receiver().measurements().snrDb();
            std::printf("%-12s %4.0f dB SNR (measured %5.1f): fine %5.2f dB, plain %5.2f dB\n",
                        kModes[static_cast<size_t>(vis)].name, c.snrDb, measured.value_or(-99), f, p);
            EXPECT_GE(f, c.minimumPsnr) << kModes[static_cast<size_t>(vis)].name << " at " << c.snrDb << " dB";
            ASSERT_TRUE(measured.has_value());
            EXPECT_NEAR(*measured, c.snrDb, 1.5) << kModes[static_cast<size_t>(vis)].name;
        }
    }
}

// Robot 36C as decoded, alignment on and no shift: its colour pixels are the shortest, and
// in a weak signal each sync's end wanders by more than one; the scans are placed from the
// end all the syncs show together. Each floor is what it reaches less 0.5 dB.
TEST(FineReceiver, WeakRobotPicturesArePlacedWhereTheySit) {
    const NoiseCase cases[] = {{8, 10, 24.5}, {8, 0, 21.1}, {8, -3, 19.4}};
    for (const NoiseCase& c : cases) {
        const Sent s = sent(c.vis, c.snrDb, static_cast<uint64_t>(c.vis) * 100 + 7);
        Received fine = receive(s.signal.samples, true);
        const double f = bestShiftPsnr(*fine.engine, s, c.vis, 0);
        std::printf("%-12s %4.0f dB SNR: %5.2f dB as decoded\n", kModes[static_cast<size_t>(c.vis)].name, c.snrDb, f);
        EXPECT_GE(f, c.minimumPsnr) << kModes[static_cast<size_t>(c.vis)].name << " at " << c.snrDb << " dB";
    }
}

// Robot 36C and 72C as senders lay them out (a 9 ms sync, a 3 ms porch of black, each
// colour difference after its separator and porch), as decoded, clean and in noise: Robot
// 36C's scans are shorter than our own stations' and start elsewhere, and are painted where
// they were sent (read at our own layout the clean one reaches 18.5 dB). Each floor is what
// it reaches less 0.5 dB.
TEST(FineReceiver, SendersRobotLayoutIsPaintedWhereItWasSent) {
    const NoiseCase cases[] = {{8, kClean, 32.9}, {8, 10, 24.6}, {8, 0, 21.3},  {8, -3, 19.7},
                               {12, kClean, 41.2}, {12, 10, 25.9}, {12, 0, 22.1}, {12, -3, 20.1}};
    for (const NoiseCase& c : cases) {
        const SSTVMode& m = kModes[static_cast<size_t>(c.vis)];
        Sent s{test::photoCard(m.pixelsPerLine, 240), {}};
        test::TestSignalOptions o;
        o.amplitude = kAmplitude;
        o.publishedTiming = true;
        s.signal = makeTestSignal(kModes, c.vis, s.card, o);
        if (c.snrDb < kClean)
            test::addNoise(s.signal.samples, test::NoiseKind::White, test::whiteNoiseDbfs(kAmplitude, c.snrDb),
                           static_cast<uint64_t>(c.vis) * 100 + 7);
        Received fine = receive(s.signal.samples, true);
        const double f = bestShiftPsnr(*fine.engine, s, c.vis, 0);
        std::printf("%-12s senders' layout, %4.0f dB SNR: %5.2f dB as decoded\n", m.name, c.snrDb, f);
        EXPECT_GE(f, c.minimumPsnr) << m.name << " at " << c.snrDb << " dB";
    }
}

// Which layout the syncs' lead (plain positions from a sync's start to the scan) picks: the
// senders' Robot 36C only near their 9 ms sync and 3 ms porch (24), our own 10.5 ms sync
// (read about 20) and anything unclear keep the table's; other Robot modes keep it whatever
// the lead (72C's senders' scans are the table's).
TEST(FineReceiver, SendersRobotLayoutIsTakenOnlyOnTheirLead) {
    struct LeadCase {
        int32_t vis;
        double lead;
        bool senders;
    };
    const LeadCase cases[] = {{8, 0, false},     {8, 20, false},  {8, 21, false}, {8, 22.4, false}, {8, 23, true},
                              {8, 24, true},     {8, 25.4, true}, {8, 26, false}, {8, std::nan(""), false},  {12, 24, false},
                              {4, 24, false},    {0, 24, false}};
    for (const LeadCase& c : cases) {
        const SSTVMode& m = kModes[static_cast<size_t>(c.vis)];
        const LineLayout& layout = lineLayout(m.colorType);
        const RobotScans s = robotScansFor(m, c.lead);
        SCOPED_TRACE(std::string(m.name) + " lead " + std::to_string(c.lead));
        if (c.senders) {
            EXPECT_DOUBLE_EQ(s.lumaStart, 0);
            EXPECT_DOUBLE_EQ(s.lumaRate * m.pixelsPerLine, 2 * 88.0);
            EXPECT_DOUBLE_EQ(s.diffStart, 2 * (88 + 4.5 + 1.5));
            EXPECT_DOUBLE_EQ(s.diffRate * m.pixelsPerLine, 2 * 44.0);
        } else {
            EXPECT_DOUBLE_EQ(s.lumaStart, 2 * m.timeA);
            EXPECT_DOUBLE_EQ(s.lumaRate, layout.lumaRate);
            EXPECT_DOUBLE_EQ(s.diffStart, 2 * m.timeB);
            EXPECT_DOUBLE_EQ(s.diffRate, layout.diffRate);
        }
    }
}

// A Robot sync's end and the porch after it, read in noise where the scan starts, as the
// clean signal shows them: on the receiver's line clock (the scan straight after the sync)
// and as senders send it (a shorter sync, then a porch of black), at 0 and -3 dB SNR. Noise
// cuts the runs that still look clean short, and spreads each sync's end into the scan.
TEST(FineReceiver, WeakRobotSyncsLeadToTheScanAsCleanOnes) {
    struct LeadCase {
        bool published;
        double snrDb;
    };
    for (const LeadCase c : {LeadCase{false, 0}, LeadCase{false, -3}, LeadCase{true, 0}, LeadCase{true, -3}}) {
        SCOPED_TRACE(std::string(c.published ? "published" : "line clock") + " at " + std::to_string(c.snrDb) + " dB");
        const SSTVMode& m = kModes[8];
        const test::RgbPicture card = test::photoCard(m.pixelsPerLine, c.published ? 240 : m.numLines);
        test::TestSignalOptions o;
        o.amplitude = kAmplitude;
        o.publishedTiming = c.published;
        const test::TestSignal clean = makeTestSignal(kModes, 8, card, o);
        test::TestSignal noisy = clean;
        test::addNoise(noisy.samples, test::NoiseKind::White, test::whiteNoiseDbfs(kAmplitude, c.snrDb), 807);
        const Received a = receive(clean.samples, true), b = receive(noisy.samples, true);
        const double cleanLead = ReceiverProbe::state(*a.engine).sync.lead(), lead = ReceiverProbe::state(*b.engine).sync.lead();
        ASSERT_GT(cleanLead, 0);
        EXPECT_NEAR(lead, cleanLead, 1.0);
    }
}

// Lines are painted as they arrive and repainted from the top only when a new alignment
// moves them visibly; the picture Auto Save takes must still be exactly the whole picture
// painted with the final alignment and averaging, and the same as when nothing is painted
// before the end (a headless decode). Slanted signals (the alignment moves as
// the fit grows), clean and noisy (the averaging changes as the SNR is measured), in
// families with one, two and alternating rows per line.
TEST(FineReceiver, TheSavedPictureIsTheWholePicturePaintedWithTheFinalAlignment) {
    struct Case {
        int32_t vis;
        double clockFactor, snrDb;
    };
    for (const Case c : {Case{44, 1.0007, kClean}, Case{95, 0.9994, 12}, Case{8, 1.0004, 8}}) {
        SCOPED_TRACE(kModes[static_cast<size_t>(c.vis)].name);
        const SSTVMode& m = kModes[static_cast<size_t>(c.vis)];
        Sent s{test::photoCard(m.pixelsPerLine, m.numLines), {}};
        test::TestSignalOptions o;
        o.amplitude = kAmplitude;
        o.clockFactor = c.clockFactor;
        s.signal = makeTestSignal(kModes, c.vis, s.card, o);
        if (c.snrDb < kClean) {
            const double signalDbfs = 20 * std::log10(kAmplitude / std::sqrt(2.0) / 32767);
            test::NoiseSource noise(test::NoiseKind::White, signalDbfs - c.snrDb + 10 * std::log10(22050.0 / 3000.0), 3);
            std::vector<int16_t> n(s.signal.samples.size());
            noise.fill(n.data(), n.size());
            for (size_t i = 0; i < n.size(); ++i)
                s.signal.samples[i] = static_cast<int16_t>(std::clamp(s.signal.samples[i] + n[i], -32768, 32767));
        }
        // The picture Auto Save takes, painted as it arrives or only at its end.
        auto receiveSaving = [&](bool paintWhileReceiving, std::vector<uint8_t>& saved) {
            int saves = 0;
            SSTVEngine* engine = nullptr;
            Received r = receive(s.signal.samples, true, true, [&](SSTVEngine& e) {
                engine = &e;
                e.receiver().setAutoSave(true);
                e.receiver().setPaintWhileReceiving(paintWhileReceiving);
                e.receiver().setSaveImage([&] {
                    const uint8_t* px = ReceiverProbe::state(*engine).canvas.pixels;
                    saved.assign(px, px + kCanvasBytes);
                    ++saves;
                });
            });
            EXPECT_EQ(saves, 1);
            return r;
        };
        std::vector<uint8_t> saved, savedUnwatched;
        const Received r = receiveSaving(true, saved);
        receiveSaving(false, savedUnwatched);
        EXPECT_TRUE(saved == savedUnwatched);
        ReceiverState& rx = ReceiverProbe::state(*r.engine);
        // The alignment moved: the picture's own skew is not the nominal one.
        EXPECT_NE(r.engine->receiver().paintedSkew(), 1.0);
        std::vector<uint8_t> whole(kCanvasBytes);
        paintFineLines(rx.canvas, rx.fine, m,
                       {0, m.numLines, r.engine->receiver().paintedFinePhase(), r.engine->receiver().paintedSkew(),
                        averagingFor(rx.fine.snrDb()), rx.align.load(), rx.fineContiguousScans, rx.autoSyncLead.load()});
        std::memcpy(whole.data(), rx.canvas.pixels, kCanvasBytes);
        EXPECT_TRUE(saved == whole);
    }
}

// A watched canvas follows the picture as it arrives: at a block's end each line stored
// through its end is on the canvas, placed as the alignment then places it. A fresh
// painting with that alignment must agree with what the canvas shows, line by line, to
// within what a move too small to repaint for leaves (a quarter of the shortest pixel:
// 37 dB and more; lines left where the first fit found them, 23 to 30 dB).
// Compared in luminance: a Robot line painted before the line below it arrived lacks the
// colour difference that line brings until the picture's end. Looked at after every block
// that moves the alignment and every eighth. Slanted clean signals, whose first fit moves
// the lines painted before it by pixels and whose later fits move them by little, in
// families with one, two and alternating rows per line.
TEST(FineReceiver, AWatchedCanvasShowsEachLineWhereTheAlignmentPutsIt) {
    struct Case {
        int32_t vis;
        double clockFactor;
    };
    auto fresh = std::make_unique<Canvas>();
    auto luminance = [](const uint8_t* p) { return 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3]; };
    for (const Case c : {Case{44, 1.002}, Case{95, 0.998}, Case{8, 1.002}, Case{55, 0.998}}) {
        const SSTVMode& m = kModes[static_cast<size_t>(c.vis)];
        SCOPED_TRACE(m.name);
        test::TestSignalOptions o;
        o.amplitude = kAmplitude;
        o.clockFactor = c.clockFactor;
        const test::TestSignal signal = makeTestSignal(kModes, c.vis, test::photoCard(m.pixelsPerLine, m.numLines), o);
        test::RecordingPoster poster;
        auto engine = std::make_unique<SSTVEngine>(poster);
        engine->InitSSTVStuff();
        ReceiverState& rx = ReceiverProbe::state(*engine);
        const int32_t rows = lineLayout(m.colorType).rowsPerLine;
        double worst = 99, lastPhase = 0, lastSkew = 1;
        int32_t looks = 0;
        std::vector<int16_t> block(kInputBlockSize);
        for (size_t at = 0, n = 0; at < signal.samples.size(); at += kInputBlockSize, ++n) {
            std::fill(block.begin(), block.end(), int16_t{0});
            std::copy_n(signal.samples.begin() + static_cast<long>(at), std::min<size_t>(kInputBlockSize, signal.samples.size() - at),
                        block.begin());
            engine->SSTVDemod(kInputBlockSize, block.data());
            const double phase = engine->receiver().paintedFinePhase(), skew = engine->receiver().paintedSkew();
            const bool moved = phase != lastPhase || skew != lastSkew;
            lastPhase = phase, lastSkew = skew;
            if (rx.demod.decodeState.load() != kDecodeReceiving || !rx.autoAdjust.load() || !(moved || n % 8 == 0)) continue;
            ++looks;
            std::memcpy(fresh->pixels, rx.canvas.pixels, kCanvasBytes);
            paintFineLines(*fresh, rx.fine, m,
                           {0, m.numLines, phase, skew, averagingFor(rx.fine.snrDb()), rx.align.load(), rx.fineContiguousScans,
                            rx.autoSyncLead.load()});
            // The lines stored through their ends, as the alignment places them; the first
            // holds the inserted zeros after the header.
            const auto complete = static_cast<int64_t>((rx.fine.stored() / kFinePerLevel - phase) / (2 * m.lineTime * skew)) - 1;
            for (int64_t k = 1; k < complete && k * rows < m.numLines; ++k) {
                double sum = 0;
                for (int64_t y = k * rows; y < (k + 1) * rows; ++y)
                    for (int32_t x = signal.firstColumn; x < signal.endColumn; ++x) {
                        const size_t i = (static_cast<size_t>(y) * canvasWidth + static_cast<size_t>(x)) * 4;
                        const double d = luminance(rx.canvas.pixels + i) - luminance(fresh->pixels + i);
                        sum += d * d;
                    }
                const double n = static_cast<double>(rows) * (signal.endColumn - signal.firstColumn);
                worst = std::min(worst, sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum));
            }
        }
        std::printf("%-12s worst line against a fresh painting %.1f dB (%d looks)\n", m.name, worst, looks);
        EXPECT_GE(worst, 34.0);
    }
}

// A hair of input must not move the picture: the same signal with one LSB of dither (over
// the silence after it too) comes out within half a dB. Fault it caught: Robot
// 36C's last line took its missing colour difference from what follows the picture (exact
// silence read as nothing, one LSB of dither as a colour: 1 dB off the whole picture).
TEST(FineReceiver, OneLsbOfDitherGivesThePictureAlike) {
    for (const int32_t vis : {8, 44}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        double lowest = 99, highest = 0;
        const Sent clean = sent(vis, kClean);
        for (uint32_t seed = 0; seed < 3; ++seed) {
            Sent s = clean;
            std::mt19937 random(seed);
            if (seed > 0)
                for (int16_t& x : s.signal.samples) x = static_cast<int16_t>(x + static_cast<int>(random() % 3) - 1);
            const Received r = receive(s.signal.samples, true);
            const double psnr = bestShiftPsnr(*r.engine, s, vis);
            lowest = std::min(lowest, psnr);
            highest = std::max(highest, psnr);
        }
        std::printf("%-12s %.2f to %.2f dB\n", m.name, lowest, highest);
        EXPECT_LT(highest - lowest, 0.5) << m.name;
    }
}

} // namespace
} // namespace corvilux

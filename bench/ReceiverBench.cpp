// Receiver speed: the header search, the tone analysis per search range, and receiving with
// painting per colour type. "x_realtime" is seconds of audio handled per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "modes/LineLayout.h"
#include "receiver/Canvas.h"
#include "receiver/FineDemodulator.h"
#include "receiver/FinePainter.h"
#include "receiver/FskIdReader.h"
#include "receiver/HeaderlessStart.h"
#include "receiver/LagAngle.h"
#include "receiver/SyncTracker.h"
#include "receiver/VisDetector.h"
#include "support/EngineProbe.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

using namespace corvilux;

namespace {

class DiscardingPoster final : public MainThreadPoster {
public:
    void post(const EngineMessage&) override {}
};

// Ten seconds of picture-like audio: a new tone between 1500 and 2300 Hz every half
// millisecond, phase-continuous, at a moderate level.
std::vector<int16_t> pictureAudio() {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> hz(1500.0, 2300.0);
    std::vector<int16_t> out(441000);
    double phase = 0, f = 1900;
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % 22 == 0) f = hz(rng);
        out[i] = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
        phase += 2 * M_PI * f / 44100.0;
    }
    return out;
}

void setRealTime(benchmark::State& state, int64_t samples) {
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(samples) / 44100.0, benchmark::Counter::kIsRate);
}

struct BenchReceiver {
    DiscardingPoster poster;
    std::unique_ptr<SSTVEngine> engine = std::make_unique<SSTVEngine>(poster);
    std::vector<int16_t> audio = pictureAudio();
    size_t at = 0;

    BenchReceiver() {
        engine->InitSSTVStuff();
        engine->receiver().setAutoSave(false);
    }
    const int16_t* nextBlock() {
        if (at + kInputBlockSize > audio.size()) at = 0;
        const int16_t* block = audio.data() + at;
        at += kInputBlockSize;
        return block;
    }
};

// Waiting for a header (state 1) over picture-like audio: the VIS search on every sample.
// Argument: 0 ten tones with the checks (every layout but a slow device's), 1 the plain
// receiver on the phone (six tones), 2 slow device (three), 3 the plain receiver on the
// tablet (ten tones, unchecked). Should the audio look like a header, the receiver is put
// back to waiting.
void headerSearch(benchmark::State& state) {
    BenchReceiver r;
    const int64_t kind = state.range(0);
    r.engine->receiver().setIsPad(kind == 3);
    r.engine->receiver().setSlowDevice(kind == 2);
    if (kind == 1 || kind == 3) r.engine->receiver().setOptions(ReceiverOptions::classic());
    r.engine->receiver().setAutoStart(false);
    r.engine->SSTVDemod(kInputBlockSize, r.nextBlock()); // idle -> waiting
    int64_t samples = 0;
    for (auto _ : state) {
        r.engine->SSTVDemod(kInputBlockSize, r.nextBlock());
        samples += kInputBlockSize;
        if (r.engine->receiver().decodeState() != kDecodeWaitingForVIS) {
            ReceiverProbe::state(*r.engine).demod.decodeState.store(kDecodeWaitingForVIS);
            ReceiverProbe::state(*r.engine).demod.silenceLeft = 0;
        }
    }
    state.SetLabel(kind == 0   ? "10 tones, checked"
                   : kind == 1 ? "phone, 6 tones, plain"
                   : kind == 2 ? "slow, 3 tones, checked"
                               : "tablet, 10 tones, plain");
    setRealTime(state, samples);
}
BENCHMARK(headerSearch)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// Waiting as the receiver waits with Auto Start on: the header search with its checks and
// the line-sync detector that starts a picture without a header, over picture-like audio
// (no syncs, so nothing starts; should anything, the receiver is put back to waiting).
void waitingWithHeaderlessStart(benchmark::State& state) {
    BenchReceiver r;
    r.engine->SSTVDemod(kInputBlockSize, r.nextBlock()); // idle -> waiting
    int64_t samples = 0;
    for (auto _ : state) {
        r.engine->SSTVDemod(kInputBlockSize, r.nextBlock());
        samples += kInputBlockSize;
        if (r.engine->receiver().decodeState() != kDecodeWaitingForVIS) {
            ReceiverProbe::state(*r.engine).demod.decodeState.store(kDecodeWaitingForVIS);
            ReceiverProbe::state(*r.engine).demod.silenceLeft = 0;
        }
    }
    setRealTime(state, samples);
}
BENCHMARK(waitingWithHeaderlessStart)->Unit(benchmark::kMicrosecond);

// The header watch while a picture is received: the shifted search at the three offsets near
// the picture's (argument: its offset in Hz) over picture-like audio, ten tones, checked;
// argument 1: every bin mixed in double, the plain way.
void headerWatch(benchmark::State& state) {
    BenchReceiver r;
    auto search = std::make_unique<ShiftedVisSearch>();
    search->allBins = state.range(1) != 0;
    const VisSearchRange range = visSearchRange(true, false);
    int64_t samples = 0;
    for (auto _ : state) {
        int32_t taken = 0;
        double offsetHz = 0;
        benchmark::DoNotOptimize(visSearchShifted(*search, r.nextBlock(), kInputBlockSize, range, true, true, &taken,
                                                  &offsetHz, static_cast<double>(state.range(0))));
        samples += kInputBlockSize;
    }
    state.SetLabel(search->allBins ? "every bin, plain" : "screened");
    setRealTime(state, samples);
}
BENCHMARK(headerWatch)->Args({0, 0})->Args({0, 1})->Args({150, 0})->Unit(benchmark::kMicrosecond);

// The line-sync detector alone: the 1200 Hz windows, the raw input ring, the run search.
void headerlessDetector(benchmark::State& state) {
    BenchReceiver r;
    auto detector = std::make_unique<HeaderlessStart>();
    int64_t samples = 0;
    for (auto _ : state) {
        detector->feed(r.nextBlock(), kInputBlockSize);
        benchmark::DoNotOptimize(detector->find(r.engine->sstvModes()));
        samples += kInputBlockSize;
    }
    setRealTime(state, samples);
}
BENCHMARK(headerlessDetector)->Unit(benchmark::kMicrosecond);

// One analysis of the tone search (every 49 samples): fast and plain, per search range.
template <VisAnalysis (*Analyse)(const int32_t*, VisSearchRange)>
void toneAnalysis(benchmark::State& state) {
    const VisSearchRange range = visSearchRange(state.range(0) == 0, state.range(0) == 2);
    std::vector<int32_t> window(442);
    std::mt19937 rng(5);
    for (int32_t& v : window) v = static_cast<int32_t>(rng() % 20001) - 10000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.data());
        benchmark::DoNotOptimize(Analyse(window.data(), range));
    }
    // One analysis stands for 49 input samples.
    setRealTime(state, static_cast<int64_t>(state.iterations()) * 49);
}
BENCHMARK_TEMPLATE(toneAnalysis, visAnalyse)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(toneAnalysis, visAnalyseReference)->Arg(0)->Arg(1)->Arg(2);

// Eight consecutive windows (49 samples apart) analysed together, as the header search does;
// figures per window.
void toneAnalysisEightWindows(benchmark::State& state) {
    const VisSearchRange range = visSearchRange(state.range(0) == 0, state.range(0) == 2);
    std::vector<int32_t> history(441 + 7 * 49);
    std::mt19937 rng(5);
    for (int32_t& v : history) v = static_cast<int32_t>(rng() % 20001) - 10000;
    const int32_t* windows[8];
    for (int w = 0; w < 8; ++w) windows[w] = history.data() + 49 * w;
    VisAnalysis out[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(history.data());
        visAnalyseSideBySide(windows, 8, range, out, true);
        benchmark::DoNotOptimize(out);
    }
    setRealTime(state, static_cast<int64_t>(state.iterations()) * 8 * 49);
}
BENCHMARK(toneAnalysisEightWindows)->Arg(0)->Arg(1)->Arg(2);

// The FSK ID reader listening to picture-like audio, as it does from a picture's start to
// a few seconds after its end.
void fskIdReader(benchmark::State& state) {
    BenchReceiver r;
    auto reader = std::make_unique<FskIdReader>();
    reader->arm(0.0);
    int64_t samples = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->feed(r.nextBlock(), kInputBlockSize));
        samples += kInputBlockSize;
        if (!reader->armed()) reader->arm(0.0);
    }
    setRealTime(state, samples);
}
BENCHMARK(fskIdReader)->Unit(benchmark::kMicrosecond);

// Receives pictures (state 23) of the VIS code state.range(0), each restarted when it ends,
// the start delay skipped; returns the mode.
SSTVMode receivePictures(benchmark::State& state, bool paintWhileReceiving) {
    BenchReceiver r;
    const int32_t code = static_cast<int32_t>(state.range(0));
    r.engine->setVISCode(code);
    r.engine->receiver().setAutoStart(false);
    r.engine->receiver().setPaintWhileReceiving(paintWhileReceiving);
    int64_t samples = 0;
    for (auto _ : state) {
        if (r.engine->receiver().decodeState() != kDecodeReceiving) {
            state.PauseTiming();
            r.engine->startButton();
            r.engine->SSTVDemod(kInputBlockSize, r.nextBlock());
            ReceiverProbe::state(*r.engine).demod.waitSamples = 0;
            state.ResumeTiming();
        }
        r.engine->SSTVDemod(kInputBlockSize, r.nextBlock());
        samples += kInputBlockSize;
    }
    setRealTime(state, samples);
    return r.engine->sstvModes()[static_cast<size_t>(code)];
}

// Receiving a picture with the block-end painting, averaged over whole pictures. Argument:
// the VIS code.
void receiving(benchmark::State& state) {
    const SSTVMode mode = receivePictures(state, true);
    state.SetLabel(std::string(mode.name) + ", colour type " + std::to_string(static_cast<int>(mode.colorType)));
}
BENCHMARK(receiving)
    ->Arg(10)  // 0: B&W 24 sec
    ->Arg(44)  // 1: Martin M1
    ->Arg(60)  // 2: Scottie S1
    ->Arg(8)   // 3: Robot 36C
    ->Arg(12)  // 4: Robot 72C
    ->Arg(130) // 5: MP73
    ->Arg(134) // 6: MR73
    ->Arg(4)   // 7: Robot 24C
    ->Arg(95)  // 8: PD 120
    ->Arg(94)  // 8: PD 290, the largest repaint
    ->Arg(55)  // 10: SC-2-180
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// Receiving as a headless decode does: the fine picture painted only at its end (here,
// never: the pictures are cut short). Argument: the VIS code.
void receivingUnwatched(benchmark::State& state) { state.SetLabel(receivePictures(state, false).name); }
BENCHMARK(receivingUnwatched)->Arg(44)->Arg(94)->Arg(55)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Receives the test generator's pictures of the mode `code` (a photo-like card, its header,
// its line syncs) back to back as a recording, painted as they arrive: the header found, the
// alignment locked on the syncs, each line painted from the fine store as a watching station
// paints it. With snrDb, in white noise of that SNR (in 3 kHz), as weak stations come in.
void receiveSignal(benchmark::State& state, int32_t code, std::optional<double> snrDb) {
    DiscardingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setAutoSave(false);
    const SSTVMode& mode = engine->sstvModes()[static_cast<size_t>(code)];
    test::TestSignalOptions options;
    options.trailingSeconds = 2;
    constexpr double kNoisyAmplitude = 4000; // room for the noise
    if (snrDb) options.amplitude = kNoisyAmplitude;
    std::vector<int16_t> audio =
        test::makeTestSignal(engine->sstvModes(), code, test::photoCard(mode.pixelsPerLine, mode.numLines), options).samples;
    if (snrDb)
        test::addNoise(audio, test::NoiseKind::White, test::whiteNoiseDbfs(kNoisyAmplitude, *snrDb), static_cast<uint64_t>(code));
    // Whole blocks: the silence after the picture made up to the next.
    audio.resize((audio.size() + kInputBlockSize - 1) / kInputBlockSize * kInputBlockSize, 0);
    size_t at = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        engine->SSTVDemod(kInputBlockSize, audio.data() + at);
        at = at + 2 * kInputBlockSize > audio.size() ? 0 : at + kInputBlockSize;
        samples += kInputBlockSize;
    }
    state.SetLabel(snrDb ? std::string(mode.name) + ", " + std::to_string(static_cast<int>(*snrDb)) + " dB SNR" : std::string(mode.name));
    setRealTime(state, samples);
}

// Argument: the VIS code.
void receivingSignal(benchmark::State& state) { receiveSignal(state, static_cast<int32_t>(state.range(0)), std::nullopt); }
BENCHMARK(receivingSignal)->Arg(44)->Arg(8)->Arg(95)->Arg(94)->Arg(55)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same in noise. Arguments: the VIS code, the SNR in dB.
void receivingNoisySignal(benchmark::State& state) {
    receiveSignal(state, static_cast<int32_t>(state.range(0)), static_cast<double>(state.range(1)));
}
BENCHMARK(receivingNoisySignal)
    ->Args({44, 10})
    ->Args({8, 10})
    ->Args({8, 0})
    ->Args({95, 10})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// The fine demodulator's front end alone while a picture is stored: band filter at every
// fourth input, the fine store filling (restarted before it is full).
void fineFrontEnd(benchmark::State& state) {
    BenchReceiver r;
    auto fine = std::make_unique<FineDemodulator>();
    fine->beginPicture(0, 0);
    int64_t samples = 0;
    for (auto _ : state) {
        if (fine->stored() > kFineStoreSize - kInputBlockSize) fine->beginPicture(fine->steps(), 0);
        fine->feed(r.nextBlock(), kInputBlockSize);
        samples += kInputBlockSize;
    }
    setRealTime(state, samples);
}
BENCHMARK(fineFrontEnd)->Unit(benchmark::kMicrosecond);

// The angle of lag products at random (every direction, a picture's range of sizes): 0 the
// library's atan2, 1 lagAngle one at a time, 2 lagAngles side by side. "angles_per_s".
void lagProductAngles(benchmark::State& state) {
    constexpr int32_t kProducts = 4096;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(0.0, 30.0);
    std::vector<double> im(kProducts), re(kProducts), angles(kProducts);
    for (int32_t k = 0; k < kProducts; ++k) {
        const double size = std::exp2(exponent(rng));
        im[k] = size * unit(rng);
        re[k] = size * unit(rng);
    }
    const int64_t kind = state.range(0);
    for (auto _ : state) {
        if (kind == 2) {
            lagAngles(im.data(), re.data(), kProducts, angles.data());
        } else {
            for (int32_t k = 0; k < kProducts; ++k) angles[k] = kind == 0 ? std::atan2(im[k], re[k]) : lagAngle(im[k], re[k]);
        }
        benchmark::DoNotOptimize(angles.data());
        benchmark::ClobberMemory();
    }
    state.counters["angles_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kProducts, benchmark::Counter::kIsRate);
}
BENCHMARK(lagProductAngles)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The test generator's picture of the mode `code` (a photo-like card, its header, its line
// syncs), fed whole to a fine demodulator whose picture starts where the generator's does.
struct StoredPicture {
    SSTVModeTable modes = test::filledModeTable();
    int32_t code;
    std::unique_ptr<FineDemodulator> fine = std::make_unique<FineDemodulator>();
    explicit StoredPicture(int32_t vis) : code(vis) {
        const test::TestSignal s = test::makeTestSignal(modes, code, test::photoCard(mode().pixelsPerLine, mode().numLines));
        fine->beginPicture(std::llround(s.pictureStartSeconds * kSampleRateHz), 0);
        fine->feed(s.samples.data(), static_cast<int32_t>(s.samples.size()));
    }
    const SSTVMode& mode() const { return modes[static_cast<size_t>(code)]; }
};

// The fine painter alone: the test generator's picture of the mode state.range(0) in the
// fine store, painted whole as at a picture's end, clean averaging. The reference paints it
// the plain way. "lines_per_s": transmitted lines painted per second.
template <bool Reference>
void finePainting(benchmark::State& state) {
    const StoredPicture stored(static_cast<int32_t>(state.range(0)));
    const SSTVMode& mode = stored.mode();
    const std::unique_ptr<FineDemodulator>& fine = stored.fine;
    auto canvas = std::make_unique<Canvas>();
    const FinePaintRequest request{0, mode.numLines, 0.0, 1.0, averagingFor(std::nan("")), true, false, 0.0};
    const int32_t rows = lineLayout(mode.colorType).rowsPerLine;
    int64_t lines = 0;
    for (auto _ : state) {
        if constexpr (Reference) paintFineLinesReference(*canvas, *fine, mode, request);
        else paintFineLines(*canvas, *fine, mode, request);
        lines += mode.numLines / rows;
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.SetLabel(mode.name);
}
BENCHMARK_TEMPLATE(finePainting, false)->Arg(44)->Arg(8)->Arg(95)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(finePainting, true)->Arg(44)->Arg(8)->Arg(95)->Arg(55)->Unit(benchmark::kMillisecond);

// The painter's averaging for a weak picture (-3 dB SNR: lag 9, windows of some
// milliseconds, the neighbouring lines), the same picture painted whole. Argument: the VIS
// code.
void finePaintingWeak(benchmark::State& state) {
    const StoredPicture stored(static_cast<int32_t>(state.range(0)));
    const SSTVMode& mode = stored.mode();
    const std::unique_ptr<FineDemodulator>& fine = stored.fine;
    auto canvas = std::make_unique<Canvas>();
    const FinePaintRequest request{0, mode.numLines, 0.0, 1.0, averagingFor(-3.0), true, false, 0.0};
    const int32_t rows = lineLayout(mode.colorType).rowsPerLine;
    int64_t lines = 0;
    for (auto _ : state) {
        paintFineLines(*canvas, *fine, mode, request);
        lines += mode.numLines / rows;
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.SetLabel(mode.name);
}
BENCHMARK(finePaintingWeak)->Arg(44)->Arg(94)->Unit(benchmark::kMillisecond);

// The sync tracker's levels from the fine store: the test generator's picture of the mode
// state.range(0) stored, every level's phase step and sync evidence taken from it (the
// reference: one window at a time the plain way). "x_realtime": seconds of levels taken per
// second.
template <bool Reference>
void fineSyncLevels(benchmark::State& state) {
    const StoredPicture stored(static_cast<int32_t>(state.range(0)));
    const SSTVMode& mode = stored.mode();
    const std::unique_ptr<FineDemodulator>& fine = stored.fine;
    auto tracker = std::make_unique<SyncTracker>();
    int64_t levels = 0;
    for (auto _ : state) {
        tracker->start(mode, 0);
        if constexpr (Reference) levels += tracker->takeFineReference(*fine, kLevelStoreSize);
        else levels += tracker->takeFine(*fine, kLevelStoreSize);
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(levels) * kSamplesPerLevel / 44100.0, benchmark::Counter::kIsRate);
    state.SetLabel(mode.name);
}
BENCHMARK_TEMPLATE(fineSyncLevels, false)->Arg(44)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(fineSyncLevels, true)->Arg(44)->Unit(benchmark::kMillisecond);

// The sync tracker's scan for syncs and its fits over the test generator's picture of the
// mode state.range(0), its levels taken from the fine store (outside the timing), the
// levels' frequencies each level's own from it; the reference sums every edge filter's
// windows afresh. "x_realtime": seconds of levels scanned per second.
template <bool Reference>
void syncScan(benchmark::State& state) {
    const StoredPicture stored(static_cast<int32_t>(state.range(0)));
    const SSTVMode& mode = stored.mode();
    const std::unique_ptr<FineDemodulator>& fine = stored.fine;
    auto tracker = std::make_unique<SyncTracker>();
    const auto total = std::min<int64_t>(static_cast<int64_t>(static_cast<double>(fine->stored()) / kFinePerLevel) - 1, kLevelStoreSize);
    for (int64_t k = 0; k < total; ++k) {
        const double a = (static_cast<double>(k) - kFinePhaseLagLevels) * kFinePerLevel;
        const double hz = fine->frequencyOf(fine->productsOver(a, a + kFinePerLevel, 1), 1);
        tracker->freqs[k] = std::isnan(hz) ? 1500.0f : static_cast<float>(hz);
    }
    int64_t levels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tracker->start(mode, 0);
        const int64_t taken = tracker->takeFine(*fine, total);
        state.ResumeTiming();
        // As the receiver looks: a block's levels at a time.
        for (int64_t k = 0; k < taken; k += 512) {
            if constexpr (Reference) tracker->updateReference(std::min(k + 512, taken));
            else tracker->update(std::min(k + 512, taken));
        }
        if constexpr (Reference) tracker->updateReference(taken, true);
        else tracker->update(taken, true);
        benchmark::DoNotOptimize(tracker->fit());
        levels += taken;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(levels) * kSamplesPerLevel / 44100.0, benchmark::Counter::kIsRate);
    state.SetLabel(mode.name);
}
BENCHMARK_TEMPLATE(syncScan, false)->Arg(8)->Arg(95)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(syncScan, true)->Arg(8)->Arg(95)->Unit(benchmark::kMillisecond);

// The same with the cheap filter of a slow device.
void receivingCheapFilter(benchmark::State& state) {
    BenchReceiver r;
    r.engine->receiver().setSlowDevice(true);
    r.engine->setVISCode(44);
    int64_t samples = 0;
    for (auto _ : state) {
        if (r.engine->receiver().decodeState() != kDecodeReceiving) {
            state.PauseTiming();
            r.engine->startButton();
            r.engine->SSTVDemod(kInputBlockSize, r.nextBlock());
            ReceiverProbe::state(*r.engine).demod.waitSamples = 0;
            state.ResumeTiming();
        }
        r.engine->SSTVDemod(kInputBlockSize, r.nextBlock());
        samples += kInputBlockSize;
    }
    setRealTime(state, samples);
}
BENCHMARK(receivingCheapFilter)->Unit(benchmark::kMicrosecond);

} // namespace

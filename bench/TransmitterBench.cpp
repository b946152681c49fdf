// Line encoding speed per colour type, as a multiple of real time on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "support/EngineProbe.h"

using namespace corvilux;

namespace {

// A picture of random pixels, so no scan is a single repeated tone.
bool noise(uint8_t* p, int32_t w, int32_t h) {
    std::mt19937 rng(1234);
    for (int32_t i = 0; i < w * h * 4; ++i) p[i] = static_cast<uint8_t>(rng());
    return true;
}

// Encodes lines of the mode with the given code into a ring that is emptied before each
// line. "x_realtime" is seconds of audio produced per second of CPU.
void encodeLines(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    MessageQueue queue;
    auto engine = std::make_unique<SSTVEngine>(queue);
    engine->CreateSSTVModes();
    engine->buildToneTable();
    engine->setVISCode(code);
    TransmitterState& tx = TransmitterProbe::state(*engine);
    engine->resetOutputForTransmission();
    if (!engine->startSendingSSTVPic(noise)) {
        state.SkipWithError("the picture could not be prepared");
        return;
    }
    state.SetLabel(engine->sstvModes()[static_cast<size_t>(code)].name);

    int64_t samples = 0;
    for (auto _ : state) {
        if (tx.encoder.linesSent >= tx.encoder.numLines) tx.encoder.linesSent = 0;
        tx.output.samplesGenerated.store(0, std::memory_order_relaxed); // keeps the count in range
        tx.output.outputReadIndex.store(tx.output.outputWriteIndex.load(std::memory_order_relaxed),
                                             std::memory_order_relaxed);
        const bool sent = engine->tryToSendSSTVLine();
        benchmark::DoNotOptimize(sent);
        int32_t n = tx.output.samplesGenerated.load(std::memory_order_relaxed);
        if (tx.encoder.linesSent == tx.encoder.numLines) n -= kDeadTimeSamples;
        samples += n;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(samples) / 44100.0, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// One representative mode per colour type that can be transmitted.
BENCHMARK(encodeLines)
    ->ArgName("vis")
    ->Arg(10)  // type 0, B&W 24 sec
    ->Arg(44)  // type 1, Martin M1
    ->Arg(60)  // type 2, Scottie S1
    ->Arg(8)   // type 3, Robot 36C
    ->Arg(12)  // type 4, Robot 72C
    ->Arg(4);  // type 7, Robot 24C

// The oscillator alone: one pixel-length tone at a time.
void sendPixelTones(benchmark::State& state) {
    auto osc = std::make_unique<ToneOscillator>();
    auto ring = std::make_unique<OutputRing>();
    buildToneTable(*osc);
    int64_t samples = 0;
    float frequency = 1500;
    for (auto _ : state) {
        samples += sendTone(*osc, *ring, frequency, 457.8f);
        frequency = frequency >= 2290 ? 1500 : frequency + 3.125f;
        ring->samplesGenerated.store(0, std::memory_order_relaxed);
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(samples) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(sendPixelTones);

} // namespace

// The desktop window's costs: one spectrum and waterfall frame as the window makes twenty
// a second while receiving (reported as the share of a core), a redraw of the canvas in
// the largest mode at the size it has in a 1920x1080 window, and a start of the window up
// to its first frame (with the sound server there is: under none the audio start is
// skipped). Part of app_bench (its main).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "app/AppDelegate.h"
#include "common/SampleRate.h"
#include "platform/UserDefaults.h"
#include "platform/audio/SoundCapture.h"
#include "screens/desktop/DesktopWindow.h"
#include "screens/desktop/SpectrumView.h"
#include "screens/main/SSTVView.h"
#include "screens/main/ViewController.h"
#include "support/EngineProbe.h"
#include "LaunchedApp.h"

namespace {

using namespace corvilux;

struct DesktopApp : LaunchedApp {
    DesktopApp() : LaunchedApp(Idiom::Desktop) {}
    DesktopWindow& window() { return *delegate->desktopWindow(); }
};

// 50 ms of input as the capture hands it on: a picture's tones sweeping over noise.
std::vector<int16_t> inputChunk(int frame) {
    std::vector<int16_t> samples(2205);
    std::mt19937 random{uint32_t(frame)};
    std::normal_distribution<double> noise(0.0, 1500.0);
    const double hz = 1500.0 + (37 * frame) % 800;
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(9000.0 * std::sin(2.0 * M_PI * hz * double(i) / kSampleRateHz) + noise(random)));
    return samples;
}

// One frame: the newest samples in, the transform and waterfall row, the view painted.
// At twenty frames a second, 3 % of a core is 1.5 ms a frame.
void BM_SpectrumFrame(benchmark::State& state) {
    SpectrumView view;
    view.resize(int(state.range(0)), 150);
    QImage target(view.size(), QImage::Format_RGB32);
    std::vector<std::vector<int16_t>> chunks;
    for (int i = 0; i < 16; ++i) chunks.push_back(inputChunk(i));
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<int16_t>& chunk = chunks[next++ % chunks.size()];
        view.ring().push(chunk.data(), int32_t(chunk.size()));
        view.refresh();
        QPainter painter(&target);
        view.render(&painter);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetLabel("3 % of a core: 1.5 ms");
}

// PD 290 (800 x 616, the largest mode) on the canvas of a 1920x1080 window: the copy under
// the painter lock and the drawing scaled into the letterboxed view.
void BM_DesktopCanvasRedraw1920x1080(benchmark::State& state) {
    DesktopApp app;
    ViewController& vc = app.vc();
    vc.engine().receiver().setHoldReceiver(true);
    vc.recordState->setSampleTap(nullptr);
    std::mt19937 random(1);
    for (int i = 0; i < kLevelStoreSize; ++i) ReceiverProbe::state(vc.engine()).levelStore[i] = uint8_t(random());
    ReceiverProbe::state(vc.engine()).oldSampCounter.store(kLevelStoreSize);
    vc.setSSTVMode(94);
    app.window().resize(1920, 1080);
    QCoreApplication::processEvents();
    QImage target(vc.theSSTVView->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&target);
        vc.theSSTVView->render(&painter);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["canvas_width"] = vc.theSSTVView->width();
    state.counters["canvas_height"] = vc.theSSTVView->height();
    if (vc.theSSTVView->width() < 900) state.SkipWithError("the canvas is not at its 1920x1080 size");
}

// From nothing to the window's first frame: the controller, the engine and its worker, the
// audio streams (whatever sound server there is), the window built, shown and drawn.
void BM_DesktopWindowFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto app = std::make_unique<DesktopApp>();
        const QImage frame = app->window().grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
        state.PauseTiming();
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SpectrumFrame)->Arg(1280)->Arg(1880)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopCanvasRedraw1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopWindowFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

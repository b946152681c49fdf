// Main-thread costs of the application: redrawing the canvas view in the largest mode, a
// slider move in PD 290 (the stored picture painted again and the view redrawn), and
// opening the saved list on a full folder. Runs offscreen with its own settings file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "screens/Controls.h"
#include "screens/main/SSTVView.h"
#include "screens/main/ViewController.h"
#include "screens/NavigationStack.h"
#include "screens/pictures/FilePickerTableViewController.h"
#include "support/EngineProbe.h"
#include "LaunchedApp.h"

namespace {

using namespace corvilux;

struct App : LaunchedApp {
    explicit App(Idiom idiom) : LaunchedApp(idiom) {
        QCoreApplication::processEvents();
        ViewController& vc = *delegate->viewController();
        // The worker stays out of the way; a whole PD 290 picture is in the store.
        vc.engine().receiver().setHoldReceiver(true);
        std::mt19937 random(1);
        for (int i = 0; i < kLevelStoreSize; ++i) ReceiverProbe::state(vc.engine()).levelStore[i] = uint8_t(random());
        ReceiverProbe::state(vc.engine()).oldSampCounter.store(kLevelStoreSize);
        vc.setSSTVMode(94); // PD 290, 800 x 616
    }
};

// One application at a time: the canvas view reads the mode of the one controller.
App& app(Idiom idiom) {
    static std::unique_ptr<App> current;
    static Idiom currentIdiom = Idiom::Phone;
    if (!current || currentIdiom != idiom) {
        current.reset();
        current = std::make_unique<App>(idiom);
        currentIdiom = idiom;
    }
    return *current;
}

// What a redraw of the view costs: the copy of the canvas under the lock and the drawing
// scaled into the view's frame.
void redraw(SSTVView* view, QImage& target) {
    QPainter painter(&target);
    view->render(&painter);
}

void BM_CanvasRedrawPD290(benchmark::State& state, Idiom idiom) {
    ViewController& vc = app(idiom).vc();
    QImage target(vc.theSSTVView->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        redraw(vc.theSSTVView, target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_SliderMovePD290(benchmark::State& state, Idiom idiom) {
    ViewController& vc = app(idiom).vc();
    QSlider* handle = vc.sstvPhaseSlider->handle();
    QImage target(vc.theSSTVView->size(), QImage::Format_RGB32);
    int position = 0;
    for (auto _ : state) {
        position = (position + 7) % 400; // a new value every time: the slider reports it
        handle->setValue(position - 200);
        redraw(vc.theSSTVView, target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// The painter's share of a slider move: the whole stored picture painted again.
void BM_RepaintStoredPicturePD290(benchmark::State& state) {
    ViewController& vc = app(Idiom::Tablet).vc();
    for (auto _ : state) benchmark::DoNotOptimize(vc.engine().repaintStoredPicture());
}

// Opening the saved list on 5000 pictures and a FIFO: the folder read and every row made,
// until the screen is on view (the thumbnails follow off the main thread).
void BM_OpenSavedList5000(benchmark::State& state) {
    App& a = app(Idiom::Phone);
    const QString folder = a.vc().environment().documentsFolder;
    static bool filled = false;
    if (!filled) {
        QDir().mkpath(folder);
        const QString first = folder + QStringLiteral("/SSTV-07Jan2014-090503.png");
        QImage picture(320, 256, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        picture.save(first, "PNG");
        for (int i = 2; i <= 5000; ++i) {
            const QString name = folder + QStringLiteral("/SSTV-07Jan2014-090503-%1.png").arg(i);
            ::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData());
        }
        ::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600);
        filled = true;
    }
    NavigationStack& window = *a.delegate->window();
    window.show();
    int rows = 0;
    for (auto _ : state) {
        auto* list = new FilePickerTableViewController();
        window.push(list);
        QCoreApplication::processEvents();
        rows = list->rowCount();
        state.PauseTiming();
        window.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    if (rows != 5000) state.SkipWithError("the list does not show the 5000 pictures");
}

BENCHMARK_CAPTURE(BM_CanvasRedrawPD290, tablet, Idiom::Tablet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CanvasRedrawPD290, phone, Idiom::Phone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SliderMovePD290, tablet, Idiom::Tablet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SliderMovePD290, phone, Idiom::Phone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintStoredPicturePD290)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSavedList5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    int status = 0;
    {
        QApplication application(argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // Qt's audio engine may still run a thread; the process ends without its teardown.
    std::fflush(stdout);
    _exit(status);
}

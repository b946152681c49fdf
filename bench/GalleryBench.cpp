// The desktop gallery on a folder of 5000 pictures: what reading the folder costs the main
// thread (the window's stall after each saved picture), and how long the thumbnails on
// view take off the main thread (the others are made when first shown). Part of app_bench (its main).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

#include "screens/desktop/GalleryView.h"

namespace {

using corvilux::GalleryView;

constexpr int kPictures = 5000;

// 5000 received pictures (links to one, as the saved list's benchmark makes them).
const QString& pictureFolder() {
    static QTemporaryDir dir;
    static bool filled = false;
    if (!filled) {
        const QString first = dir.path() + QStringLiteral("/SSTV-18Dec2026-090503.png");
        QImage picture(320, 256, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 255 / 320, y, 128));
        picture.save(first, "PNG");
        for (int i = 2; i <= kPictures; ++i) {
            const QString name = dir.path() + QStringLiteral("/SSTV-18Dec2026-090503-%1.png").arg(i);
            ::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData());
        }
        filled = true;
    }
    static const QString path = dir.path();
    return path;
}

// The folder read again, the list laid out and drawn, the thumbnails on view made: what a
// saved picture costs the window.
void BM_GalleryRefresh5000(benchmark::State& state) {
    const QString folder = pictureFolder();
    GalleryView gallery([folder] { return folder; });
    gallery.resize(180, 900);
    gallery.show();
    while (gallery.thumbnailsPending() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto _ : state) {
        gallery.refresh();
        QCoreApplication::processEvents(); // the list laid out and drawn again
        benchmark::DoNotOptimize(gallery.model()->rowCount());
    }
    if (gallery.model()->rowCount() != kPictures) state.SkipWithError("the gallery does not list the 5000 pictures");
}

// A gallery opened on the folder: the main thread's share, until it lists every picture
// (the thumbnails still to come).
void BM_GalleryOpen5000(benchmark::State& state) {
    const QString folder = pictureFolder();
    int listed = 0;
    for (auto _ : state) {
        auto gallery = std::make_unique<GalleryView>([folder] { return folder; });
        listed = gallery->model()->rowCount();
        state.PauseTiming();
        gallery.reset();
        state.ResumeTiming();
    }
    if (listed != kPictures) state.SkipWithError("the gallery does not list the 5000 pictures");
}

// A gallery opened on the folder until the newest thumbnails, those on view, are shown:
// the pool thread's work and the main thread taking it.
void BM_GalleryFirstThumbnails5000(benchmark::State& state) {
    const QString folder = pictureFolder();
    for (auto _ : state) {
        GalleryView gallery([folder] { return folder; });
        while (gallery.thumbnailsPending() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        benchmark::DoNotOptimize(gallery.hasThumbnail(0));
    }
}

BENCHMARK(BM_GalleryRefresh5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryOpen5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryFirstThumbnails5000)->Unit(benchmark::kMillisecond);

} // namespace

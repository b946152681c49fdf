// The tuning aid: a spectrum and a waterfall of the input from 300 to 3000 Hz, with the
// marks of the sync, black and white and VIS tones. It reads a copy of the input that the
// capture fills without ever waiting, about 20 times a second.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace corvilux {

// The newest input samples: the capture writes, the display reads; one producer, one
// consumer, no lock, no allocation.
class SampleRing {
public:
    static constexpr uint32_t kSize = 16384; // a power of two, several chunks and one transform

    // Producer.
    void push(const int16_t* samples, int32_t count);
    // Consumer: the newest count samples (count <= kSize / 2), oldest first, scaled to
    // [-1, 1); false until that many have been written.
    bool latest(float* out, uint32_t count) const;
    uint64_t written() const { return written_.load(std::memory_order_acquire); }

private:
    std::array<int16_t, kSize> samples_{};
    std::atomic<uint64_t> written_{0};
};

class SpectrumView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFftSize = 4096; // 10.8 Hz per bin
    static constexpr double kLowHz = 300.0;
    static constexpr double kHighHz = 3000.0;
    static constexpr int kWaterfallRows = 120;
    static constexpr int kFrameMs = 50;
    // Sync, the VIS bits, black, the VIS leader and white.
    static constexpr std::array<int, 6> kMarksHz{1100, 1200, 1300, 1500, 1900, 2300};

    explicit SpectrumView(QWidget* parent = nullptr);

    SampleRing& ring() { return ring_; }
    // One frame: the newest kFftSize samples transformed, a waterfall row added. The
    // timer calls it; nothing happens when no new samples came.
    void refresh();
    // The strongest frequency of the last frame within 300 to 3000 Hz, interpolated
    // between bins; 0 before the first frame.
    double peakFrequency() const { return peakHz_; }
    const QImage& waterfall() const { return waterfall_; }
    // The last frame's samples reached full scale: the input is overdriven.
    bool clipping() const { return clipping_; }
    static constexpr float kClipLevel = 32000.0f / 32768.0f;

    // The colour of a level from 0 (quiet) to 1 (strong): dark blue through green to
    // yellow, brightness rising evenly.
    static QRgb colour(float level);

    QSize sizeHint() const override { return {640, 150}; }
    QSize minimumSizeHint() const override { return {200, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double xOf(double hz, double width) const;

    SampleRing ring_;
    QTimer timer_;
    uint64_t lastWritten_ = 0;
    int firstBin_ = 0;
    int lastBin_ = 0;
    std::vector<float> hann_, re_, im_, levels_; // levels_: dBFS of the bins shown
    QImage waterfall_;
    double peakHz_ = 0.0;
    bool clipping_ = false;
};

} // namespace corvilux

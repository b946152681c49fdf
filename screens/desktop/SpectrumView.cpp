// The spectrum and waterfall: a Hann-windowed transform of the newest samples, drawn as a
// line above a scrolling waterfall.
#include "screens/desktop/SpectrumView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/SampleRate.h"

namespace corvilux {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kFloorDb = -100.0f; // the waterfall's black
constexpr float kTopDb = -20.0f;    // its brightest

// In-place radix-2 transform of n (a power of two) complex values.
void transform(float* re, float* im, int n) {
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * kPi / len;
        const float wr = float(std::cos(angle)), wi = float(std::sin(angle));
        for (int start = 0; start < n; start += len) {
            float cr = 1.0f, ci = 0.0f;
            for (int k = 0; k < len / 2; ++k) {
                const int a = start + k, b = a + len / 2;
                const float tr = re[b] * cr - im[b] * ci;
                const float ti = re[b] * ci + im[b] * cr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
                const float nr = cr * wr - ci * wi;
                ci = cr * wi + ci * wr;
                cr = nr;
            }
        }
    }
}

} // namespace

// ---- The ring ----

void SampleRing::push(const int16_t* samples, int32_t count) {
    uint64_t w = written_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) samples_[(w + uint64_t(i)) & (kSize - 1)] = samples[i];
    written_.store(w + uint64_t(count), std::memory_order_release);
}

bool SampleRing::latest(float* out, uint32_t count) const {
    const uint64_t w = written_.load(std::memory_order_acquire);
    if (w < count || count > kSize / 2) return false;
    const uint64_t from = w - count;
    for (uint32_t i = 0; i < count; ++i) out[i] = float(samples_[(from + i) & (kSize - 1)]) / 32768.0f;
    return true;
}

// ---- The view ----

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent) {
    const double binHz = double(kSampleRateHz) / kFftSize;
    firstBin_ = int(std::ceil(kLowHz / binHz));
    lastBin_ = int(std::floor(kHighHz / binHz));
    hann_.resize(kFftSize);
    for (int i = 0; i < kFftSize; ++i) hann_[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * kPi * i / kFftSize));
    re_.resize(kFftSize);
    im_.resize(kFftSize);
    levels_.assign(size_t(lastBin_ - firstBin_ + 1), kFloorDb);
    waterfall_ = QImage(lastBin_ - firstBin_ + 1, kWaterfallRows, QImage::Format_RGB32);
    waterfall_.fill(colour(0.0f));
    setToolTip(QStringLiteral("The input from 300 to 3000 Hz: tune so the picture's tones sit between the marks "
                              "at 1500 (black) and 2300 Hz (white), the sync at 1200 Hz; CLIP: the input is "
                              "too loud"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, &SpectrumView::refresh);
    timer_.start();
}

QRgb SpectrumView::colour(float level) {
    // Control points of a perceptually even blue-green-yellow map.
    static constexpr std::array<std::array<int, 3>, 9> kStops{{{68, 1, 84},
                                                               {71, 44, 122},
                                                               {59, 81, 139},
                                                               {44, 113, 142},
                                                               {33, 144, 141},
                                                               {39, 173, 129},
                                                               {92, 200, 99},
                                                               {170, 220, 50},
                                                               {253, 231, 37}}};
    const float t = std::clamp(std::isnan(level) ? 0.0f : level, 0.0f, 1.0f) * float(kStops.size() - 1);
    const int i = std::min(int(t), int(kStops.size()) - 2);
    const float f = t - float(i);
    auto mix = [&](int c) { return int(std::lround(kStops[size_t(i)][size_t(c)] * (1.0f - f) + kStops[size_t(i + 1)][size_t(c)] * f)); };
    return qRgb(mix(0), mix(1), mix(2));
}

void SpectrumView::refresh() {
    const uint64_t written = ring_.written();
    if (written == lastWritten_ || !ring_.latest(re_.data(), kFftSize)) return;
    lastWritten_ = written;
    clipping_ = false;
    for (int i = 0; i < kFftSize; ++i) {
        if (std::fabs(re_[size_t(i)]) >= kClipLevel) clipping_ = true;
        re_[size_t(i)] *= hann_[size_t(i)];
        im_[size_t(i)] = 0.0f;
    }
    transform(re_.data(), im_.data(), kFftSize);
    // A full-scale sine gives kFftSize / 4 through the Hann window: 0 dBFS.
    const float scale = 4.0f / kFftSize;
    int peak = firstBin_;
    for (int k = firstBin_; k <= lastBin_; ++k) {
        const float magnitude = std::hypot(re_[size_t(k)], im_[size_t(k)]) * scale;
        const float db = 20.0f * std::log10(std::max(magnitude, 1e-7f));
        levels_[size_t(k - firstBin_)] = db;
        if (db > levels_[size_t(peak - firstBin_)]) peak = k;
    }
    // Between bins: the top of the parabola through the peak and its neighbours.
    double delta = 0.0;
    if (peak > firstBin_ && peak < lastBin_) {
        const double a = levels_[size_t(peak - 1 - firstBin_)], b = levels_[size_t(peak - firstBin_)],
                     c = levels_[size_t(peak + 1 - firstBin_)];
        const double bend = a - 2.0 * b + c;
        if (bend < 0.0) delta = std::clamp(0.5 * (a - c) / bend, -0.5, 0.5);
    }
    peakHz_ = (peak + delta) * double(kSampleRateHz) / kFftSize;

    // The waterfall moves down one row; the newest is on top.
    const int rowBytes = int(waterfall_.bytesPerLine());
    std::memmove(waterfall_.bits() + rowBytes, waterfall_.bits(), size_t(rowBytes) * (kWaterfallRows - 1));
    auto* top = reinterpret_cast<QRgb*>(waterfall_.scanLine(0));
    for (size_t i = 0; i < levels_.size(); ++i) top[i] = colour((levels_[i] - kFloorDb) / (kTopDb - kFloorDb));
    update();
}

double SpectrumView::xOf(double hz, double width) const { return (hz - kLowHz) / (kHighHz - kLowHz) * width; }

void SpectrumView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int lineHeight = height() * 2 / 5;
    p.fillRect(rect(), QColor(20, 20, 28));
    p.drawImage(QRect(0, lineHeight, w, height() - lineHeight), waterfall_);

    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    for (int hz : kMarksHz) {
        const int x = int(std::lround(xOf(hz, w)));
        p.setPen(QColor(255, 255, 255, 90));
        p.drawLine(x, 0, x, height());
        p.setPen(QColor(230, 230, 230));
        p.drawText(x + 2, 11, QString::number(hz));
    }

    QPainterPath line;
    const double binHz = double(kSampleRateHz) / kFftSize;
    for (size_t i = 0; i < levels_.size(); ++i) {
        const double level = std::clamp((levels_[i] - kFloorDb) / (kTopDb - kFloorDb), 0.0f, 1.0f);
        const QPointF point(xOf((firstBin_ + int(i)) * binHz, w), lineHeight - level * (lineHeight - 14));
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    p.setRenderHint(QPainter::Antialiasing);
    // A whole pixel wide: a fractional width goes through the general stroker, which
    // costs the frame three times as much.
    p.setPen(QPen(QColor(253, 231, 37), 1.0));
    p.drawPath(line);
    if (clipping_) {
        const QRect mark(w - 44, 2, 40, 14);
        p.fillRect(mark, QColor(200, 30, 30));
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, QStringLiteral("CLIP"));
    }
}

} // namespace corvilux

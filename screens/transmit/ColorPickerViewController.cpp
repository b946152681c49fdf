// The colour table, the swatch grid and its touch.
#include "screens/transmit/ColorPickerViewController.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/setup/ScreenResources.h"

namespace corvilux {

ColorTable makeColorTable() {
    ColorTable table;
    for (int b = 0; b < 6; ++b) {
        for (int r = 0; r < 9; ++r) {
            for (int g = 0; g < 10; ++g) {
                const int n = 90 * b + 10 * r + g;
                table.red[n] = 255 * r / 8;
                table.green[n] = 255 * g / 9;
                table.blue[n] = 51 * b;
            }
        }
    }
    // The first swatch is a mid grey, not black.
    table.red[0] = table.green[0] = table.blue[0] = 76.5;
    return table;
}

QList<double> loadColorList() {
    initScreenResources();
    QFile file(QString::fromLatin1(kColorListResource));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    QList<double> list;
    for (const QJsonValue& v : doc.array()) list.append(v.toDouble());
    return list;
}

// ---- ColorPickerView ----

ColorPickerView::ColorPickerView(QWidget* parent) : QWidget(parent) {
    colorArray = loadColorList();
    sstvLog("NSArray count %d", static_cast<int>(colorArray.size()));
    for (int i = 0; i < 2 && i < colorArray.size(); ++i) sstvLog("NSArray object %d", static_cast<int>(colorArray[i]));
    const ColorTable table = makeColorTable();
    redArray = table.red;
    greenArray = table.green;
    blueArray = table.blue;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

int ColorPickerView::swatchCount() const {
    // A longer list would reach past the table.
    return std::min(static_cast<int>(colorArray.size() / 3), kColorTableSize);
}

double ColorPickerView::rowHeight() const { return static_cast<double>(height()) / gridRows(); }

QRectF ColorPickerView::swatchRect(int index) const {
    // From the swatch's column and row, so rounding never carries a swatch into the
    // next row.
    const double w = static_cast<double>(width()) / kColorGridColumns;
    const double h = fillheight > 0 ? fillheight : rowHeight();
    return QRectF((index % kColorGridColumns) * w, (index / kColorGridColumns) * h, w, h);
}

std::optional<int> ColorPickerView::swatchAt(QPointF point) const {
    const double w = width();
    // Before the first drawing the row height is not known yet: the grid's is used.
    const double h = fillheight > 0 ? fillheight : rowHeight();
    if (w <= 0 || h <= 0 || point.x() < 0 || point.y() < 0 || point.x() >= w) return std::nullopt;
    const int column = static_cast<int>(point.x() * kColorGridColumns / w);
    const int row = static_cast<int>(point.y() / h);
    if (column >= kColorGridColumns) return std::nullopt;
    const long index = column + static_cast<long>(kColorGridColumns) * row;
    if (index >= swatchCount()) return std::nullopt;
    return static_cast<int>(index);
}

void ColorPickerView::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    sstvLog("ColorPickerView drawRect %g %g", w, h);
    const int n = swatchCount();
    fillheight = h / gridRows();
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    for (int i = 0; i < n; ++i) {
        const QColor colour = QColor::fromRgbF(float(redArray[i] / 255), float(greenArray[i] / 255),
                                               float(blueArray[i] / 255), 1.0f);
        painter.fillRect(swatchRect(i), colour);
    }
}

void ColorPickerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    touchesBegan(event->position());
}

std::optional<int> ColorPickerView::touchesBegan(QPointF point) {
    sstvLog("touchesBegan %g %g", point.x(), point.y());
    const std::optional<int> index = swatchAt(point);
    if (!index) {
        sstvLog("touchesBegan: no colour at %g %g", point.x(), point.y());
        return std::nullopt;
    }
    const int i = *index;
    sstvLog("touchesBegan %d %d %d %g %g %g", i % kColorGridColumns, i / kColorGridColumns, i, redArray[i],
            greenArray[i], blueArray[i]);
    if (theViewController) {
        UserDefaults& d = theViewController->defaults();
        const std::pair<const char*, double> components[] = {
            {"TextColorRed", redArray[i] / 255}, {"TextColorGreen", greenArray[i] / 255}, {"TextColorBlue", blueArray[i] / 255}};
        for (const auto& [key, value] : components) {
            d.setDouble(QLatin1String(key), value);
            sstvLog("%s %g ", key, value);
        }
        d.synchronize();
    }
    QWidget* owner = ourUIViewController;
    if (NavigationStack* nav = NavigationStack::of(owner); nav && nav->topScreen() == owner) nav->pop();
    return i;
}

// ---- ColorPickerViewController ----

ColorPickerViewController::ColorPickerViewController(QWidget* parent) : QWidget(parent) {
    sstvLog("ColorPickerViewController viewDidLoad");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ColorPickerView(this);
    view_->setViewController(this);
    layout->addWidget(view_);
    sstvLog("theView %p", static_cast<void*>(view_));
}

} // namespace corvilux

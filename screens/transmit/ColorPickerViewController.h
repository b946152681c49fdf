// The colour picker: a grid of 540 swatches; one touch stores the overlay text colour
// and returns to the text settings screen.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>

namespace corvilux {

inline constexpr int kColorTableSize = 540; // 9 red x 10 green x 6 blue levels
inline constexpr int kColorGridColumns = 20;

// The colour table, components on a 0 to 255 scale: entry 90 b + 10 r + g has red
// 255 r / 8 and green 255 g / 9 (integer division) and blue 51 b; entry 0 is a grey.
struct ColorTable {
    std::array<double, kColorTableSize> red{};
    std::array<double, kColorTableSize> green{};
    std::array<double, kColorTableSize> blue{};
};
ColorTable makeColorTable();

// The "colors" resource: its numbers, or an empty list when it is missing or unreadable.
QList<double> loadColorList();

class ColorPickerView : public QWidget {
    Q_OBJECT
public:
    explicit ColorPickerView(QWidget* parent = nullptr); // initWithFrame:

    QList<double> colorArray; // only its length counts: one swatch per three entries
    std::array<double, kColorTableSize> redArray{};
    std::array<double, kColorTableSize> greenArray{};
    std::array<double, kColorTableSize> blueArray{};
    double fillheight = 0; // points, one row of swatches

    void setViewController(QWidget* controller) { ourUIViewController = controller; }

    // N: the swatches shown, a third of the list, never more than the table holds.
    int swatchCount() const;
    int gridRows() const { return swatchCount() / kColorGridColumns + 1; }
    // The swatch under a point of the view, or nothing (outside the grid or past N).
    std::optional<int> swatchAt(QPointF point) const;
    QRectF swatchRect(int index) const;

    // One touch: stores the swatch's colour and pops the picker; a touch on no swatch is
    // ignored and the picker stays. Returns the swatch stored.
    std::optional<int> touchesBegan(QPointF point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    double rowHeight() const;

    QPointer<QWidget> ourUIViewController;
};

class ColorPickerViewController : public QWidget {
    Q_OBJECT
public:
    explicit ColorPickerViewController(QWidget* parent = nullptr); // loadView, viewDidLoad

    ColorPickerView* theView() const { return view_; }
    bool shouldAutorotateToInterfaceOrientation(int) const { return true; }

private:
    ColorPickerView* view_;
};

} // namespace corvilux

// The list screen: a two-column table, text and accessory.
#include "screens/TableScreen.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvilux {
namespace {

// A table of two columns is filled from what a subclass answers: reloadData() asks for the row
// count and then for one cell per row, putting the text in column 0 and the accessory in column 1.
// The kind of accessory is also stored as item data, so that it can be read back later. Clicks on
// a cell lead to didSelectRow(), clicks on a detail button to accessoryButtonTapped(), and the two
// tap methods call the same hooks from code. Because the hooks are virtual and the constructor
// doesn't load anything, the table stays empty until reloadData() is called.
constexpr int kAccessoryColumnWidth = 72; // points: room for a switch
constexpr int kAccessoryRole = Qt::UserRole + 1;

// Draws on a 40 x 40 canvas that the table shows at 20 x 20, so the pen of 4 comes out about 2
// wide.
QIcon drawnIcon(TableScreen::Accessory kind, const QColor& colour) {
    QPixmap pm(QSize(40, 40));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    switch (kind) {
    case TableScreen::Accessory::Checkmark:
        path.moveTo(8, 21);
        path.lineTo(16, 30);
        path.lineTo(32, 10);
        break;
    case TableScreen::Accessory::DisclosureIndicator:
        path.moveTo(15, 8);
        path.lineTo(27, 20);
        path.lineTo(15, 32);
        break;
    case TableScreen::Accessory::DetailButton:
        p.drawEllipse(QRectF(4, 4, 32, 32));
        path.moveTo(20, 18);
        path.lineTo(20, 29);
        // The round pen cap turns this single point into a round dot, 4 wide on the canvas. Dot
        // and circle are painted at once; only the stem goes through the path.
        p.drawPoint(QPointF(20, 12));
        break;
    case TableScreen::Accessory::None:
        break;
    }
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return QIcon(pm);
}

} // namespace

TableScreen::TableScreen(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new QTableWidget(this);
    table_->setColumnCount(2);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    // The text column takes the width that the fixed accessory column leaves.
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table_->setColumnWidth(1, kAccessoryColumnWidth);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->setShowGrid(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setIconSize(QSize(20, 20));
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(table_);
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { didSelectRow(row); });
}

void TableScreen::reloadData() {
    table_->clearContents();
    // A negative count from a subclass is taken as an empty list.
    const int rows = std::max(0, numberOfRows());
    table_->setRowCount(rows);
    const QColor markColour = palette().color(QPalette::Highlight);
    for (int r = 0; r < rows; ++r) {
        // The table takes ownership of accessoryView, so a subclass has to supply a new widget on
        // each reload, not one it handed over before.
        Cell cell = cellForRow(r);
        auto* text = new QTableWidgetItem(cell.text);
        text->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (!cell.image.isNull()) text->setIcon(cell.image);
        if (cell.fontSet) text->setFont(cell.font);
        table_->setItem(r, 0, text);

        auto* mark = new QTableWidgetItem();
        mark->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Stored even when a widget covers the cell, so rowAccessory() reports the kind the
        // subclass gave.
        mark->setData(kAccessoryRole, static_cast<int>(cell.accessory));
        mark->setTextAlignment(Qt::AlignCenter);
        table_->setItem(r, 1, mark);
        // A supplied widget wins over the accessory kind. The detail mark has to be a real button
        // to receive its own clicks; the other marks are plain icons, and a click on them selects
        // the row.
        if (cell.accessoryView) {
            table_->setCellWidget(r, 1, cell.accessoryView);
        } else if (cell.accessory == Accessory::DetailButton) {
            auto* button = new QToolButton();
            button->setAutoRaise(true);
            button->setIcon(drawnIcon(Accessory::DetailButton, markColour));
            button->setIconSize(QSize(22, 22));
            // The row number is captured by value and stays right because reloading builds the
            // buttons anew.
            connect(button, &QToolButton::clicked, this, [this, r] { accessoryButtonTapped(r); });
            table_->setCellWidget(r, 1, button);
        } else if (cell.accessory != Accessory::None) {
            mark->setIcon(drawnIcon(cell.accessory, cell.accessory == Accessory::Checkmark ? markColour : Qt::gray));
        }
    }
}

void TableScreen::scrollToRow(int row) {
    // Rows outside the list are ignored, so item() below is asked only for rows that exist.
    if (row < 0 || row >= table_->rowCount()) return;
    table_->scrollToItem(table_->item(row, 0), QAbstractItemView::PositionAtTop);
}

int TableScreen::rowCount() const { return table_->rowCount(); }

// A row outside the list has no item and gives an empty string.
QString TableScreen::rowText(int row) const {
    const QTableWidgetItem* item = table_->item(row, 0);
    return item ? item->text() : QString();
}

TableScreen::Accessory TableScreen::rowAccessory(int row) const {
    const QTableWidgetItem* item = table_->item(row, 1);
    return item ? static_cast<Accessory>(item->data(kAccessoryRole).toInt()) : Accessory::None;
}

// Returns the supplied widget or the detail button; rows with a drawn mark or none give nullptr.
QWidget* TableScreen::rowAccessoryView(int row) const { return table_->cellWidget(row, 1); }

// Takes the row at the upper edge of the view, even if partly scrolled out: scrolled down by 50
// with rows 44 high, that is row 1. An empty list gives -1.
int TableScreen::topRow() const { return table_->rowAt(0); }

void TableScreen::tapRow(int row) {
    if (row < 0 || row >= table_->rowCount()) return;
    table_->selectRow(row);
    // Selecting a row from code doesn't emit cellClicked, so the hook is called directly.
    didSelectRow(row);
}

// Leaves the selection alone and calls the hook whatever accessory the row has.
void TableScreen::tapAccessoryButton(int row) {
    if (row < 0 || row >= table_->rowCount()) return;
    accessoryButtonTapped(row);
}

} // namespace corvilux

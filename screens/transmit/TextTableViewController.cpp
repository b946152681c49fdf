// The text overlay settings screen, its text view and its size chooser.
#include "screens/transmit/TextTableViewController.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/transmit/ColorPickerViewController.h"
#include "screens/transmit/PreviewImageController.h"

namespace corvilux {
namespace {

constexpr int kTextRowHeight = 150;   // points
constexpr int kTextViewHeight = 100;
constexpr int kSegmentedHeight = 27;
constexpr int kColorViewHeight = 26;
constexpr int kChevronWidth = 24;
constexpr int kCellMargin = 8;

int textViewWidth(bool pad) { return pad ? 520 : 220; }
int segmentedWidth(bool pad) { return pad ? 420 : 220; }

bool isPadLayout() { return theViewController && theViewController->isPad(); }

QPixmap chevron(const QColor& colour) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(7.5, 4);
    path.lineTo(13.5, 10);
    path.lineTo(7.5, 16);
    p.drawPath(path);
    return pm;
}

QLabel* chevronLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(chevron(Qt::gray));
    label->setFixedWidth(kChevronWidth);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// ---- TextView ----

TextView::TextView(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TextView::endEditing() { clearFocus(); }

bool TextView::allowEdit(int location, int length, const QString& replacement) {
    return !shouldChangeTextInRange || shouldChangeTextInRange(location, length, replacement);
}

bool TextView::allowReplacingSelection(const QString& replacement) {
    const QTextCursor c = textCursor();
    return allowEdit(c.selectionStart(), c.selectionEnd() - c.selectionStart(), replacement);
}

void TextView::keyPressEvent(QKeyEvent* event) {
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool command = (mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier);
    QTextCursor c = textCursor();

    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!allowReplacingSelection(QStringLiteral("\n"))) return;
        // Always a plain line break, whatever the modifiers.
        insertPlainText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !command) {
        if (!c.hasSelection()) {
            const int at = c.position();
            c.movePosition(key == Qt::Key_Backspace ? QTextCursor::PreviousCharacter : QTextCursor::NextCharacter,
                           QTextCursor::KeepAnchor);
            if (c.position() == at) return; // nothing to delete
        }
        if (!allowEdit(c.selectionStart(), c.selectionEnd() - c.selectionStart(), QString())) return;
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        if (c.hasSelection() && !allowReplacingSelection(QString())) return;
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && !command &&
                           std::none_of(typed.begin(), typed.end(), [](QChar ch) { return ch.category() == QChar::Other_Control; });
    if (printable && !allowReplacingSelection(typed)) return;
    QPlainTextEdit::keyPressEvent(event);
}

void TextView::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    if (!allowReplacingSelection(source->text())) return;
    QPlainTextEdit::insertFromMimeData(source);
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() && !allowReplacingSelection(event->commitString())) {
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

// ---- SegmentedControl ----

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_->setExclusive(true);
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setText(titles[i]);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        group_->addButton(b, i);
        layout->addWidget(b);
        buttons_.append(b);
    }
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit valueChanged(); });
}

int SegmentedControl::selectedSegmentIndex() const { return group_->checkedId(); }

void SegmentedControl::setSelectedSegmentIndex(int index) {
    if (index >= 0 && index < buttons_.size()) {
        buttons_[index]->setChecked(true);
        return;
    }
    group_->setExclusive(false);
    for (QToolButton* b : buttons_) b->setChecked(false);
    group_->setExclusive(true);
}

// ---- TextTableViewController ----

TextTableViewController::TextTableViewController(QWidget* parent) : TableScreen(parent) {
    sstvLog("TextTableViewController viewDidLoad");
    const bool pad = isPadLayout();

    textView = new TextView(this);
    textView->setFixedSize(textViewWidth(pad), kTextViewHeight);
    textView->shouldChangeTextInRange = [this](int location, int length, const QString& replacement) {
        return textViewShouldChangeTextInRange(location, length, replacement);
    };
    textView->hide();

    segmentedControl = new SegmentedControl(
        {QStringLiteral("Large"), QStringLiteral("Medium"), QStringLiteral("Small"), QStringLiteral("Tiny")}, this);
    segmentedControl->setFixedSize(segmentedWidth(pad), kSegmentedHeight);
    connect(segmentedControl, &SegmentedControl::valueChanged, this, [this] { controlChanged(segmentedControl); });
    segmentedControl->hide();

    colorView = new QWidget(this);
    colorView->setFixedSize(segmentedWidth(pad), kColorViewHeight);
    colorView->setAutoFillBackground(true);
    // Inside the table it would take the table's background role otherwise.
    colorView->setBackgroundRole(QPalette::Window);
    colorView->hide();

    tableView()->setColumnWidth(1, std::max(textViewWidth(pad), segmentedWidth(pad) + kChevronWidth) + kCellMargin);
    reload();
}

void TextTableViewController::reload() {
    // The table deletes the widgets of its old cells: the controls wait here meanwhile.
    for (QWidget* control : {static_cast<QWidget*>(textView), static_cast<QWidget*>(segmentedControl),
                             static_cast<QWidget*>(colorView)}) {
        if (!control) continue;
        control->hide();
        control->setParent(this);
    }
    reloadData();
    QTableWidget* table = tableView();
    for (int r = 0; r < rowCount(); ++r) table->setRowHeight(r, heightForRow(r));
    // The last row has only a mark: its title may use the whole width.
    if (rowCount() > 3) {
        table->setSpan(3, 0, 1, 2);
        auto* overlay = new QWidget();
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(overlay);
        layout->setContentsMargins(0, 0, kCellMargin, 0);
        layout->addStretch(1);
        layout->addWidget(chevronLabel(overlay));
        table->setCellWidget(3, 0, overlay);
    }
}

int TextTableViewController::heightForRow(int row) const { return row == 0 ? kTextRowHeight : 44; }

void TextTableViewController::readStoredValues() {
    if (!theViewController) return;
    const UserDefaults& d = theViewController->defaults();
    redText = d.floatForKey(QStringLiteral("TextColorRed"));
    greenText = d.floatForKey(QStringLiteral("TextColorGreen"));
    blueText = d.floatForKey(QStringLiteral("TextColorBlue"));
    sizeText = d.integerForKey(QStringLiteral("TextSize"));
    theText = d.stringForKey(QStringLiteral("TextText"));
}

QWidget* TextTableViewController::holder(QWidget* control, bool disclosure) {
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, disclosure ? 0 : kCellMargin, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    control->setParent(box);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    control->show();
    if (disclosure) layout->addWidget(chevronLabel(box), 0, Qt::AlignVCenter);
    return box;
}

TableScreen::Cell TextTableViewController::cellForRow(int row) {
    readStoredValues();
    auto component = [](float c) { return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f); };
    QPalette p = colorView->palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(component(redText), component(greenText), component(blueText), 1.0f));
    colorView->setPalette(p);
    segmentedControl->setSelectedSegmentIndex(sizeText);
    if (textView->toPlainText() != theText) textView->setPlainText(theText);

    Cell cell;
    switch (row) {
    case 0:
        cell.text = QStringLiteral("Text");
        cell.accessoryView = holder(textView, false);
        break;
    case 1:
        cell.text = QStringLiteral("Color");
        cell.accessory = Accessory::DisclosureIndicator;
        cell.accessoryView = holder(colorView, true);
        break;
    case 2:
        cell.text = QStringLiteral("Size");
        cell.accessoryView = holder(segmentedControl, false);
        break;
    case 3:
        cell.text = QStringLiteral("View Image to be Transmitted");
        cell.accessory = Accessory::DisclosureIndicator;
        break;
    default: break;
    }
    return cell;
}

void TextTableViewController::didSelectRow(int row) {
    tableView()->clearSelection();
    NavigationStack* nav = NavigationStack::of(this);
    if (!nav) return;
    if (row == 1) nav->push(new ColorPickerViewController(), QStringLiteral("Select Color"));
    if (row == 3) nav->push(new PreviewImageController(), QStringLiteral("Preview Image"));
}

void TextTableViewController::controlChanged(QObject*) {
    sizeText = segmentedControl->selectedSegmentIndex();
    if (!theViewController) return;
    UserDefaults& d = theViewController->defaults();
    d.setInteger(QStringLiteral("TextSize"), sizeText);
    d.synchronize();
}

bool TextTableViewController::textViewShouldChangeTextInRange(int location, int length, const QString& replacementText) {
    sstvLog("shouldChangeTextInRange %d %d", location, length);
    const QString lineBreak = QStringLiteral("\n");
    if (lastTextViewEntry && replacementText == lineBreak && *lastTextViewEntry == lineBreak) {
        // Return pressed twice: the keyboard goes away and the second break is not typed.
        textView->endEditing();
        return false;
    }
    lastTextViewEntry = replacementText;
    return true;
}

void TextTableViewController::viewDidAppear() { reload(); }

void TextTableViewController::viewWillDisappear() {
    theText = textView->toPlainText();
    if (!theViewController) return;
    UserDefaults& d = theViewController->defaults();
    d.setString(QStringLiteral("TextText"), theText);
    d.synchronize();
}

void TextTableViewController::showEvent(QShowEvent* event) {
    TableScreen::showEvent(event);
    if (!event->spontaneous()) viewDidAppear();
}

void TextTableViewController::hideEvent(QHideEvent* event) {
    TableScreen::hideEvent(event);
    if (!event->spontaneous()) viewWillDisappear();
}

} // namespace corvilux

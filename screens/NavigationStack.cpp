// The navigation stack, its bar and popovers.
#include "screens/NavigationStack.h"

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvilux {
namespace {

// Screens are stacked under a bar that shows the title and items of the topmost one. Each screen
// carries these in a hidden child object, which the static setters write and the bar's refresh()
// reads, so they can be set before a push. Pushing and popping both end in showTop(), which drops
// deleted screens, switches the visible widget, refreshes the bar and emits topScreenChanged. Item
// widgets travel by reparenting: into the bar while their screen is on top, back into the screen
// when it is covered or popped. The popover is independent of the stack and places itself by an
// anchor widget.
constexpr int kBarMargin = 6;  // points between the bar's edge and its outermost items
constexpr int kItemSpacing = 4;

// A screen's title and bar items, kept as a hidden child object of the screen.
class NavigationItem final : public QObject {
public:
    explicit NavigationItem(QWidget* screen) : QObject(screen) { setObjectName(kName); }
    static constexpr const char* kName = "corviluxNavigationItem";

    QString title;
    // Guarded pointers, as an item widget may be deleted elsewhere while it is listed here.
    QList<QPointer<QWidget>> left;
    QList<QPointer<QWidget>> right;
};

// Looks through the direct children by object name. The class has no Q_OBJECT, so qobject_cast
// can't identify it; the static_cast relies on no other child of a screen using this name.
NavigationItem* findItem(const QWidget* screen) {
    if (!screen) return nullptr;
    for (QObject* child : screen->children()) {
        if (child->objectName() == QLatin1String(NavigationItem::kName)) return static_cast<NavigationItem*>(child);
    }
    return nullptr;
}

// Creates the item on first use. The screen must not be null: findItem() accepts that, but the new
// item would then have no owner. Reading functions use findItem() instead and so create nothing.
NavigationItem* itemFor(QWidget* screen) {
    NavigationItem* item = findItem(screen);
    return item ? item : new NavigationItem(screen);
}

QList<QWidget*> alive(const QList<QPointer<QWidget>>& list) {
    QList<QWidget*> out;
    for (const auto& w : list)
        if (w) out.append(w);
    return out;
}

// Item widgets wait hidden inside their screen while another screen is on top, so they
// are deleted with it.
void parkItems(const QList<QPointer<QWidget>>& items, QWidget* screen) {
    for (const auto& w : items) {
        if (!w) continue;
        w->hide();
        // An item shown in the bar is a child of the bar; moving it back ties its lifetime to the
        // screen again.
        if (screen && w->parentWidget() != screen) w->setParent(screen);
    }
}

// Does nothing for a screen that is covered or not pushed yet; its stored contents are read when
// it comes to the top.
void refreshStackOf(QWidget* screen) {
    if (NavigationStack* stack = NavigationStack::of(screen)) {
        if (stack->topScreen() == screen) stack->bar()->refresh();
    }
}

} // namespace

// ---- NavigationStack ----

NavigationStack::NavigationStack(QWidget* root, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar_ = new NavigationBar(this);
    screens_ = new QStackedWidget(this);
    layout->addWidget(bar_);
    layout->addWidget(screens_, 1);
    // Comes last because push() uses screens_ and, through showTop(), bar_.
    if (root) push(root);
}

void NavigationStack::push(QWidget* screen, const QString& title) {
    if (!screen) return;
    // Stored before showTop(), whose refresh of the bar reads it.
    if (!title.isEmpty()) itemFor(screen)->title = title;
    screens_->addWidget(screen);
    stack_.append(screen);
    showTop();
}

void NavigationStack::pop() {
    if (stack_.size() <= 1) return;
    // The entry leaves the list first, so showTop() finds the screen below. The old screen must
    // still exist during that call, since the bar hands its items back to it and they are then
    // deleted along with it. The guarded pointer covers a topScreenChanged handler that deletes
    // the screen itself.
    QPointer<QWidget> top = stack_.takeLast();
    showTop();
    if (top) {
        screens_->removeWidget(top);
        top->hide();
        // Deferred, because the pop may have been started by a click inside this very screen.
        top->deleteLater();
    }
}

// Goes down one screen at a time, so from four live screens topScreenChanged is emitted three
// times.
void NavigationStack::popToRoot() {
    while (stack_.size() > 1) pop();
}

// Skips null entries: a screen deleted by its owner stays in the list as a null pointer until the
// next showTop().
QWidget* NavigationStack::topScreen() const {
    for (auto it = stack_.crbegin(); it != stack_.crend(); ++it)
        if (*it) return *it;
    return nullptr;
}

QWidget* NavigationStack::rootScreen() const { return stack_.isEmpty() ? nullptr : stack_.first().data(); }

int NavigationStack::depth() const { return static_cast<int>(stack_.size()); }

// Starts at the parent, so a stack passed in finds the one around it, not itself. It works for
// screens because adding them to screens_ makes them descendants of the stack.
NavigationStack* NavigationStack::of(const QWidget* screen) {
    for (QWidget* w = screen ? screen->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<NavigationStack*>(w)) return stack;
    }
    return nullptr;
}

void NavigationStack::showTop() {
    // A screen deleted by its owner leaves the stack.
    stack_.erase(std::remove_if(stack_.begin(), stack_.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
                 stack_.end());
    QWidget* top = topScreen();
    // With no live screen left the stacked widget is not touched, the bar is emptied and the
    // signal carries nullptr.
    if (top) screens_->setCurrentWidget(top);
    bar_->refresh();
    emit topScreenChanged(top);
}

void NavigationStack::setTitle(QWidget* screen, const QString& title) {
    if (!screen) return;
    itemFor(screen)->title = title;
    refreshStackOf(screen);
}

QString NavigationStack::title(const QWidget* screen) {
    const NavigationItem* item = findItem(screen);
    return item ? item->title : QString();
}

void NavigationStack::setLeftItems(QWidget* screen, const QList<QWidget*>& items) {
    if (!screen) return;
    NavigationItem* item = itemFor(screen);
    // The old items may be sitting in the bar. They have to be parked here, since refresh() gives
    // items back only when the top screen changes. Dropped from the list, they remain hidden
    // children of the screen and are deleted with it.
    parkItems(item->left, screen);
    item->left.clear();
    for (QWidget* w : items) item->left.append(w);
    // Makes the screen the owner of the new items at once, even if it is never pushed; the refresh
    // below moves them into the bar if the screen is on top.
    parkItems(item->left, screen);
    refreshStackOf(screen);
}

void NavigationStack::setRightItems(QWidget* screen, const QList<QWidget*>& items) {
    if (!screen) return;
    NavigationItem* item = itemFor(screen);
    // Same order as for the left items: park the old, replace the list, park the new, refresh.
    parkItems(item->right, screen);
    item->right.clear();
    for (QWidget* w : items) item->right.append(w);
    parkItems(item->right, screen);
    refreshStackOf(screen);
}

QList<QWidget*> NavigationStack::leftItems(const QWidget* screen) {
    const NavigationItem* item = findItem(screen);
    return item ? alive(item->left) : QList<QWidget*>();
}

QList<QWidget*> NavigationStack::rightItems(const QWidget* screen) {
    const NavigationItem* item = findItem(screen);
    return item ? alive(item->right) : QList<QWidget*>();
}

// ---- NavigationBar ----

NavigationBar::NavigationBar(NavigationStack* stack) : QWidget(stack), stack_(stack) {
    setFixedHeight(NavigationStack::kBarHeight);
    setAutoFillBackground(false);
    back_ = makeBarButton(QStringLiteral("Back"), this);
    back_->setArrowType(Qt::LeftArrow);
    // makeBarButton() sets text only, which would hide the arrow.
    back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_->hide();
    connect(back_, &QToolButton::clicked, stack_, &NavigationStack::pop);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    QFont f = title_->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.25);
    title_->setFont(f);
}

QString NavigationBar::title() const { return title_->text(); }

void NavigationBar::refresh() {
    QWidget* top = stack_->topScreen();
    // Give the items of the screen that was on top back to it.
    if (shownScreen_ && shownScreen_ != top) {
        // shownScreen_ is a guarded pointer, so a screen that has been deleted meanwhile is
        // skipped.
        if (const NavigationItem* old = findItem(shownScreen_)) {
            parkItems(old->left, shownScreen_);
            parkItems(old->right, shownScreen_);
        }
    }
    shownScreen_ = top;
    left_.clear();
    right_.clear();
    title_->setText(NavigationStack::title(top));

    const int depth = stack_->depth();
    if (depth > 1) {
        const QWidget* below = nullptr;
        int seen = 0;
        // Finds the second live screen from the top, whose title labels the back button. With
        // entries A, null, C the count is 1 at C, the null is passed over, and A is taken.
        for (auto it = stack_->stack_.crbegin(); it != stack_->stack_.crend(); ++it) {
            if (!*it) continue;
            if (++seen == 2) {
                below = *it;
                break;
            }
        }
        const QString belowTitle = NavigationStack::title(below);
        back_->setText(belowTitle.isEmpty() ? QStringLiteral("Back") : belowTitle);
        // layoutItems() uses the button's present size, which must follow the new text.
        back_->adjustSize();
        back_->show();
    } else {
        back_->hide();
    }

    if (const NavigationItem* item = findItem(top)) {
        for (const auto& w : item->left) {
            if (!w) continue;
            w->setParent(this);
            // setParent() hides a widget, so it has to be shown again even if it was visible
            // before.
            w->show();
            left_.append(w);
        }
        for (const auto& w : item->right) {
            if (!w) continue;
            w->setParent(this);
            w->show();
            right_.append(w);
        }
    }
    layoutItems();
    update();
}

void NavigationBar::resizeEvent(QResizeEvent*) { layoutItems(); }

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    const QColor base = palette().color(QPalette::Window);
    g.setColorAt(0, base.lighter(108));
    g.setColorAt(1, base.darker(112));
    p.fillRect(rect(), g);
    p.setPen(base.darker(150));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

// Works inwards from both edges: x moves right past the back button and left items, r moves left
// past the right items, and the title gets what lies between.
void NavigationBar::layoutItems() {
    const int h = height();
    auto place = [h](QWidget* w, int x) {
        const QSize s = w->size().isValid() && w->width() > 0 ? w->size() : w->sizeHint();
        // Taller items are cut to the bar's height, lower ones centred: 31 points in a bar of 44
        // start at y = 6.
        const int wh = std::min(s.height(), h);
        w->setGeometry(x, (h - wh) / 2, s.width(), wh);
        return s.width();
    };
    int x = kBarMargin;
    if (back_->isVisible()) x += place(back_, x) + kItemSpacing;
    for (const auto& w : left_)
        if (w) x += place(w, x) + kItemSpacing;
    const int leftEdge = x;

    int r = width() - kBarMargin;
    // Placed last to first, so the list still reads left to right. In a 320 wide bar, items 50 and
    // 60 wide go to x = 200 and x = 254.
    for (auto it = right_.crbegin(); it != right_.crend(); ++it) {
        QWidget* w = *it;
        if (!w) continue;
        const int ww = w->width() > 0 ? w->width() : w->sizeHint().width();
        r -= ww;
        place(w, r);
        r -= kItemSpacing;
    }
    const int rightEdge = r;

    // Centred in the bar when it fits there, otherwise in the room between the items.
    const int wanted = title_->sizeHint().width();
    int tx = (width() - wanted) / 2;
    // A title 100 wide in a 320 wide bar starts at 110. If the left items reach to 130 and the
    // right ones begin at 300, it moves to 130 + (170 - 100) / 2 = 165.
    if (tx < leftEdge || tx + wanted > rightEdge) tx = leftEdge + std::max(0, (rightEdge - leftEdge - wanted) / 2);
    // A title wider than the room is cut to it; with no room left the width is 0 and the label is
    // hidden.
    const int tw = std::max(0, std::min(wanted, rightEdge - tx));
    title_->setGeometry(tx, 0, tw, h);
    title_->setVisible(tw > 0 && !title_->text().isEmpty());
}

// ---- Popover ----

Popover::Popover(QWidget* content, QWidget* parent) : QFrame(parent, Qt::Popup), content_(content) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    if (content_) layout->addWidget(content_);
    // The panel outlives its closing, so it can be presented again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void Popover::presentFrom(QWidget* anchor) {
    QRect area;
    if (anchor && anchor->window()) {
        QWidget* win = anchor->window();
        area = QRect(win->mapToGlobal(QPoint(0, 0)), win->size());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
    }
    const QMargins m = contentsMargins() + layout()->contentsMargins();
    // contentSize_ is for the content alone, so the frame's and the layout's margins are added.
    QSize size(contentSize_.width() + m.left() + m.right(), contentSize_.height() + m.top() + m.bottom());
    size = size.boundedTo(area.size());

    QPoint pos = area.topLeft();
    if (anchor) {
        const QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height()));
        const QPoint above = anchor->mapToGlobal(QPoint(0, 0));
        const int roomBelow = area.bottom() - below.y();
        const int roomAbove = above.y() - area.top();
        // Below wins when the panel fits there or when there is at least as much room as above. A
        // panel 486 high with 300 below and 200 above goes below, shrunk to 300; with 200 below
        // and 400 above it goes above, 400 high.
        if (roomBelow >= size.height() || roomBelow >= roomAbove) {
            size.setHeight(std::min(size.height(), std::max(0, roomBelow)));
            pos = below;
        } else {
            size.setHeight(std::min(size.height(), roomAbove));
            pos = QPoint(above.x(), above.y() - size.height());
        }
        // The inner max keeps the upper bound from falling under the lower one, which std::clamp
        // does not allow.
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    }
    setGeometry(QRect(pos, size));
    show();
    raise();
}

void Popover::dismiss() { hide(); }

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Spontaneous hides come from the window system, such as minimising, and don't count.
    // dismiss() and a click outside both hide the popup from within the application and so are
    // reported here.
    if (!event->spontaneous()) emit dismissed();
}

// ---- Bar items ----

QToolButton* makeBarButton(const QString& title, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(title);
    b->setAutoRaise(false);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setFocusPolicy(Qt::TabFocus);
    // Gives the button a real size right away, which the bar's layout then uses as it is.
    b->adjustSize();
    return b;
}

QWidget* makeFixedSpace(int widthPoints, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedSize(widthPoints, 1);
    // Lets clicks in the gap through to the widget beneath it.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

} // namespace corvilux

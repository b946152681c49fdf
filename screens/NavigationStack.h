// One window's navigation stack: a bar with title, back button and left and right items
// above the top screen; screens are pushed and popped. Popovers are popup panels anchored
// at a button.
#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace corvilux {

class NavigationBar;

// The bar and the screens below it. Points are Qt's device-independent pixels.
class NavigationStack : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 44; // points

    // root becomes the bottom screen; the stack owns it.
    explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

    // Shows screen on top (the stack owns it from here on). A non-empty title replaces
    // the screen's title.
    void push(QWidget* screen, const QString& title = QString());
    // Removes the top screen and deletes it later; nothing happens at the root.
    void pop();
    void popToRoot();

    QWidget* topScreen() const;
    QWidget* rootScreen() const;
    int depth() const;
    NavigationBar* bar() const { return bar_; }

    // The stack holding screen (or a widget inside it), or nullptr.
    static NavigationStack* of(const QWidget* screen);

    // A screen's own bar contents, shown while it is on top. They may be set before the
    // screen is pushed. Items are widgets (bar buttons, a toolbar), listed left to right;
    // the bar lays left items out after the back button and right items against the
    // right edge. The bar takes the item widgets over; they are deleted with the screen.
    static void setTitle(QWidget* screen, const QString& title);
    static QString title(const QWidget* screen);
    static void setLeftItems(QWidget* screen, const QList<QWidget*>& items);
    static void setRightItems(QWidget* screen, const QList<QWidget*>& items);
    static QList<QWidget*> leftItems(const QWidget* screen);
    static QList<QWidget*> rightItems(const QWidget* screen);

signals:
    void topScreenChanged(QWidget* screen);

private:
    friend class NavigationBar;
    void showTop();

    NavigationBar* bar_;
    QStackedWidget* screens_;
    QList<QPointer<QWidget>> stack_;
};

// The bar: back button at the left (below the top screen there is another one), then
// the left items; the right items against the right edge; the title centred where it
// fits between them.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(NavigationStack* stack);

    QToolButton* backButton() const { return back_; }
    QLabel* titleLabel() const { return title_; }
    QString title() const;

    // Re-reads the top screen's title and items.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutItems();

    NavigationStack* stack_;
    QToolButton* back_;
    QLabel* title_;
    QList<QPointer<QWidget>> left_;
    QList<QPointer<QWidget>> right_;
    QPointer<QWidget> shownScreen_;
};

// A popup panel holding one content widget, anchored at a button. Clicking outside it
// closes it (dismissed() is emitted either way).
class Popover : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Wished-for size of the content in points; the panel stays inside the anchor's window.
    void setContentSize(const QSize& size) { contentSize_ = size; }
    QSize contentSize() const { return contentSize_; }

    // Below the anchor when there is room, otherwise above it; kept within the window.
    void presentFrom(QWidget* anchor);
    void dismiss();
    bool isPresented() const { return isVisible(); }

signals:
    void dismissed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* content_;
    QSize contentSize_{320, 480};
};

// A bordered bar button with a title, sized to its text.
QToolButton* makeBarButton(const QString& title, QWidget* parent = nullptr);
// A fixed-width gap between bar items.
QWidget* makeFixedSpace(int widthPoints = 8, QWidget* parent = nullptr);

} // namespace corvilux

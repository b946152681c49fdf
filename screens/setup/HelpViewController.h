// The help screen (the user manual), the other-apps screen and the review link.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QTextBrowser;
class QToolButton;

namespace corvilux {

class UserDefaults;

class HelpViewController : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewController(QWidget* parent = nullptr); // loadView

    QPointer<QTextBrowser> webView; // null when the manual is missing
    QPointer<QToolButton> reviewBarButton;

    void reviewButton(QObject* sender = nullptr);
    bool shouldAutorotateToInterfaceOrientation(int orientation);
    void didRotateFromInterfaceOrientation(int fromOrientation);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool landscape_ = false;
    bool laidOut_ = false;
};

class AppViewController : public QWidget {
    Q_OBJECT
public:
    explicit AppViewController(QWidget* parent = nullptr); // loadView

    // There is no web view here: the page's address as a link that opens the browser.
    QPointer<QLabel> webView;
    QString address;

    bool shouldAutorotateToInterfaceOrientation(int orientation) const;
};

// helpButton:, otherAppsButton: and reviewButton:, the same wherever they are offered:
// push the screen onto the stack that holds from, or open the review page.
void pushHelpScreen(QWidget* from);
void pushOtherAppsScreen(QWidget* from);
void openReviewPage(const UserDefaults& defaults);

// "launchCount" greater than 3: the review link is offered.
bool reviewLinkOffered(const UserDefaults& defaults);

} // namespace corvilux

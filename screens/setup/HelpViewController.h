// The help screen (the user manual), the other-apps screen and the review link.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTextBrowser;
class QToolButton;
class QUrl;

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

// Hands an address to the desktop; true when a browser (or other handler) took it.
using UrlOpener = std::function<bool(const QUrl&)>;

// Replaces how addresses leave the program (tests record them instead); returns the
// opener it replaced. The default is the desktop's own.
UrlOpener setUrlOpener(UrlOpener opener);
bool openUrl(const QUrl& url);

class AppViewController : public QWidget {
    Q_OBJECT
public:
    explicit AppViewController(QWidget* parent = nullptr); // loadView

    // There is no web view here: the screen says that the page opens in the browser,
    // shows its address, and opens it on the first tap of the link or the button.
    QPointer<QLabel> webView;
    QPointer<QPushButton> openButton; // "Open in Browser"
    QPointer<QLabel> statusLabel;     // what became of the last tap
    QString address;

    void openPage();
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

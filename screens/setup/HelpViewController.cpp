// The manual in a text browser, the other-apps link, and opening addresses in the
// user's browser.
#include "screens/setup/HelpViewController.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Addresses.h"
#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/setup/ScreenResources.h"

namespace corvilux {
namespace {

constexpr int kWebViewInset = 5; // points; the view keeps its size and overhangs by as much

UrlOpener& currentOpener() {
    static UrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

} // namespace

UrlOpener setUrlOpener(UrlOpener opener) {
    UrlOpener previous = std::move(currentOpener());
    currentOpener() = std::move(opener);
    return previous;
}

bool openUrl(const QUrl& url) { return currentOpener() && currentOpener()(url); }

bool reviewLinkOffered(const UserDefaults& defaults) { return defaults.integerForKey(QStringLiteral("launchCount")) > 3; }

void openReviewPage(const UserDefaults& defaults) {
    sstvLog("reviewButton");
    // Fire and forget: nothing reports whether the software centre opened.
    openUrl(QUrl(reviewPageAddress(defaults)));
}

void pushHelpScreen(QWidget* from) {
    sstvLog("helpButton");
    if (NavigationStack* nav = NavigationStack::of(from)) nav->push(new HelpViewController(), QStringLiteral("Help"));
}

void pushOtherAppsScreen(QWidget* from) {
    sstvLog("otherAppsButton");
    if (NavigationStack* nav = NavigationStack::of(from)) nav->push(new AppViewController());
}

// ---- Help ----

HelpViewController::HelpViewController(QWidget* parent) : QWidget(parent) {
    sstvLog("HelpViewController loadView");
    // The desktop window has no store to review in.
    if (theViewController && theViewController->isPad() && !theViewController->isDesktop() &&
        reviewLinkOffered(theViewController->defaults())) {
        reviewBarButton = makeBarButton(QStringLiteral("Review"));
        connect(reviewBarButton, &QToolButton::clicked, this, [this] { reviewButton(reviewBarButton); });
        NavigationStack::setRightItems(this, {reviewBarButton.data()});
    }
    initScreenResources();
    const QString path = QString::fromLatin1(kManualResource);
    if (!QFile::exists(path)) {
        sstvLog("path (none)");
        return;
    }
    sstvLog("path %s", path.toLocal8Bit().constData());
    const QUrl targetURL(QStringLiteral("qrc") + path);
    sstvLog("targetURL %s", targetURL.toString().toLocal8Bit().constData());
    if (!targetURL.isValid()) return;
    sstvLog("request %s", targetURL.toString().toLocal8Bit().constData());

    webView = new QTextBrowser(this);
    webView->setOpenExternalLinks(true);
    webView->setGeometry(kWebViewInset, kWebViewInset, width(), height());
    sstvLog("%g %g", double(width()), double(height()));
    webView->setSource(targetURL, QTextDocument::HtmlResource);
}

void HelpViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // It grows and shrinks with the view.
    if (webView) webView->setGeometry(kWebViewInset, kWebViewInset, width(), height());
    const bool landscape = width() > height();
    if (laidOut_ && landscape != landscape_) {
        shouldAutorotateToInterfaceOrientation(landscape ? 3 : 1);
        didRotateFromInterfaceOrientation(landscape_ ? 3 : 1);
    }
    laidOut_ = true;
    landscape_ = landscape;
}

bool HelpViewController::shouldAutorotateToInterfaceOrientation(int) {
    if (webView) webView->reload();
    return true;
}

void HelpViewController::didRotateFromInterfaceOrientation(int) {
    if (webView) webView->reload();
}

void HelpViewController::reviewButton(QObject*) {
    if (theViewController) openReviewPage(theViewController->defaults());
}

// ---- Other apps ----

AppViewController::AppViewController(QWidget* parent) : QWidget(parent) {
    NavigationStack::setTitle(this, QStringLiteral("Apps"));
    sstvLog("%g %g", double(width()), double(height()));
    if (theViewController) address = otherAppsPageAddress(theViewController->defaults());
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        sstvLog("other apps: no valid address '%s'", address.toLocal8Bit().constData());
        return;
    }
    webView = new QLabel(this);
    webView->setTextFormat(Qt::RichText);
    webView->setWordWrap(true);
    // Links go through openPage, so a tap that finds no browser says so here.
    webView->setOpenExternalLinks(false);
    webView->setTextInteractionFlags(Qt::TextBrowserInteraction);
    webView->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    const QString shown = url.toDisplayString().toHtmlEscaped();
    webView->setText(QStringLiteral("<p>More programs from the makers of Corvilux are on their web page.</p>"
                                    "<p>The page opens in your web browser, outside Corvilux.</p>"
                                    "<p><a href=\"%1\">%2</a></p>")
                         .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), shown));
    connect(webView, &QLabel::linkActivated, this, [this] { openPage(); });

    openButton = new QPushButton(QStringLiteral("Open in Browser"), this);
    connect(openButton, &QPushButton::clicked, this, [this] { openPage(); });

    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(webView);
    layout->addWidget(openButton, 0, Qt::AlignLeft);
    layout->addWidget(statusLabel);
    layout->addStretch(1);
}

void AppViewController::openPage() {
    const QUrl url(address, QUrl::StrictMode);
    sstvLog("other apps: open %s", address.toLocal8Bit().constData());
    if (!url.isValid() || url.scheme().isEmpty()) return;
    if (openUrl(url)) {
        statusLabel->setText(QStringLiteral("The page was handed to your web browser."));
    } else {
        statusLabel->setText(QStringLiteral("No web browser could be opened. The page's address is %1")
                                 .arg(url.toDisplayString()));
    }
}

bool AppViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    sstvLog("shouldAutorotateToInterfaceOrientation %d", orientation);
    if (theViewController && theViewController->isPad()) return true;
    return orientation == 3 || orientation == 4; // the phone: landscape only
}

} // namespace corvilux

// A main screen of either idiom on a shown offscreen window, with its settings and its
// saved-pictures folder in a fresh temporary folder, and helpers to drive the screens.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <memory>

#include "platform/UserDefaults.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/transmit/PictureSources.h"
#include "support/ImagePsnr.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace corvilux::test {

// HOME pointed at a fresh folder holding Pictures, for the user-folder lookups.
class ScopedHome {
public:
    explicit ScopedHome(const QString& path);
    ~ScopedHome();
    const QString& path() const { return path_; }

private:
    QString path_;
    QByteArray saved_;
};

enum class Layout { Phone, PhoneWithoutToolbar, Tablet };

class MainScreen {
public:
    explicit MainScreen(Layout layout, int launchCount = 0);
    ~MainScreen(); // the window first, then the controller

    bool ok() const { return controller_ != nullptr; }
    ViewController& controller() { return *controller_; }
    UserDefaults& defaults() { return *defaults_; }
    NavigationStack& window() { return *window_; }
    QString documentsFolder() const { return dir_.filePath(QStringLiteral("Documents")); }
    QString tempPath(const QString& name) const { return dir_.filePath(name); }

    // Pushes a screen as the main screen's button does and lets it appear.
    template <typename Screen>
    Screen* push(Screen* screen, const QString& title = QString()) {
        window_->push(screen, title);
        settle();
        return screen;
    }
    template <typename Screen>
    Screen* top() const {
        return qobject_cast<Screen*>(window_->topScreen());
    }
    // Runs posted events and deferred deletions.
    static void settle();

private:
    QTemporaryDir dir_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<ViewController> controller_;
    QPointer<NavigationStack> window_;
};

// Replaces the process's picture sources for one test and puts the real ones back.
class ScopedPictureSources {
public:
    explicit ScopedPictureSources(PictureSources replacement);
    ~ScopedPictureSources();

private:
    PictureSources saved_;
};

// A chooser that answers with picture (or with nothing, for a cancel) once the event
// loop runs, as a real chooser does.
PictureChooser answeringChooser(std::optional<TaggedPicture> picture, int* opened = nullptr);

// A test picture of one colour.
QImage solidPicture(int width, int height, QColor colour);

// Clicks the centre of a widget's point, as a touch does.
void tapAt(QWidget* widget, QPointF point);

// Whether the test main started the private sound server.
extern bool soundServerRunning;

// Waits up to timeoutMs for condition, running events meanwhile.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

} // namespace corvilux::test

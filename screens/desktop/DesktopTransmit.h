// The desktop window's Transmit menu at work: choosing the picture through the same
// sources as the transmit screen, the overlay text and preview screens, and a
// confirmation that names the mode and the length before the rig is keyed.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace corvilux {

class NavigationStack;
class ViewController;

class DesktopTransmit : public QObject {
    Q_OBJECT
public:
    DesktopTransmit(ViewController& controller, NavigationStack& stack, QWidget* window);

    bool pictureChosen() const;
    // The picture chooser; then, when a picture was chosen, chosen().
    void choosePicture(std::function<void()> chosen = nullptr);
    void showText();
    void showPreview();
    // Asks first (mode and length), keys only on "Transmit". Without a picture the chooser
    // comes first. Does nothing while transmitting.
    void confirmAndTransmit();
    // The question open now, if any.
    QMessageBox* confirmation() const { return confirmation_; }

    // The length in the user's words: "36 s", "1 min 50 s", "1 h 2 min".
    static QString durationText(double seconds);
    // The transmission in the current mode, with the settings' VOX lead, in seconds.
    double plannedSeconds() const;

signals:
    // A picture was chosen (the menu's entries that need one follow).
    void pictureChanged();

private:
    void askToTransmit();

    ViewController& controller_;
    NavigationStack& stack_;
    QWidget* window_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace corvilux

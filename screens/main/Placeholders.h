// Stand-ins for screens that later work replaces: the transmit menu (only choosing a
// picture file and transmitting it), the saved-pictures list, setup, help and other apps.
#pragma once

#include <QFileDialog>
#include <QPointer>

#include "screens/TableScreen.h"


namespace corvilux {

class ViewController;

// "Transmit": "Select Image File from Roll" always, "Transmit Image" once a picture is set.
class TransmitMenuPlaceholder : public TableScreen {
    Q_OBJECT
public:
    explicit TransmitMenuPlaceholder(ViewController* controller, QWidget* parent = nullptr);

    // The picture file chooser, while it is open.
    QFileDialog* fileDialog() const { return dialog_; }
    // As choosing path in the file chooser does.
    void pictureChosen(const QString& path);

protected:
    int numberOfRows() override;
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;

private:
    bool hasPicture() const;
    void useCameraRoll();
    void transmitImage();

    ViewController* controller_;
    QPointer<QFileDialog> dialog_;
};

// An empty list: the screen that later work fills in.
class EmptyListPlaceholder : public TableScreen {
    Q_OBJECT
public:
    using TableScreen::TableScreen;

protected:
    int numberOfRows() override { return 0; }
    Cell cellForRow(int) override { return {}; }
};

} // namespace corvilux

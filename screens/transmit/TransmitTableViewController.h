// The transmit menu: choose a picture (file or camera), reach the overlay text and the
// preview, start the transmission. Rows that need a picture appear once one is chosen.
#pragma once

#include <QList>
#include <optional>

#include "screens/TableScreen.h"
#include "platform/pictures/PicturePreparation.h"

namespace corvilux {

class TransmitTableViewController : public TableScreen {
    Q_OBJECT
public:
    enum class Row { SelectImageFile, UseCamera, SetText, ViewImage, TransmitImage };

    // initWithStyle: the title "Transmit"; hasCamera asked once.
    explicit TransmitTableViewController(QWidget* parent = nullptr);

    bool hasCamera = false;

    // The rows shown now, in order.
    QList<Row> rows() const;

    void useCameraRoll();
    void useCamera();
    // The image picker's answers.
    void imagePickerControllerDidFinishPickingMedia(const TaggedPicture& picture);
    void imagePickerControllerDidCancel();
    // Reloads the table.
    void reload();

protected:
    int numberOfRows() override;
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
    void accessoryButtonTapped(int row) override;

private:
    bool pictureChosen() const;
    void choose(bool fromCamera);
    void pickerAnswered(std::optional<TaggedPicture> picture);
    void pushScreen(QWidget* screen, const QString& title);
    void transmitImage();
    void popIfOnTop();

    QList<Row> shownRows_;
};

} // namespace corvilux

// The stand-in transmit menu.
#include "screens/main/Placeholders.h"

#include <QFileDialog>
#include <QImageReader>
#include <QStandardPaths>
#include <QTableWidget>

#include "engine/Log.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "transmitter/PicturePreparation.h"

namespace corvilux {

TransmitMenuPlaceholder::TransmitMenuPlaceholder(ViewController* controller, QWidget* parent)
    : TableScreen(parent), controller_(controller) {
    NavigationStack::setTitle(this, QStringLiteral("Transmit"));
    reloadData();
}

bool TransmitMenuPlaceholder::hasPicture() const {
    const std::optional<QImage> picture = controller_->getImage();
    return picture && picture->width() > 0 && picture->height() > 0;
}

int TransmitMenuPlaceholder::numberOfRows() { return hasPicture() ? 2 : 1; }

TableScreen::Cell TransmitMenuPlaceholder::cellForRow(int row) {
    Cell cell;
    cell.text = row == 0 ? QStringLiteral("Select Image File from Roll") : QStringLiteral("Transmit Image");
    cell.accessory = row == 0 ? Accessory::DisclosureIndicator : Accessory::DetailButton;
    return cell;
}

void TransmitMenuPlaceholder::didSelectRow(int row) {
    tableView()->clearSelection();
    if (row == 0)
        useCameraRoll();
    else if (row == 1)
        transmitImage();
}

void TransmitMenuPlaceholder::useCameraRoll() {
    if (dialog_) return;
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    dialog_ = new QFileDialog(this, QStringLiteral("Select Image File from Roll"),
                              QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                              QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog_->setFileMode(QFileDialog::ExistingFile);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QFileDialog::fileSelected, this, &TransmitMenuPlaceholder::pictureChosen);
    dialog_->open();
}

void TransmitMenuPlaceholder::pictureChosen(const QString& path) {
    QString error;
    const TaggedPicture picture = loadTaggedPicture(path, &error);
    if (picture.image.isNull()) {
        sstvLog("Selected image %s: %s", path.toLocal8Bit().constData(), error.toLocal8Bit().constData());
        controller_->SetSSTVTitle(error);
        return;
    }
    controller_->setImage(picture);
    sstvLog("Selected image %s", path.toLocal8Bit().constData());
    reloadData();
}

void TransmitMenuPlaceholder::transmitImage() {
    controller_->stopButton(this);
    controller_->switchToTxMode(this);
    if (NavigationStack* nav = NavigationStack::of(this)) {
        if (nav->topScreen() == this) nav->pop();
    }
}

} // namespace corvilux

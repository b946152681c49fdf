// The transmit menu's rows and actions.
#include "screens/transmit/TransmitTableViewController.h"

#include <QPointer>
#include <QTableWidget>

#include "common/Log.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/transmit/PictureSources.h"
#include "screens/transmit/PreviewImageController.h"
#include "screens/transmit/TextTableViewController.h"

namespace corvilux {

TransmitTableViewController::TransmitTableViewController(QWidget* parent) : TableScreen(parent) {
    NavigationStack::setTitle(this, QStringLiteral("Transmit"));
    const PictureSources& sources = pictureSources();
    hasCamera = sources.cameraAvailable && sources.cameraAvailable();
    sstvLog("hasCamera %d", hasCamera ? 1 : 0);
    reload();
}

void TransmitTableViewController::reload() {
    reloadData();
    // A focused detail button would keep its row highlighted as if selected.
    for (int r = 0; r < rowCount(); ++r)
        if (QWidget* button = rowAccessoryView(r)) button->setFocusPolicy(Qt::NoFocus);
}

bool TransmitTableViewController::pictureChosen() const {
    if (!theViewController) return false;
    const std::optional<QImage> picture = theViewController->getImage();
    return picture && picture->width() > 0 && picture->height() > 0;
}

QList<TransmitTableViewController::Row> TransmitTableViewController::rows() const {
    QList<Row> list{Row::SelectImageFile};
    if (hasCamera) list << Row::UseCamera;
    if (pictureChosen()) list << Row::SetText << Row::ViewImage << Row::TransmitImage;
    return list;
}

int TransmitTableViewController::numberOfRows() {
    shownRows_ = rows();
    return static_cast<int>(shownRows_.size());
}

TableScreen::Cell TransmitTableViewController::cellForRow(int row) {
    Cell cell;
    if (row < 0 || row >= shownRows_.size()) return cell;
    cell.accessory = Accessory::DisclosureIndicator;
    switch (shownRows_[row]) {
    case Row::SelectImageFile: cell.text = QStringLiteral("Select Image File from Roll"); break;
    case Row::UseCamera: cell.text = QStringLiteral("Use Camera"); break;
    case Row::SetText: cell.text = QStringLiteral("Set Text"); break;
    case Row::ViewImage: cell.text = QStringLiteral("View Image to Transmit"); break;
    case Row::TransmitImage:
        cell.text = QStringLiteral("Transmit Image");
        cell.accessory = Accessory::DetailButton;
        break;
    }
    return cell;
}

void TransmitTableViewController::didSelectRow(int row) {
    tableView()->clearSelection();
    if (row < 0 || row >= shownRows_.size()) return;
    switch (shownRows_[row]) {
    case Row::SelectImageFile: useCameraRoll(); break;
    case Row::UseCamera: useCamera(); break;
    case Row::SetText: pushScreen(new TextTableViewController(), QStringLiteral("Set Text")); break;
    case Row::ViewImage: pushScreen(new PreviewImageController(), QStringLiteral("Preview Image")); break;
    case Row::TransmitImage: transmitImage(); break;
    }
}

void TransmitTableViewController::accessoryButtonTapped(int row) {
    // Where a question comes before keying, the row's answer is all there is to it.
    const bool asks = theViewController && theViewController->askBeforeTransmitting;
    didSelectRow(row);
    if (asks || row < 0 || row >= shownRows_.size() || shownRows_[row] != Row::TransmitImage) return;
    // As the row's detail button always did: a second start and a second pop, both of
    // which find nothing left to do.
    if (theViewController) theViewController->switchToTxMode(this);
    popIfOnTop();
}

void TransmitTableViewController::useCameraRoll() { choose(false); }

void TransmitTableViewController::useCamera() {
    if (!hasCamera) return;
    choose(true);
}

void TransmitTableViewController::choose(bool fromCamera) {
    const PictureSources& sources = pictureSources();
    const PictureChooser& chooser = fromCamera ? sources.camera : sources.photoLibrary;
    if (!chooser) return;
    QPointer<TransmitTableViewController> self(this);
    chooser(this, [self](std::optional<TaggedPicture> picture) {
        if (self) self->pickerAnswered(std::move(picture));
    });
}

void TransmitTableViewController::pickerAnswered(std::optional<TaggedPicture> picture) {
    if (picture && !picture->image.isNull())
        imagePickerControllerDidFinishPickingMedia(*picture);
    else
        imagePickerControllerDidCancel();
}

void TransmitTableViewController::imagePickerControllerDidFinishPickingMedia(const TaggedPicture& picture) {
    if (!theViewController) return;
    theViewController->setImage(picture);
    sstvLog("Selected image %dx%d tag %d", picture.image.width(), picture.image.height(), picture.orientationTag);
    reload();
}

void TransmitTableViewController::imagePickerControllerDidCancel() {}

void TransmitTableViewController::pushScreen(QWidget* screen, const QString& title) {
    NavigationStack* nav = NavigationStack::of(this);
    if (!nav) {
        delete screen;
        return;
    }
    nav->push(screen, title);
}

void TransmitTableViewController::transmitImage() {
    if (theViewController && theViewController->askBeforeTransmitting) {
        const std::function<void()> ask = theViewController->askBeforeTransmitting;
        popIfOnTop();
        ask();
        return;
    }
    if (theViewController) {
        // The receiver waits for a header again, so it decodes the outgoing one.
        theViewController->stopButton(this);
        theViewController->switchToTxMode(this);
    }
    popIfOnTop();
}

void TransmitTableViewController::popIfOnTop() {
    NavigationStack* nav = NavigationStack::of(this);
    if (nav && nav->topScreen() == this) nav->pop();
}

} // namespace corvilux

// The Transmit menu's actions and the question before keying.
#include "screens/desktop/DesktopTransmit.h"

#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

#include "common/Log.h"
#include "platform/rig/StationSettings.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/transmit/PictureSources.h"
#include "screens/transmit/PreviewImageController.h"
#include "screens/transmit/TextTableViewController.h"

namespace corvilux {

DesktopTransmit::DesktopTransmit(ViewController& controller, NavigationStack& stack, QWidget* window)
    : QObject(window), controller_(controller), stack_(stack), window_(window) {}

bool DesktopTransmit::pictureChosen() const {
    const std::optional<QImage> picture = controller_.getImage();
    return picture && !picture->isNull();
}

void DesktopTransmit::choosePicture(std::function<void()> chosen) {
    const PictureChooser& chooser = pictureSources().photoLibrary;
    if (!chooser) return;
    QPointer<DesktopTransmit> self(this);
    chooser(window_, [self, chosen = std::move(chosen)](std::optional<TaggedPicture> picture) {
        if (!self || !picture || picture->image.isNull()) return;
        self->controller_.setImage(*picture);
        sstvLog("Selected image %dx%d tag %d", picture->image.width(), picture->image.height(),
                picture->orientationTag);
        emit self->pictureChanged();
        if (chosen) chosen();
    });
}

void DesktopTransmit::showText() {
    if (!pictureChosen()) return;
    stack_.popToRoot();
    stack_.push(new TextTableViewController(), QStringLiteral("Set Text"));
}

void DesktopTransmit::showPreview() {
    if (!pictureChosen()) return;
    stack_.popToRoot();
    stack_.push(new PreviewImageController(), QStringLiteral("Preview Image"));
}

double DesktopTransmit::plannedSeconds() const {
    const SSTVEngine& engine = controller_.engine();
    const PttSetting ptt = pttSettingFromDefaults(controller_.defaults());
    return transmissionSeconds(engine.sstvModes(), engine.visCode(), engine.sstvSkew(),
                               engine.transmitter().standardTiming(),
                               ptt.method == PttMethod::Vox ? ptt.leadMs : 0.0);
}

QString DesktopTransmit::durationText(double seconds) {
    const auto total = static_cast<int64_t>(std::lround(std::max(0.0, seconds)));
    const int64_t h = total / 3600, min = total / 60 % 60, s = total % 60;
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(min);
    if (min > 0) return QStringLiteral("%1 min %2 s").arg(min).arg(s);
    return QStringLiteral("%1 s").arg(s);
}

void DesktopTransmit::confirmAndTransmit() {
    if (controller_.transmitState() == TransmitState::Transmitting || confirmation_) return;
    // The Tx button says whether the mode may be sent (the twenty, or all with "All Modes").
    if (controller_.txRxBarButton && !controller_.txRxBarButton->isEnabled()) {
        controller_.SetSSTVTitle(QStringLiteral("%1 cannot be transmitted: choose another mode")
                                     .arg(QString::fromLatin1(controller_.engine().currentMode().name)));
        return;
    }
    if (!pictureChosen()) {
        choosePicture([this] { askToTransmit(); });
        return;
    }
    askToTransmit();
}

void DesktopTransmit::askToTransmit() {
    if (controller_.transmitState() == TransmitState::Transmitting || confirmation_) return;
    const SSTVMode& mode = controller_.engine().currentMode();
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Transmit"),
                                QStringLiteral("Transmit the picture in %1?\nIt takes %2, the header included.")
                                    .arg(QString::fromLatin1(mode.name), durationText(plannedSeconds())),
                                QMessageBox::Cancel, window_);
    QPushButton* send = box->addButton(QStringLiteral("Transmit"), QMessageBox::AcceptRole);
    send->setToolTip(QStringLiteral("Key the transmitter and send the picture now"));
    box->button(QMessageBox::Cancel)->setToolTip(QStringLiteral("Send nothing"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, send] {
        if (box->clickedButton() != send) return;
        if (controller_.transmitState() == TransmitState::Transmitting) return;
        // The receiver waits for a header again, so it decodes the outgoing one.
        controller_.stopButton(this);
        controller_.switchToTxMode(this);
    });
    box->open();
}

} // namespace corvilux

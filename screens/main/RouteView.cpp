// The route button's device menu.
#include "screens/main/RouteView.h"

#include <QActionGroup>
#include <QMediaDevices>
#include <QMenu>

#include "screens/main/MainAudio.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

bool sameDevice(const QAudioDevice& chosen, const QAudioDevice& device, const QAudioDevice& fallback) {
    return chosen.isNull() ? device.id() == fallback.id() : device.id() == chosen.id();
}

} // namespace

RouteView::RouteView(ViewController* controller, QWidget* parent)
    : QToolButton(parent), controller_(controller), menu_(new QMenu(this)) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setToolTip(QStringLiteral("Audio input and output"));
    connect(this, &QToolButton::clicked, this, [this] {
        rebuildMenu();
        menu_->popup(mapToGlobal(QPoint(0, height())));
    });
    rebuildMenu();
}

void RouteView::setRouteButtonImage(const QIcon& image) {
    setIcon(image);
    setIconSize(QSize(28, 20).boundedTo(size()));
}

bool RouteView::wirelessRoutesAvailable() const { return QMediaDevices::audioOutputs().size() > 1; }

void RouteView::rebuildMenu() {
    menu_->clear();
    auto addSection = [this](const QString& title, const QList<QAudioDevice>& list, const QAudioDevice& chosen,
                             const QAudioDevice& fallback, bool output) {
        menu_->addSection(title);
        auto* group = new QActionGroup(menu_);
        if (list.isEmpty()) {
            QAction* none = menu_->addAction(QStringLiteral("None found"));
            none->setEnabled(false);
        }
        for (const QAudioDevice& device : list) {
            QAction* a = menu_->addAction(device.description());
            a->setCheckable(true);
            a->setChecked(sameDevice(chosen, device, fallback));
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, device, output] {
                if (output)
                    controller_->audio().chooseOutput(device);
                else
                    controller_->audio().chooseInput(device);
            });
        }
    };
    addSection(QStringLiteral("Output"), QMediaDevices::audioOutputs(), controller_->audio().output(),
               QMediaDevices::defaultAudioOutput(), true);
    addSection(QStringLiteral("Input"), QMediaDevices::audioInputs(), controller_->audio().input(),
               QMediaDevices::defaultAudioInput(), false);
}

} // namespace corvilux

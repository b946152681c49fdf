// The Audio menu's device lists.
#include "screens/desktop/AudioMenu.h"

#include <QActionGroup>
#include <QMediaDevices>
#include <QTimer>

#include "screens/main/MainAudio.h"
#include "screens/main/ViewController.h"

namespace corvilux {

AudioMenu::AudioMenu(ViewController& controller, QWidget* parent)
    : QMenu(QStringLiteral("&Audio"), parent), controller_(controller), devices_(new QMediaDevices(this)) {
    setToolTipsVisible(true);
    connect(devices_, &QMediaDevices::audioInputsChanged, this, &AudioMenu::rebuildIfChanged);
    connect(devices_, &QMediaDevices::audioOutputsChanged, this, &AudioMenu::rebuildIfChanged);
    auto* poll = new QTimer(this);
    poll->setInterval(kPollMs);
    connect(poll, &QTimer::timeout, this, &AudioMenu::rebuildIfChanged);
    poll->start();
    // The default device may have changed without the list changing.
    connect(this, &QMenu::aboutToShow, this, &AudioMenu::rebuild);
    rebuild();
}

// Every device by id and name, the defaults marked.
QByteArray AudioMenu::snapshot() {
    QByteArray s = "out:" + QMediaDevices::defaultAudioOutput().id() + " in:" + QMediaDevices::defaultAudioInput().id();
    for (const QAudioDevice& d : QMediaDevices::audioOutputs()) s += " o:" + d.id() + "=" + d.description().toUtf8();
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) s += " i:" + d.id() + "=" + d.description().toUtf8();
    return s;
}

void AudioMenu::rebuildIfChanged() {
    // An open menu keeps its entries under the pointer; it was listed as it opened.
    if (isVisible() || snapshot() == shown_) return;
    rebuild();
}

void AudioMenu::rebuild() {
    shown_ = snapshot();
    clear();
    qDeleteAll(groups_);
    groups_.clear();
    inputs_.clear();
    outputs_.clear();
    MainScreenAudio& audio = controller_.audio();
    auto section = [this, &audio](const QString& title, const QList<QAudioDevice>& devices, const QAudioDevice& chosen,
                                  const QAudioDevice& fallback, bool output, QList<QAction*>& actions) {
        addSection(title);
        if (devices.isEmpty()) {
            QAction* none = addAction(QStringLiteral("No %1 found").arg(output ? QStringLiteral("output")
                                                                               : QStringLiteral("input")));
            none->setEnabled(false);
            none->setToolTip(QStringLiteral("The sound server offers no device of this kind"));
            return;
        }
        auto* group = new QActionGroup(this);
        groups_ << group;
        // Null means the system's default: then the default is the one in use.
        const QByteArray inUse = chosen.isNull() ? fallback.id() : chosen.id();
        for (const QAudioDevice& device : devices) {
            QAction* a = addAction(device.description());
            a->setCheckable(true);
            a->setChecked(device.id() == inUse);
            a->setToolTip(output ? QStringLiteral("Transmit through %1").arg(device.description())
                                 : QStringLiteral("Receive from %1").arg(device.description()));
            a->setStatusTip(a->toolTip());
            group->addAction(a);
            actions << a;
            connect(a, &QAction::triggered, this, [&audio, device, output] {
                if (output)
                    audio.chooseOutput(device);
                else
                    audio.chooseInput(device);
            });
        }
    };
    section(QStringLiteral("Input"), QMediaDevices::audioInputs(), audio.input(), QMediaDevices::defaultAudioInput(),
            false, inputs_);
    section(QStringLiteral("Output"), QMediaDevices::audioOutputs(), audio.output(),
            QMediaDevices::defaultAudioOutput(), true, outputs_);
}

} // namespace corvilux

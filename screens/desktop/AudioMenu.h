// The desktop window's Audio menu: the sound server's inputs and outputs by name, the ones
// in use checked; choosing one switches to it at once (capture under way moves with it).
// The lists follow devices as they come and go.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMenu>

class QAction;
class QActionGroup;
class QMediaDevices;

namespace corvilux {

class ViewController;

class AudioMenu : public QMenu {
    Q_OBJECT
public:
    AudioMenu(ViewController& controller, QWidget* parent = nullptr);

    // The device entries as shown now, inputs and outputs apart.
    const QList<QAction*>& inputActions() const { return inputs_; }
    const QList<QAction*>& outputActions() const { return outputs_; }
    // Lists the devices again.
    void rebuild();

    // The sound server's lists are read this often: Qt does not tell of every change.
    static constexpr int kPollMs = 1000;

private:
    static QByteArray snapshot();
    void rebuildIfChanged();

    ViewController& controller_;
    QMediaDevices* devices_ = nullptr;
    QList<QAction*> inputs_;
    QList<QAction*> outputs_;
    QList<QActionGroup*> groups_;
    QByteArray shown_; // snapshot() of the lists shown
};

} // namespace corvilux

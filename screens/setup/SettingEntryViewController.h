// One setting typed in: a line of text with a hint below the bar, and the reason an entry
// was refused. "Done" (or Return) hands the text to the setting; the screen goes back once
// it is stored and stays, showing why, when it is not.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace corvilux {

class SettingEntryViewController : public QWidget {
    Q_OBJECT
public:
    // Stores the text and returns an empty string, or returns why it cannot (one line).
    using Store = std::function<QString(const QString& text)>;

    SettingEntryViewController(const QString& title, const QString& hint, const QString& text, Store store,
                               QWidget* parent = nullptr);

    QPointer<QLineEdit> field;
    QPointer<QLabel> hintLabel;
    QPointer<QLabel> message; // why the last entry was refused; hidden while there is none
    QPointer<QToolButton> doneBarButton;

    // True when the entry was stored (and the screen left).
    bool done();

private:
    Store store_;
};

} // namespace corvilux

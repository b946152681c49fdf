#include "screens/setup/SettingEntryViewController.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/Log.h"
#include "screens/NavigationStack.h"

namespace corvilux {

SettingEntryViewController::SettingEntryViewController(const QString& title, const QString& hint,
                                                       const QString& text, Store store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    NavigationStack::setTitle(this, title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    field = new QLineEdit(text, this);
    field->setClearButtonEnabled(true);
    layout->addWidget(field);
    hintLabel = new QLabel(hint, this);
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);
    message = new QLabel(this);
    message->setWordWrap(true);
    QPalette p = message->palette();
    p.setColor(QPalette::WindowText, QColor(200, 0, 0));
    message->setPalette(p);
    message->hide();
    layout->addWidget(message);
    layout->addStretch(1);

    doneBarButton = makeBarButton(QStringLiteral("Done"));
    connect(doneBarButton, &QToolButton::clicked, this, [this] { done(); });
    NavigationStack::setRightItems(this, {doneBarButton.data()});
    connect(field, &QLineEdit::returnPressed, this, [this] { done(); });
}

bool SettingEntryViewController::done() {
    const QString why = store_ ? store_(field->text()) : QString();
    if (!why.isEmpty()) {
        sstvLog("%s refused: %s", qPrintable(NavigationStack::title(this)), qPrintable(why));
        message->setText(why);
        message->show();
        return false;
    }
    message->hide();
    NavigationStack* nav = NavigationStack::of(this);
    if (nav && nav->topScreen() == this) nav->pop();
    return true;
}

} // namespace corvilux

// The text overlay settings: the text, its colour and its size, and a way to the preview.
// Size and colour are stored the moment they change; the text when the screen is left.
#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "screens/TableScreen.h"

class QButtonGroup;
class QToolButton;

namespace corvilux {

// A multi-line text entry that asks its delegate before every edit, as a touch
// keyboard's text view does. location and length are in UTF-16 code units.
class TextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextView(QWidget* parent = nullptr);

    std::function<bool(int location, int length, const QString& replacementText)> shouldChangeTextInRange;

    // Ends editing: the text view gives up the keyboard focus.
    void endEditing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool allowEdit(int location, int length, const QString& replacement);
    bool allowReplacingSelection(const QString& replacement);
};

// A row of exclusive segments; valueChanged is emitted for the user's choices only.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int selectedSegmentIndex() const; // -1 when none is selected
    // An index outside the segments selects none.
    void setSelectedSegmentIndex(int index);
    int numberOfSegments() const { return static_cast<int>(buttons_.size()); }
    QToolButton* segment(int index) const { return buttons_.value(index); }

signals:
    void valueChanged();

private:
    QButtonGroup* group_;
    QList<QToolButton*> buttons_;
};

class TextTableViewController : public TableScreen {
    Q_OBJECT
public:
    explicit TextTableViewController(QWidget* parent = nullptr); // initWithStyle:, viewDidLoad

    QPointer<TextView> textView;
    std::optional<QString> lastTextViewEntry; // the replacement text of the latest edit
    QPointer<SegmentedControl> segmentedControl; // "Large", "Medium", "Small", "Tiny"
    QPointer<QWidget> colorView;                 // shows the stored colour
    float redText = 0, greenText = 0, blueText = 0;
    int32_t sizeText = 0;
    QString theText;

    void viewDidAppear();
    void viewWillDisappear();
    void controlChanged(QObject* sender = nullptr);
    bool textViewShouldChangeTextInRange(int location, int length, const QString& replacementText);
    int heightForRow(int row) const;
    // Reloads the table (the controls move into the new cells).
    void reload();

protected:
    int numberOfRows() override { return 4; }
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* holder(QWidget* control, bool disclosure);
    void readStoredValues();

    QList<QPointer<QWidget>> holders_;
};

} // namespace corvilux

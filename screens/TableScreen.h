// A one-section list screen in plain style: rows of text with an accessory at the right
// end (a mark or a widget such as a switch), built afresh on every reloadData().
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QTableWidget;

namespace corvilux {

class TableScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44; // points

    enum class Accessory { None, DisclosureIndicator, Checkmark, DetailButton };

    struct Cell {
        QString text;
        Accessory accessory = Accessory::None;
        QWidget* accessoryView = nullptr; // shown instead of the mark; the table takes it over
        QIcon image;                      // at the left of the text, when not null
        QFont font;                       // used when fontSet
        bool fontSet = false;
    };

    explicit TableScreen(QWidget* parent = nullptr);

    // Asks numberOfRows() and cellForRow() for every row again.
    void reloadData();
    // Scrolls so that row is at the top (as far as the list allows).
    void scrollToRow(int row);

    int rowCount() const;
    QString rowText(int row) const;
    Accessory rowAccessory(int row) const;
    QWidget* rowAccessoryView(int row) const;
    int topRow() const; // the first row in view

    // As a tap on the row (or on its detail button) does.
    void tapRow(int row);
    void tapAccessoryButton(int row);

    QTableWidget* tableView() const { return table_; }

protected:
    virtual int numberOfRows() = 0;
    virtual Cell cellForRow(int row) = 0;
    virtual void didSelectRow(int /*row*/) {}
    // The detail button's tap; by default the same as selecting the row.
    virtual void accessoryButtonTapped(int row) { didSelectRow(row); }

private:
    QTableWidget* table_;
};

} // namespace corvilux

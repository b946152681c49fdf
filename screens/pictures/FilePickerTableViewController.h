// The saved picture list: every entry of the saved-pictures folder, in listing order,
// with a 48 x 38 thumbnail; a pick opens the display screen.
#pragma once

#include <QImage>
#include <QSize>
#include <QStringList>

#include "screens/TableScreen.h"

namespace corvilux {

class FilePickerTableViewController : public TableScreen {
    Q_OBJECT
public:
    static constexpr QSize kThumbnailSize{48, 38}; // points

    explicit FilePickerTableViewController(QWidget* parent = nullptr); // viewDidLoad

    QStringList filenames; // bare names, in listing order
    QStringList filepaths; // docsDir joined with each name
    QString docsDir;

    void readCarts();
    void viewDidAppear();
    // The whole picture stretched to exactly size (the aspect ratio is not kept).
    static QImage imageWithImage(const QImage& image, QSize size);
    // The thumbnail of one file; a blank one when the file holds no readable picture.
    static QImage thumbnailForFile(const QString& path);
    bool shouldAutorotateToInterfaceOrientation(int orientation) const;

protected:
    int numberOfRows() override { return static_cast<int>(filenames.size()); }
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
    void showEvent(QShowEvent* event) override;
};

} // namespace corvilux

// The saved picture list: the regular files of the saved-pictures folder, in listing
// order, each with a 48 x 38 thumbnail read off the main thread; a pick opens the display
// screen.
#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>

#include "screens/TableScreen.h"

namespace corvilux {

class FilePickerTableViewController : public TableScreen {
    Q_OBJECT
public:
    static constexpr QSize kThumbnailSize{48, 38}; // points

    explicit FilePickerTableViewController(QWidget* parent = nullptr); // viewDidLoad
    ~FilePickerTableViewController() override;

    QStringList filenames; // bare names, in listing order
    QStringList filepaths; // docsDir joined with each name
    QString docsDir;

    void readCarts();
    void viewDidAppear();
    // The whole picture stretched to exactly size (the aspect ratio is not kept).
    static QImage imageWithImage(const QImage& image, QSize size);
    // The thumbnail of one file, decoded straight at thumbnail size; a blank one when
    // the file holds no readable picture.
    static QImage thumbnailForFile(const QString& path);
    bool shouldAutorotateToInterfaceOrientation(int orientation) const;

    // The thumbnail the row shows; blank while its file is still being read.
    QImage thumbnailOfRow(int row) const;
    // Rows whose thumbnail is still being read.
    int thumbnailsPending() const { return pending_; }

protected:
    int numberOfRows() override { return static_cast<int>(filenames.size()); }
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadThumbnails();
    void showThumbnail(int generation, int row, const QString& key, const QPixmap& pixmap);
    void stopLoading();

    QStringList keys_;                 // path, time and size of each file: what a thumbnail shows
    QHash<QString, QPixmap> thumbnails_; // by key, kept while the screen lives
    QThreadPool loader_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    int generation_ = 0;
    int pending_ = 0;
    bool appeared_ = false;
};

} // namespace corvilux

// One saved picture: shown in a fixed rectangle per idiom and orientation, deleted with
// "Delete", or sent by e-mail through the desktop's mail program.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace corvilux {

class PictureDisplayView : public QWidget {
    Q_OBJECT
public:
    explicit PictureDisplayView(QWidget* parent = nullptr); // initWithFrame:

    QImage theImage; // null when no file is set or it holds no readable picture

    void setFilePath(const QString& path);
    // Where drawRect puts the picture, stretched: by idiom and orientation.
    static QRect pictureRect(bool pad, bool landscape);
    QRect pictureRect() const;
    bool isLandscape() const { return width() > height(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PictureDisplayViewController : public QWidget {
    Q_OBJECT
public:
    explicit PictureDisplayViewController(QWidget* parent = nullptr); // loadView

    QString filePathString; // the folder joined with fileName; empty until setFile
    QString fileName;       // bare name, also the attachment's name
    PictureDisplayView* ourView;

    QPointer<QToolButton> deleteBarButton;
    QPointer<QPushButton> emailButton;    // "Send Email"
    QPointer<QPushButton> tweetButton;    // "Tweet", hidden: no social compose sheet here
    QPointer<QPushButton> facebookButton; // "Facebook", hidden likewise
    QPointer<QWidget> buttonStrip;        // tablet: holds the three buttons

    // A bare name from the folder listing; a name with a path separator is refused
    // (false, nothing set).
    bool setFile(const QString& name);
    void Delete();
    void Email();
    void Tweet();
    void SendFacebook();
    void postImage(const QImage& image, const QString& serviceType);
    bool shouldAutorotateToInterfaceOrientation(int orientation) const;

    // "Received with Corvilux" and the product's web address.
    QString bodyText() const;
    // The mail program, or an empty string when none is installed.
    static QString mailProgram();
    // xdg-email's arguments for this picture.
    QStringList emailArguments() const;

    static bool isBareFileName(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();
    bool pad_ = false;
    bool landscape_ = false;
    bool laidOut_ = false;
};

} // namespace corvilux

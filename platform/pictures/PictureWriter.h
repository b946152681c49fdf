// Saving the receive canvas as PNG (Qt Gui's encoder).
#pragma once

#include <QImage>
#include <QString>

#include "engine/SSTVEngine.h"
#include "pictures/PictureInfo.h"
#include "platform/FilePublishing.h"
#include "platform/UserDefaults.h"

namespace corvilux {

// The user's pictures folder with a Corvilux subfolder (not created here).
QString defaultPicturesFolder();

// The window's documents folder: the "documentsFolder" setting, or the user's documents
// folder with a Corvilux subfolder (not created here).
QString documentsFolder(const UserDefaults& defaults);

// Where the window saves received pictures and lists them from: the pictures folder with
// the "saveToPhotos" setting on, the documents folder otherwise.
QString windowSaveFolder(const UserDefaults& defaults);

// A copy of the top-left width x height of the canvas, taken under the painter lock,
// as an opaque 8-bit RGBA image.
QImage canvasImage(SSTVEngine& engine, int width, int height);

// "Corvilux" and its version: the saved pictures' "Software".
QString pictureSoftware();

// Every writer below puts info into the PNG as text chunks (pictureTextChunks), the
// pixels as they are.

// Writes a PNG to the file the user named (see publishToTarget: "-" and a FIFO are
// written into, a regular file is replaced whole, a device or a link is refused), so a
// crash never leaves half a file. Creates the folder when missing.
bool writePngAtomically(const QImage& image, const PictureInfo& info, const QString& path, QString* error);

// Writes a PNG as a new file: path, or its "-2", "-3", ... neighbour from firstNumber on
// when the name is taken; never replaces anything. Creates the folder when missing.
Published writeNewPng(const QImage& image, const PictureInfo& info, const QString& path, int firstNumber);

struct SaveResult {
    bool ok = false;
    QString path;        // where the file went (or would have gone)
    QString fileName;    // bare name, SSTV-...png
    QString statusText;  // "Saved image %s" / "Saved image %s to Photos"; on failure a message naming the problem
};

// saveImage: the displayWidth x displayHeight rectangle of the mode visCode, saved into
// folder under the local time's name, or its first free "-2", "-3", ... neighbour: two
// savers racing for one name both keep their picture. info (engine.pictureInfo() and what
// the caller adds) goes into the file; an unset Creation Time is the name's moment.
// Callable on any thread; does not touch the user interface: the caller shows statusText.
SaveResult saveImage(SSTVEngine& engine, const QString& folder, const PictureInfo& info);

// Posts statusText for the title, with PictureSaved and the path, or Error (any thread).
void postSaveResult(MainThreadPoster& poster, const SaveResult& result);

} // namespace corvilux

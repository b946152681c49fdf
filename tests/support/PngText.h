// The text chunks of a saved picture as another program reads them (Qt's PNG reader), and
// the check every saved picture passes.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <map>
#include <string>

namespace corvilux::test {

// Read with the picture: QImageReader::text before reading folds keys with a space
// ("Creation Time", "SSTV Mode") into "Description"; the read image has them as written.
inline std::map<std::string, std::string> pngText(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    const QImage image = reader.read();
    std::map<std::string, std::string> text;
    for (const QString& key : image.textKeys()) text[key.toStdString()] = image.text(key).toStdString();
    return text;
}

// Software, Creation Time (UTC, ISO 8601, within the seconds from..to), the mode and its
// code; and the optional chunks only where the file has them.
inline void expectPictureChunks(const std::map<std::string, std::string>& text, const std::string& mode, int vis,
                                qint64 fromSeconds, qint64 toSeconds) {
    const auto at = [&text](const char* key) {
        const auto it = text.find(key);
        return it == text.end() ? std::string("(missing)") : it->second;
    };
    EXPECT_EQ(at("Software").rfind("Corvilux ", 0), 0u) << at("Software");
    const std::string created = at("Creation Time");
    const QDateTime time = QDateTime::fromString(QString::fromStdString(created), Qt::ISODate);
    EXPECT_TRUE(time.isValid() && time.timeSpec() == Qt::UTC && created.size() == 20 && created.back() == 'Z')
        << created;
    EXPECT_GE(time.toSecsSinceEpoch(), fromSeconds) << created;
    EXPECT_LE(time.toSecsSinceEpoch(), toSeconds) << created;
    EXPECT_EQ(at("SSTV Mode"), mode);
    EXPECT_EQ(at("SSTV VIS"), std::to_string(vis));
}

} // namespace corvilux::test

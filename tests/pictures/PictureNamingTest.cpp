// Names of saved pictures: the fixed pattern, English months, and names that never
// replace an earlier file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <ctime>

#include "pictures/PictureNaming.h"

namespace corvilux {
namespace {

std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

TEST(PictureNaming, FormatsDayMonthYearAndTimeWithLeadingZeros) {
    struct Case {
        std::tm time;
        const char* name;
    } const cases[] = {
        {localTime(2014, 1, 7, 9, 5, 3), "SSTV-07Jan2014-090503.png"},
        {localTime(2013, 3, 3, 14, 5, 9), "SSTV-03Mar2013-140509.png"},
        {localTime(1999, 12, 31, 23, 59, 60), "SSTV-31Dec1999-235960.png"}, // leap second
        {localTime(2020, 2, 29, 0, 0, 0), "SSTV-29Feb2020-000000.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictureFileName(c.time), c.name);
        EXPECT_EQ(pictureFileName(c.time).size(), 25u);
    }
}

TEST(PictureNaming, MonthsAreEnglishAbbreviations) {
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(pictureFileName(localTime(2021, m, 15, 12, 0, 0)).substr(7, 3), months[m - 1]) << m;
    }
}

TEST(PictureNaming, NowIsTheLocalTime) {
    const std::time_t before = std::time(nullptr);
    const std::string name = pictureFileNameNow();
    const std::time_t after = std::time(nullptr);
    std::tm t{};
    localtime_r(&before, &t);
    const std::string early = pictureFileName(t);
    localtime_r(&after, &t);
    const std::string late = pictureFileName(t);
    EXPECT_TRUE(name == early || name == late) << name;
}

TEST(PictureNaming, UniquePathCountsUpPastEveryExistingEntry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = dir.path().toStdString();
    const std::string name = "SSTV-07Jan2014-090503.png";

    EXPECT_EQ(uniquePicturePath(folder.string(), name), (folder / name).string());
    touch(folder / name);
    EXPECT_EQ(uniquePicturePath(folder.string(), name), (folder / "SSTV-07Jan2014-090503-2.png").string());
    // A folder and a dangling link are entries too: nothing may replace them either.
    std::filesystem::create_directory(folder / "SSTV-07Jan2014-090503-2.png");
    std::filesystem::create_symlink(folder / "gone", folder / "SSTV-07Jan2014-090503-3.png");
    EXPECT_EQ(uniquePicturePath(folder.string(), name), (folder / "SSTV-07Jan2014-090503-4.png").string());
    EXPECT_EQ(uniquePicturePath(folder.string() + "/", name), (folder / "SSTV-07Jan2014-090503-4.png").string());
}

} // namespace
} // namespace corvilux

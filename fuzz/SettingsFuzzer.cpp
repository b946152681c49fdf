// The settings reader on an arbitrary settings file: every key in it and every key the
// program reads, through each typed accessor; then each number written back and read again
// must come back unchanged (integers exactly, reals bit for bit).
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "platform/UserDefaults.h"
#include "platform/pictures/PicturePreparation.h"

namespace {

const char* const kProgramKeys[] = {
    "visCode",    "sstvSkewSlider", "sstvPhaseSlider", "saveToPhotos", "documentsFolder", "autoTypeControl",
    "autoSaveControl", "autoControl", "launchCount", "TextText", "TextSize", "TextColorRed", "TextColorGreen",
    "TextColorBlue",
};

template <typename T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void exercise(corvilux::UserDefaults& defaults, const QString& key) {
    defaults.hasKey(key);
    defaults.boolForKey(key);
    defaults.stringForKey(key);
    const int integer = defaults.integerForKey(key);
    const float single = defaults.floatForKey(key);
    const double real = defaults.doubleForKey(key);

    defaults.setInteger(key, integer);
    if (defaults.integerForKey(key) != integer) __builtin_trap();
    defaults.setFloat(key, single);
    if (!sameBits(defaults.floatForKey(key), single)) __builtin_trap();
    defaults.setDouble(key, real);
    if (!sameBits(defaults.doubleForKey(key), real)) __builtin_trap();
    defaults.setBool(key, integer != 0);
    if (defaults.boolForKey(key) != (integer != 0)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = corvilux::fuzz::writeInput(data, size, ".conf");
    if (path.empty()) return 0;
    const QString file = QString::fromStdString(path);
    QStringList keys;
    {
        QSettings listing(file, QSettings::IniFormat);
        keys = listing.allKeys();
    }
    {
        corvilux::UserDefaults defaults(file);
        corvilux::TextOverlay::fromDefaults(defaults);
        for (const char* key : kProgramKeys) exercise(defaults, QString::fromLatin1(key));
        for (qsizetype i = 0; i < keys.size() && i < 64; ++i) exercise(defaults, keys[i]);
        // Not synchronised: the written values stay in memory and the file is left as it came.
    }
    corvilux::fuzz::removeInput(path);
    return 0;
}

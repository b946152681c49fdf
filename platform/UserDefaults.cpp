// Typed user defaults on QSettings. Values written in an earlier process come back as
// text, so every read converts; floating-point values are stored as their shortest
// exact decimal text so they read back bit for bit.
#include "platform/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace corvilux {
namespace {

std::once_flag standardOnce;
UserDefaults* standardStore = nullptr;

template <typename T>
std::optional<T> parseNumber(const QVariant& value) {
    const QByteArray text = value.toString().trimmed().toLatin1();
    if (text.isEmpty()) return std::nullopt;
    const char* first = text.constData();
    const char* last = first + text.size();
    if (*first == '+') ++first;
    T number{};
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last) return std::nullopt;
    return number;
}

template <typename T>
QString numberText(T value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc()) return QString::number(static_cast<double>(value), 'g', 17);
    return QString::fromLatin1(text, static_cast<int>(end - text));
}

} // namespace

UserDefaults::UserDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Corvilux"), QStringLiteral("Corvilux"))) {}

UserDefaults::UserDefaults(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

UserDefaults& UserDefaults::standardUserDefaults() {
    std::call_once(standardOnce, [] { standardStore = new UserDefaults(); });
    return *standardStore;
}

bool UserDefaults::hasKey(const QString& key) const { return settings_->contains(key); }

bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return false;
    if (const auto number = parseNumber<double>(value)) return *number != 0;
    return value.toBool(); // "true" / "false" as QSettings writes them
}

int UserDefaults::integerForKey(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return 0;
    if (const auto number = parseNumber<int>(value)) return *number;
    // A value stored as a real number reads truncated toward zero, limited to int.
    if (const auto real = parseNumber<double>(value)) {
        if (std::isnan(*real)) return 0;
        const double limited = std::clamp(std::trunc(*real), double(std::numeric_limits<int>::min()),
                                          double(std::numeric_limits<int>::max()));
        return static_cast<int>(limited);
    }
    return value.toString().trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ? 1 : 0;
}

float UserDefaults::floatForKey(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return 0.0f;
    if (const auto number = parseNumber<float>(value)) return *number;
    return value.toString().trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ? 1.0f : 0.0f;
}

double UserDefaults::doubleForKey(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return 0.0;
    if (const auto number = parseNumber<double>(value)) return *number;
    return value.toString().trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ? 1.0 : 0.0;
}

QString UserDefaults::stringForKey(const QString& key) const {
    const QVariant value = settings_->value(key);
    return value.isValid() ? value.toString() : QString();
}

void UserDefaults::setBool(const QString& key, bool value) { settings_->setValue(key, value); }

void UserDefaults::setInteger(const QString& key, int value) { settings_->setValue(key, numberText(value)); }

void UserDefaults::setFloat(const QString& key, float value) { settings_->setValue(key, numberText(value)); }

void UserDefaults::setDouble(const QString& key, double value) { settings_->setValue(key, numberText(value)); }

void UserDefaults::setString(const QString& key, const QString& value) { settings_->setValue(key, value); }

void UserDefaults::removeKey(const QString& key) { settings_->remove(key); }

void UserDefaults::synchronize() { settings_->sync(); }

} // namespace corvilux

// The per-application user-defaults store: typed named values on QSettings
// (~/.config/Corvilux/Corvilux.conf). An absent key reads as false, 0, 0.0 or "".
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace corvilux {

class UserDefaults {
public:
    UserDefaults();                          // the application's store
    explicit UserDefaults(const QString& iniFile); // a store in a given file (tests, tools)

    static UserDefaults& standardUserDefaults();

    bool hasKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    int integerForKey(const QString& key) const;
    float floatForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, int value);
    void setFloat(const QString& key, float value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void removeKey(const QString& key);

    // Flush to permanent storage.
    void synchronize();

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace corvilux

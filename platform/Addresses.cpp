// Address settings and their defaults.
#include "platform/Addresses.h"

#include "platform/UserDefaults.h"

namespace corvilux {
namespace {

QString setting(const UserDefaults& defaults, const char* key, const QString& fallback) {
    const QString value = defaults.stringForKey(QLatin1String(key)).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

QString storeIdentifier(const UserDefaults& defaults) {
    return setting(defaults, "storeIdentifier", QLatin1String(kApplicationId));
}

QString reviewPageAddress(const UserDefaults& defaults) {
    return setting(defaults, "reviewPage", QStringLiteral("appstream://") + storeIdentifier(defaults));
}

QString otherAppsPageAddress(const UserDefaults& defaults) {
    return setting(defaults, "otherAppsPage", QStringLiteral("https://corvilux.org/apps/"));
}

QString productWebPageAddress(const UserDefaults& defaults) {
    return setting(defaults, "productWebPage", QStringLiteral("https://corvilux.org/"));
}

} // namespace corvilux

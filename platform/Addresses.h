// The addresses the application hands out, each a setting with a default: the product's
// web page, the maker's other-apps page, and the software centre's page for this
// application (its store identifier is the desktop application id).
#pragma once

#include <QString>

namespace corvilux {

class UserDefaults;

inline constexpr const char* kApplicationId = "org.corvilux.Corvilux";

QString storeIdentifier(const UserDefaults& defaults);    // "storeIdentifier"
QString reviewPageAddress(const UserDefaults& defaults);  // "reviewPage": appstream://<store identifier>
QString otherAppsPageAddress(const UserDefaults& defaults); // "otherAppsPage"
QString productWebPageAddress(const UserDefaults& defaults); // "productWebPage"

} // namespace corvilux

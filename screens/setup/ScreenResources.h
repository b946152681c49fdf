// The screens' resources (the manual and the colour list), compiled into the app library.
#pragma once

#include <QString>

namespace corvilux {

// Registers the resources once; every reader calls it first.
void initScreenResources();

inline constexpr const char* kManualResource = ":/manual.html";
inline constexpr const char* kColorListResource = ":/colors.json";

} // namespace corvilux

// Names of saved pictures: the local time of the save, one-second resolution.
#pragma once

#include <ctime>
#include <string>

namespace corvilux {

// "SSTV-%d%b%Y-%H%M%S.png" with English month abbreviations whatever the locale,
// e.g. SSTV-03Mar2013-140509.png.
std::string pictureFileName(const std::tm& localTime);
std::string pictureFileNameNow();

// The path in folder for name that names no existing entry: name itself, else with
// "-2", "-3", ... before ".png", so a save never replaces an earlier picture.
std::string uniquePicturePath(const std::string& folder, const std::string& name);

} // namespace corvilux

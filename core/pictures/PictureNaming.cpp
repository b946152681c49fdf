// Names of saved pictures from the local time, independent of the process's locale.
#include "pictures/PictureNaming.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace corvilux {
namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kExtension = ".png";

bool entryExists(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status: a dangling link still names an entry of the folder.
    const auto type = std::filesystem::symlink_status(path, ec).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

} // namespace

std::string pictureFileName(const std::tm& localTime) {
    const int month = (localTime.tm_mon >= 0 && localTime.tm_mon < 12) ? localTime.tm_mon : 0;
    char name[40];
    std::snprintf(name, sizeof name, "SSTV-%02d%s%04d-%02d%02d%02d%s", localTime.tm_mday,
                  kMonthNames[month], localTime.tm_year + 1900, localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec, kExtension);
    return name;
}

std::string pictureFileNameNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return pictureFileName(local);
}

std::string uniquePicturePath(const std::string& folder, const std::string& name) {
    const std::filesystem::path dir(folder);
    std::filesystem::path candidate = dir / name;
    if (!entryExists(candidate)) return candidate.string();

    std::string stem = name;
    std::string extension;
    const std::string ext(kExtension);
    if (stem.size() >= ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0) {
        stem.resize(stem.size() - ext.size());
        extension = ext;
    }
    for (int k = 2;; ++k) {
        candidate = dir / (stem + "-" + std::to_string(k) + extension);
        if (!entryExists(candidate)) return candidate.string();
    }
}

} // namespace corvilux

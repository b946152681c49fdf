#include "FuzzSupport.h"

#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace corvilux::fuzz {
namespace {

std::string folder;

void removeFolder() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

} // namespace

const std::string& scratchFolder() {
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvilux-fuzz-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            std::perror("corvilux fuzz: cannot make a scratch folder");
            std::abort();
        }
        folder = buf.data();
        std::atexit(removeFolder);
    }
    return folder;
}

std::string writeInput(const uint8_t* data, size_t size, const char* suffix) {
    static unsigned long counter = 0;
    const std::string path = scratchFolder() + "/input-" + std::to_string(++counter) + suffix;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return {};
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !ok) {
        std::remove(path.c_str());
        return {};
    }
    return path;
}

void removeInput(const std::string& path) {
    if (!path.empty()) std::remove(path.c_str());
}

void ensureGuiApplication() {
    if (QGuiApplication::instance() != nullptr) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "corvilux-fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives as long as the process
}

} // namespace corvilux::fuzz

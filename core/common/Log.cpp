#include "common/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace corvilux {

std::atomic<bool> logEnabled{false};

void sstvLog(const char* format, ...) {
    if (!logEnabled.load(std::memory_order_relaxed)) return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    line[len++] = '\n';
    std::fwrite(line, 1, len, stderr);
}

} // namespace corvilux

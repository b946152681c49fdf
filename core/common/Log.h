// Diagnostic log of the engines: printf-style lines to stderr, silent unless enabled.
#pragma once

#include <atomic>

namespace corvilux {

// Off by default; the command-line tool and the app turn it on with --verbose.
extern std::atomic<bool> logEnabled;

// Writes one line (a newline is added unless the text ends in one). Never allocates.
void sstvLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace corvilux

// Checks that must run in a process of their own (a fresh settings cache, a sound
// server chosen before Qt's first audio call): the test binary runs itself as the child.
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <string>

namespace corvilux::test {

struct ChildResult {
    int exitCode = -1;
    std::string output; // stdout and stderr
};

// Runs this test binary as "--child name" with env, waiting up to timeoutMs.
ChildResult runChild(const QString& name, const QProcessEnvironment& env, int timeoutMs = 60000);

// The children, dispatched by the test main; each returns its exit status and prints
// what went wrong.
int settingsWriterChild();
int settingsReaderChild();
int noSoundServerChild();
int soundServerDiesChild();
int soundServerAbandonedChild();

// A check inside a child: prints the failure and counts it.
#define CHILD_CHECK(failures, condition, ...)                                   \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                  \
            std::fprintf(stderr, "\n");                                         \
            ++(failures);                                                       \
        }                                                                       \
    } while (0)

} // namespace corvilux::test

// What the harnesses share: a private scratch folder per fuzzing process, inputs written
// there as files (the readers under test take paths), and the Qt application some need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvilux::fuzz {

// A folder of this process, removed at exit.
const std::string& scratchFolder();

// Writes data to a new file in the scratch folder; its path ("" when it cannot).
// Every call gets a fresh name: Qt caches settings files by name.
std::string writeInput(const uint8_t* data, size_t size, const char* suffix);

// Removes a file written by writeInput.
void removeInput(const std::string& path);

// A QGuiApplication on the offscreen platform, made once (fonts and painting need it).
void ensureGuiApplication();

} // namespace corvilux::fuzz

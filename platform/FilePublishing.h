// Publishing finished files (saved pictures, recorded sound): the bytes are written in full
// out of sight, in a hidden subfolder on the same file system, and then take their name in
// one step that never replaces an entry the program was not asked to replace.
#pragma once

#include <cstddef>
#include <string>

namespace corvilux {

struct Published {
    bool ok = false;
    std::string path;  // the name the file now has, or the one that failed
    int number = 1;    // publishNewFile: 1 for the name itself, k for "-k"
    bool refused = false; // the target is no file to write (a device, a link, a folder, ...)
    std::string error; // one line naming the path and the problem
};

// The hidden subfolder of a folder where files are written before they are published.
extern const char* const kPartialFolderName;

// path with "-number" put before its extension (path itself for number <= 1):
// pic.png -> pic-2.png, out -> out-2, .hidden -> .hidden-2.
std::string numberedPath(const std::string& path, int number);

// A new file: numberedPath(path, k) for the first k from firstNumber on that names no entry
// at all (a file, a link, a FIFO, ...), decided by the publishing step itself, so two
// writers racing for one name both keep their file.
Published publishNewFile(const std::string& path, int firstNumber, const void* data, size_t size);

// The file the user named: "-" is standard output and a FIFO is written into; a missing
// name or a regular file (replaced whole) gets the finished file. A symbolic link, a
// folder, a device or a socket is refused: nothing is replaced and nothing written through.
Published publishToTarget(const std::string& path, const void* data, size_t size);

// True for the targets publishToTarget writes into as a stream: "-" and a FIFO.
bool isStreamTarget(const std::string& path);

// Removes what interrupted writers left in folder: files in the hidden subfolder that no
// live writer holds, and the hidden ".SSTV-....png.XXXXXX" files of earlier versions.
// The publishing functions do this once per folder and process by themselves.
void removeLeftoverTemporaries(const std::string& folder);

} // namespace corvilux

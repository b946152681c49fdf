// Publishing finished files without ever replacing what the program did not make: the
// bytes go to a locked file in a hidden subfolder, and renameat2(RENAME_NOREPLACE) (or
// link and unlink where the file system lacks it) gives them their name, or fails with
// EEXIST so the next number can be tried. All names are reached through folder handles
// opened without following links, so a planted link never redirects a write.
#include "platform/FilePublishing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvilux {

const char* const kPartialFolderName = ".corvilux-partial";

namespace {

constexpr int kMaxNumber = 1000000;
constexpr int kAttempts = 20;

std::string errnoText(int err) { return std::strerror(err); }

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// 0, or the errno of the write that failed (ENOSPC on a full disk).
int writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without RENAME_NOREPLACE: link() fails with EEXIST in the same way.
    if (::linkat(fromDir, from, toDir, to, 0) != 0) return false;
    ::unlinkat(fromDir, from, 0);
    return true;
}

// What a name is, without following a link; S_IFMT bits, 0 when missing, -1 on error.
int entryType(int dir, const char* name, int* err) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return static_cast<int>(st.st_mode & S_IFMT);
    if (errno == ENOENT) return 0;
    *err = errno;
    return -1;
}

// Why a target of that type is not written; empty for a regular file or none.
std::string refusal(int type) {
    switch (type) {
    case 0:
    case S_IFREG: return {};
    case S_IFLNK: return "is a symbolic link; it is neither replaced nor written through";
    case S_IFDIR: return "is a folder, not a file";
    case S_IFCHR:
    case S_IFBLK: return "is a device, not a regular file; nothing was written to it";
    default: return "is not a regular file; nothing was written to it";
    }
}

void cleanOncePerFolder(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(folder).second) return;
    }
    removeLeftoverTemporaries(folder);
}

// The bytes written in full under a locked name in the hidden subfolder of a folder.
class PartialFile {
public:
    ~PartialFile() { discard(); }

    // False with error set when the folder cannot take the file.
    bool write(const std::string& folder, const void* data, size_t size, std::string* error) {
        folder_.reset(::open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
        if (!folder_.valid()) return fail(error, "Cannot write in " + folder + ": " + errnoText(errno));
        cleanOncePerFolder(folder);
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (::mkdirat(folder_.get(), kPartialFolderName, 0700) != 0 && errno != EEXIST)
                return fail(error, "Cannot write in " + folder + ": " + errnoText(errno));
            partialDir_.reset(::openat(folder_.get(), kPartialFolderName, O_DIRECTORY | O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!partialDir_.valid()) {
                if (errno == ENOENT) continue; // another writer tidied it away just now
                return fail(error, "Cannot write in " + folder + "/" + kPartialFolderName + ": " + errnoText(errno));
            }
            // Another user's subfolder (in a shared folder such as /tmp) could have files swapped.
            struct stat dirStat {};
            if (::fstat(partialDir_.get(), &dirStat) != 0 || dirStat.st_uid != ::geteuid() || (dirStat.st_mode & 022) != 0)
                return fail(error, "Cannot write in " + folder + ": " + kPartialFolderName + " there belongs to someone else");
            name_ = std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
            file_.reset(::openat(partialDir_.get(), name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!file_.valid()) {
                if (errno == ENOENT || errno == EEXIST) continue;
                return fail(error, "Cannot write in " + folder + ": " + errnoText(errno));
            }
            // Held until the file has its name: a clean-up removes only files nobody holds.
            ::flock(file_.get(), LOCK_EX);
            struct stat st {};
            if (::fstat(file_.get(), &st) == 0 && st.st_nlink == 0) { // cleaned up before it was held
                file_.reset();
                continue;
            }
            if (const int err = writeAll(file_.get(), data, size); err != 0) return fail(error, errnoText(err));
            if (::fsync(file_.get()) != 0) return fail(error, errnoText(errno));
            return true;
        }
        return fail(error, "Cannot write in " + folder + ": the temporary folder keeps vanishing");
    }

    int folder() const { return folder_.get(); }
    int partialDir() const { return partialDir_.get(); }
    const char* name() const { return name_.c_str(); }
    void published() { name_.clear(); }

    void discard() {
        if (!name_.empty() && partialDir_.valid()) ::unlinkat(partialDir_.get(), name_.c_str(), 0);
        name_.clear();
        file_.reset();
        // Succeeds only when no other writer has a file in it.
        if (folder_.valid()) ::unlinkat(folder_.get(), kPartialFolderName, AT_REMOVEDIR);
        partialDir_.reset();
    }

private:
    bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        discard();
        return false;
    }

    Fd folder_;
    Fd partialDir_;
    Fd file_;
    std::string name_;
};

Published failed(const std::string& path, const std::string& why, bool refused = false) {
    Published p;
    p.path = path;
    p.refused = refused;
    p.error = path + " " + why;
    return p;
}

Published writeFailed(const std::string& path, const std::string& why) {
    Published p;
    p.path = path;
    p.error = "Cannot write " + path + ": " + why;
    return p;
}

// Into an open stream (standard output, a FIFO).
Published writeStream(const std::string& path, int fd, const void* data, size_t size) {
    if (const int err = writeAll(fd, data, size); err != 0) return writeFailed(path, errnoText(err));
    Published p;
    p.ok = true;
    p.path = path;
    return p;
}

} // namespace

std::string numberedPath(const std::string& path, int number) {
    if (number <= 1) return path;
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : "";
    return stem + "-" + std::to_string(number) + extension;
}

Published publishNewFile(const std::string& path, int firstNumber, const void* data, size_t size) {
    PartialFile partial;
    std::string error;
    if (!partial.write(folderOf(path), data, size, &error)) return writeFailed(path, error);
    for (int k = std::max(1, firstNumber); k < kMaxNumber; ++k) {
        const std::string candidate = numberedPath(path, k);
        if (renameNoReplace(partial.partialDir(), partial.name(), partial.folder(), nameOf(candidate).c_str())) {
            partial.published();
            Published p;
            p.ok = true;
            p.path = candidate;
            p.number = k;
            return p;
        }
        if (errno != EEXIST) return writeFailed(candidate, errnoText(errno));
    }
    return writeFailed(path, "every numbered name is taken");
}

bool isStreamTarget(const std::string& path) {
    if (path == "-") return true;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

Published publishToTarget(const std::string& path, const void* data, size_t size) {
    if (path == "-") {
        if (::isatty(STDOUT_FILENO) == 1) return failed("standard output", "is a terminal; nothing was written to it", true);
        return writeStream(path, STDOUT_FILENO, data, size);
    }
    const std::string folder = folderOf(path);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..") return failed(path, "is a folder, not a file", true);

    // Refused before anything is written.
    {
        Fd dir(::open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
        if (!dir.valid()) return writeFailed(path, errnoText(errno));
        int err = 0;
        const int type = entryType(dir.get(), name.c_str(), &err);
        if (type < 0) return writeFailed(path, errnoText(err));
        if (type == S_IFIFO) {
            // The user's own pipe: written into, never replaced. Opening waits for a reader.
            Fd fifo(::openat(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fifo.valid()) return writeFailed(path, errnoText(errno));
            struct stat st {};
            if (::fstat(fifo.get(), &st) != 0 || !S_ISFIFO(st.st_mode))
                return failed(path, "changed while it was opened; nothing was written to it", true);
            return writeStream(path, fifo.get(), data, size);
        }
        if (const std::string why = refusal(type); !why.empty()) return failed(path, why, true);
    }

    PartialFile partial;
    std::string error;
    if (!partial.write(folder, data, size, &error)) return writeFailed(path, error);
    bool done = false;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
        int err = 0;
        const int type = entryType(partial.folder(), name.c_str(), &err);
        if (type < 0) return writeFailed(path, errnoText(err));
        if (type == 0) {
            if (renameNoReplace(partial.partialDir(), partial.name(), partial.folder(), name.c_str())) {
                partial.published();
                done = true;
                continue;
            }
            if (errno == EEXIST) continue; // something took the name meanwhile: look again
            return writeFailed(path, errnoText(errno));
        }
        if (type != S_IFREG) return failed(path, refusal(type), true);
        // A regular file the user named is replaced whole. Exchanged rather than renamed
        // over, so that what left the name can be checked and put back were it no file.
        if (::renameat2(partial.partialDir(), partial.name(), partial.folder(), name.c_str(), RENAME_EXCHANGE) == 0) {
            const int former = entryType(partial.partialDir(), partial.name(), &err);
            if (former == S_IFREG || former == 0) { // the partial name now holds the old file: discarded below
                done = true;
                continue;
            }
            ::renameat2(partial.partialDir(), partial.name(), partial.folder(), name.c_str(), RENAME_EXCHANGE);
            return failed(path, refusal(former), true);
        }
        if (errno == ENOENT) continue; // it vanished meanwhile
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return writeFailed(path, errnoText(errno));
        if (::renameat(partial.partialDir(), partial.name(), partial.folder(), name.c_str()) != 0)
            return writeFailed(path, errnoText(errno));
        partial.published();
        done = true;
    }
    if (!done) return writeFailed(path, "the name keeps changing");
    Published p;
    p.ok = true;
    p.path = path;
    return p;
}

void removeLeftoverTemporaries(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (!dir.valid()) return;

    if (Fd partial(::openat(dir.get(), kPartialFolderName, O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        partial.valid()) {
        if (DIR* listing = ::fdopendir(::dup(partial.get()))) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                Fd file(::openat(partial.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                // A file still held belongs to a writer at work in another process.
                if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
                ::unlinkat(partial.get(), name.c_str(), 0);
            }
            ::closedir(listing);
        }
        ::unlinkat(dir.get(), kPartialFolderName, AT_REMOVEDIR);
    }

    // Earlier versions wrote ".SSTV-<name>.png.XXXXXX" beside the pictures.
    if (DIR* listing = ::fdopendir(::dup(dir.get()))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            const size_t ext = name.rfind(".png.");
            if (name.rfind(".SSTV-", 0) != 0 || ext == std::string::npos || name.size() != ext + 5 + 6) continue;
            int err = 0;
            if (entryType(dir.get(), name.c_str(), &err) == S_IFREG) ::unlinkat(dir.get(), name.c_str(), 0);
        }
        ::closedir(listing);
    }
}

} // namespace corvilux

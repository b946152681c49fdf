// Publishing finished files: what each kind of existing target meets, racing writers,
// the folder as a lister sees it while files are written, and what a crash leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/FilePublishing.h"
#include "support/TempDir.h"

namespace corvilux::test {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

fs::file_type typeOf(const std::string& path) { return fs::symlink_status(path).type(); }

// Regular files in folder, as the saved list sees it.
std::set<std::string> regularFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.symlink_status().type() == fs::file_type::regular) names.insert(e.path().filename());
    return names;
}

std::set<std::string> allEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

Published publish(const std::string& path, const std::string& bytes) {
    return publishToTarget(path, bytes.data(), bytes.size());
}

TEST(FilePublishing, NumberedNamesPutTheNumberBeforeTheExtension) {
    EXPECT_EQ(numberedPath("pic.png", 1), "pic.png");
    EXPECT_EQ(numberedPath("pic.png", 2), "pic-2.png");
    EXPECT_EQ(numberedPath("dir.d/out", 3), "dir.d/out-3");
    EXPECT_EQ(numberedPath("a/.hidden", 2), "a/.hidden-2");
    EXPECT_EQ(numberedPath("a/b.tar.gz", 12), "a/b.tar-12.gz");
}

// The user's own target, by what already lies at its name.
TEST(FilePublishing, TargetsAreReplacedOnlyWhenTheyAreRegularFiles) {
    TempDir dir;
    const std::string outside = dir.file("outside.txt");
    writeFile(outside, "keep me");

    // Missing and regular: the new content, whole.
    const std::string fresh = dir.file("fresh.bin");
    ASSERT_TRUE(publish(fresh, "new").ok);
    EXPECT_EQ(readAll(fresh), "new");
    const std::string old = dir.file("old.bin");
    writeFile(old, "a longer old content");
    const Published replaced = publish(old, "short");
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_EQ(readAll(old), "short");

    // A link to a file outside: the link stays, the file behind it is untouched.
    const std::string link = dir.file("link.png");
    fs::create_symlink(outside, link);
    const std::string dangling = dir.file("dangling.png");
    fs::create_symlink(dir.file("nowhere"), dangling);
    fs::create_directory(dir.file("folder"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("sock");
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        fs::file_type type;
        const char* why;
    };
    const std::vector<Case> refused{
        {link, fs::file_type::symlink, "symbolic link"},
        {dangling, fs::file_type::symlink, "symbolic link"},
        {dir.file("folder"), fs::file_type::directory, "folder"},
        {socketPath, fs::file_type::socket, "not a regular file"},
        {"/dev/null", fs::file_type::character, "device"},
        {"/dev/full", fs::file_type::character, "device"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        const Published p = publish(c.path, "picture");
        EXPECT_FALSE(p.ok);
        EXPECT_TRUE(p.refused);
        EXPECT_NE(p.error.find(c.why), std::string::npos) << p.error;
        EXPECT_EQ(typeOf(c.path), c.type);
    }
    ::close(sock);
    EXPECT_EQ(fs::read_symlink(link), outside);
    EXPECT_EQ(readAll(outside), "keep me");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_FALSE(fs::exists(dir.file(kPartialFolderName)));
}

// A FIFO the user names is written into and stays a FIFO.
TEST(FilePublishing, AFifoTargetIsWrittenInto) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readAll(fifo); });
    const std::string bytes(300000, 'x'); // more than a pipe holds
    const Published p = publish(fifo, bytes);
    reader.join();
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(typeOf(fifo), fs::file_type::fifo);
    EXPECT_TRUE(isStreamTarget(fifo));
    EXPECT_TRUE(isStreamTarget("-"));
    EXPECT_FALSE(isStreamTarget(dir.file("missing")));
}

// New files never take a name that names anything, whatever it is.
TEST(FilePublishing, NewFilesSkipEveryTakenName) {
    TempDir dir;
    const std::string base = dir.file("SSTV-07Jan2014-090503.png");
    writeFile(base, "earlier picture");
    fs::create_symlink(dir.file("nowhere"), dir.file("SSTV-07Jan2014-090503-2.png"));
    ASSERT_EQ(::mkfifo(dir.file("SSTV-07Jan2014-090503-3.png").c_str(), 0600), 0);
    fs::create_directory(dir.file("SSTV-07Jan2014-090503-4.png"));

    const Published p = publishNewFile(base, 1, "new", 3);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.number, 5);
    EXPECT_EQ(p.path, dir.file("SSTV-07Jan2014-090503-5.png"));
    EXPECT_EQ(readAll(p.path), "new");
    EXPECT_EQ(readAll(base), "earlier picture");
    EXPECT_EQ(typeOf(dir.file("SSTV-07Jan2014-090503-2.png")), fs::file_type::symlink);
    EXPECT_EQ(typeOf(dir.file("SSTV-07Jan2014-090503-3.png")), fs::file_type::fifo);

    const Published later = publishNewFile(dir.file("pic.png"), 7, "x", 1);
    EXPECT_EQ(later.path, dir.file("pic-7.png")) << "numbering starts where the caller says";
}

// Many writers for one name at once (the window and listen in the same second): every
// file is kept, each whole under its own number.
TEST(FilePublishing, WritersRacingForOneNameAllKeepTheirFile) {
    TempDir dir;
    constexpr int kWriters = 16;
    std::vector<Published> results(kWriters);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            const std::string content = "picture " + std::to_string(i) + std::string(20000, char('a' + i));
            ready.fetch_add(1);
            while (ready.load() < kWriters) {
            }
            results[size_t(i)] = publishNewFile(dir.file("SSTV-07Jan2014-090503.png"), 1, content.data(), content.size());
        });
    }
    for (auto& t : threads) t.join();
    std::set<int> numbers;
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_TRUE(results[size_t(i)].ok) << results[size_t(i)].error;
        numbers.insert(results[size_t(i)].number);
        EXPECT_EQ(readAll(results[size_t(i)].path), "picture " + std::to_string(i) + std::string(20000, char('a' + i)));
    }
    EXPECT_EQ(numbers.size(), size_t(kWriters));
    EXPECT_EQ(*numbers.rbegin(), kWriters);
    EXPECT_EQ(regularFiles(dir.path()).size(), size_t(kWriters));
    EXPECT_EQ(allEntries(dir.path()).size(), size_t(kWriters)) << "no temporary folder left behind";
}

// A lister looking while files are written sees only finished files; a crash's leftovers
// are cleared, but never a file another writer is still holding.
TEST(FilePublishing, TheFolderHoldsOnlyFinishedFiles) {
    TempDir dir;
    const std::string content(2000000, 'p');
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) publishNewFile(dir.file("SSTV-07Jan2014-090503.png"), 1, content.data(), content.size());
        writing = false;
    });
    int looks = 0;
    while (writing.load()) {
        for (const std::string& name : regularFiles(dir.path())) {
            ASSERT_EQ(name.rfind("SSTV-07Jan2014-090503", 0), 0u) << name;
            ASSERT_EQ(fs::file_size(dir.file(name)), content.size()) << name;
        }
        ++looks;
    }
    writer.join();
    EXPECT_GT(looks, 0);
    EXPECT_EQ(regularFiles(dir.path()).size(), 40u);

    // A writer killed mid-write leaves its file in the hidden subfolder only.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string big(64 << 20, 'k');
        for (;;) publishNewFile(dir.file("killed.png"), 1, big.data(), big.size());
    }
    ::usleep(300000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const std::string& name : regularFiles(dir.path())) {
        if (name.rfind("killed", 0) != 0) continue;
        EXPECT_EQ(fs::file_size(dir.file(name)), size_t(64 << 20)) << name;
    }

    // What a crash leaves, an earlier version's hidden temporary, and a live writer's file.
    const std::string partial = dir.file(kPartialFolderName);
    fs::create_directories(partial);
    writeFile(partial + "/999999-0.part", "half");
    writeFile(dir.file(".SSTV-07Jan2014-090503.png.aB3xYz"), "half");
    writeFile(dir.file(".notes"), "the user's own");
    const std::string live = partial + "/1-0.part";
    writeFile(live, "being written");
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    removeLeftoverTemporaries(dir.path());
    EXPECT_FALSE(fs::exists(partial + "/999999-0.part"));
    EXPECT_FALSE(fs::exists(dir.file(".SSTV-07Jan2014-090503.png.aB3xYz")));
    EXPECT_TRUE(fs::exists(dir.file(".notes")));
    EXPECT_TRUE(fs::exists(live)) << "another writer is still at work";
    ::close(held);
    removeLeftoverTemporaries(dir.path());
    EXPECT_FALSE(fs::exists(partial));
    for (const std::string& name : allEntries(dir.path()))
        EXPECT_TRUE(name.rfind("SSTV-", 0) == 0 || name.rfind("killed", 0) == 0 || name == ".notes") << name;
}

// A full disk says so, and leaves nothing behind. Needs a small file system of its own.
TEST(FilePublishing, AFullDiskSaysNoSpaceLeft) {
    TempDir dir;
    const std::string small = dir.file("small");
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{small};
    const std::string big(200000, 'b');
    const Published p = publishNewFile(small + "/SSTV-07Jan2014-090503.png", 1, big.data(), big.size());
    const Published t = publishToTarget(small + "/out.wav", big.data(), big.size());
    const std::set<std::string> left = allEntries(small);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find("No space left on device"), std::string::npos) << p.error;
    EXPECT_FALSE(t.ok);
    EXPECT_NE(t.error.find("No space left on device"), std::string::npos) << t.error;
    EXPECT_TRUE(left.empty()) << *left.begin();
}

} // namespace
} // namespace corvilux::test

// Where `decode` and `encode` put their files: concurrent runs into one folder, targets
// that are no regular file, numbered neighbours taken by others, and a full disk; and a
// photo far larger than what is sent.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QImage>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "cli/CliSupport.h"
#include "support/LargeJpeg.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

namespace fs = std::filesystem;

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// B&W 8: the shortest picture, a recording of about ten seconds.
void writeBw8(const std::string& path) {
    SSTVModeTable modes{};
    CreateSSTVModes(modes);
    const SSTVMode& m = modes[2];
    const TestSignal signal = makeTestSignal(modes, 2, testCard(m.pixelsPerLine, m.numLines));
    ASSERT_TRUE(writeAudio(path, signal.samples, 44100, SF_FORMAT_WAV));
}

bool isPng(const std::string& bytes) { return bytes.size() > 8 && bytes.compare(1, 3, "PNG") == 0; }

TEST(Saving, ConcurrentDecodesIntoOneFolderKeepEveryPicture) {
    TempDir dir;
    writeBw8(dir.file("bw8.wav"));
    constexpr int kRuns = 24;
    std::vector<std::unique_ptr<Child>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<Child>());
        ASSERT_TRUE(runs.back()->start({"decode", dir.file("bw8.wav"), "-o", dir.file("conc") + "/"},
                                       dir.file("out" + std::to_string(i)), dir.file("err" + std::to_string(i))));
    }
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(runs[size_t(i)]->wait(120000), 0) << readText(dir.file("err" + std::to_string(i)));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("conc"))) {
        names.insert(e.path().filename());
        // One name for every run: the first takes it, the others its "-N" neighbours.
        EXPECT_EQ(e.path().filename().string().rfind("bw8-1-B_W_8_sec", 0), 0u) << e.path();
        EXPECT_EQ(QImage(QString::fromStdString(e.path().string())).size(), QSize(320, 256)) << e.path();
    }
    EXPECT_EQ(names.size(), size_t(kRuns));
}

// -o at something that is no regular file: a device is refused, a FIFO written into, a
// link to a file outside the folder neither replaced nor written through.
TEST(Saving, OutputTargetsThatAreNoRegularFile) {
    TempDir dir;
    writeBw8(dir.file("bw8.wav"));
    QImage card(320, 256, QImage::Format_RGB32);
    card.fill(QColor(200, 100, 50));
    ASSERT_TRUE(card.save(QString::fromStdString(dir.file("card.png"))));
    TempDir elsewhere;
    const std::string outside = elsewhere.file("precious.png");
    writeText(outside, "not to be touched");

    for (const char* command : {"decode", "encode"}) {
        SCOPED_TRACE(command);
        const std::vector<std::string> head = std::string(command) == "decode"
                                                  ? std::vector<std::string>{"decode", "bw8.wav"}
                                                  : std::vector<std::string>{"encode", "card.png", "-m", "2"};
        // encode names its format by the extension, so its targets carry one.
        const std::string extension = std::string(command) == "decode" ? ".png" : ".wav";
        auto run = [&](const std::string& target) {
            std::vector<std::string> args = head;
            args.insert(args.end(), {"-o", target});
            return runCorvilux(args, dir, inFolder(dir.path()));
        };

        // A device node: refused, still a device.
        if (::mknod(dir.file("nulldev" + extension).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
            const RunResult r = run("nulldev" + extension);
            EXPECT_EQ(r.status, 2) << describe(r);
            EXPECT_NE(r.err.find("nulldev" + extension + " is a device"), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir.file("nulldev" + extension))));
            fs::remove(dir.file("nulldev" + extension));
        } else {
            std::printf("no device node without root: that case is left out\n");
        }

        // A link to a file outside: refused, the link and the file as they were.
        fs::create_symlink(outside, dir.file("link" + extension));
        const RunResult linked = run("link" + extension);
        EXPECT_EQ(linked.status, 2) << describe(linked);
        EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
        EXPECT_EQ(fs::read_symlink(dir.file("link" + extension)), outside);
        EXPECT_EQ(readText(outside), "not to be touched");
        fs::remove(dir.file("link" + extension));

        // The user's FIFO: the file goes through it.
        ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = readText(dir.file("pipe")); });
        const RunResult piped = run("pipe");
        reader.join();
        EXPECT_EQ(piped.status, 0) << describe(piped);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("pipe"))));
        if (std::string(command) == "decode") EXPECT_TRUE(isPng(received)) << received.size();
        else EXPECT_EQ(received.compare(0, 4, "RIFF"), 0) << received.size();
        fs::remove(dir.file("pipe"));
    }
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename(), ".corvilux-partial");
}

// -o pic.png numbers further pictures, but skips a pic-2.png it never made.
TEST(Saving, NumberedPicturesSkipNamesTakenByOthers) {
    TempDir dir;
    writeBw8(dir.file("bw8.wav"));
    writeText(dir.file("pic-2.png"), "someone else's");
    const RunResult r = runCorvilux({"decode", "bw8.wav", "bw8.wav", "bw8.wav", "-o", "pic.png", "--json"}, dir,
                                    inFolder(dir.path()));
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << describe(r);
    EXPECT_EQ(jsonField(out[0], "file"), "pic.png");
    EXPECT_EQ(jsonField(out[1], "file"), "pic-3.png");
    EXPECT_EQ(jsonField(out[2], "file"), "pic-4.png");
    EXPECT_EQ(readText(dir.file("pic-2.png")), "someone else's");
    for (const char* name : {"pic.png", "pic-3.png", "pic-4.png"})
        EXPECT_EQ(QImage(QString::fromStdString(dir.file(name))).size(), QSize(320, 256)) << name;
}

// -o -: standard output gets the files alone (every picture one after the other, or the
// whole WAV), the descriptions go to standard error.
TEST(Saving, StandardOutputGetsTheFilesAlone) {
    TempDir dir;
    writeBw8(dir.file("bw8.wav"));
    const RunResult stream = runCorvilux({"decode", "bw8.wav", "bw8.wav", "-o", "-", "--json"}, dir, inFolder(dir.path()));
    ASSERT_EQ(stream.status, 0) << describe(stream);
    EXPECT_TRUE(isPng(stream.out));
    const size_t second = stream.out.find("\x89PNG", 8);
    ASSERT_NE(second, std::string::npos) << "both pictures, one after the other";
    EXPECT_TRUE(QImage::fromData(reinterpret_cast<const uchar*>(stream.out.data()), int(second), "PNG").size() ==
                QSize(320, 256));
    EXPECT_EQ(lines(stream.err).size(), 2u) << stream.err;
    EXPECT_FALSE(fs::exists(dir.file("-")));

    QImage card(320, 256, QImage::Format_RGB32);
    card.fill(QColor(200, 100, 50));
    ASSERT_TRUE(card.save(QString::fromStdString(dir.file("card.png"))));
    const RunResult wav = runCorvilux({"encode", "card.png", "-m", "2", "-o", "-"}, dir, inFolder(dir.path()));
    ASSERT_EQ(wav.status, 0) << describe(wav);
    ASSERT_GT(wav.out.size(), 44u);
    EXPECT_EQ(wav.out.compare(0, 4, "RIFF"), 0);
    uint32_t riffSize = 0; // little-endian at 4
    for (int k = 3; k >= 0; --k) riffSize = riffSize << 8 | uint8_t(wav.out[size_t(4 + k)]);
    EXPECT_EQ(riffSize + 8, wav.out.size()) << "nothing but the WAV";
    EXPECT_NE(wav.err.find("B&W 8"), std::string::npos) << wav.err;
}

// A full disk says so in one line, with nothing left behind.
TEST(Saving, AFullDiskSaysNoSpaceLeft) {
    TempDir dir;
    writeBw8(dir.file("bw8.wav"));
    const std::string small = dir.file("small");
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{small};
    {
        // Filled up to the last byte.
        FILE* filler = std::fopen((small + "/filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    const RunResult folder = runCorvilux({"decode", "bw8.wav", "-o", "small/"}, dir, inFolder(dir.path()));
    const RunResult file = runCorvilux({"decode", "bw8.wav", "-o", "small/pic.png"}, dir, inFolder(dir.path()));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(small))
        if (e.path().filename() != "filler") left.push_back(e.path().filename());
    for (const RunResult& r : {folder, file}) {
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("libpng"), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

// -o names the format by its extension; an unknown one or a missing folder is refused in
// one line before anything is written.
TEST(Encode, WritesTheFormatItsExtensionNamesOrRefuses) {
    TempDir dir;
    QImage card(320, 256, QImage::Format_RGB32);
    card.fill(QColor(200, 100, 50));
    ASSERT_TRUE(card.save(QString::fromStdString(dir.file("card.png"))));
    const std::pair<const char*, const char*> written[] = {{"out.wav", "RIFF"}, {"out.FLAC", "fLaC"}, {"out.ogg", "OggS"}};
    for (const auto& [name, magic] : written) {
        const RunResult r = runCorvilux({"encode", "card.png", "-m", "bw8", "-o", name}, dir, inFolder(dir.path()));
        ASSERT_EQ(r.status, 0) << name << "\n" << describe(r);
        EXPECT_EQ(readText(dir.file(name)).substr(0, 4), magic) << name;
        // And the recording decodes again.
        const RunResult back = runCorvilux({"decode", name, "-o", std::string(name) + ".png", "--json"}, dir, inFolder(dir.path()));
        ASSERT_EQ(back.status, 0) << name << "\n" << describe(back);
        EXPECT_EQ(jsonField(back.out, "mode"), "B&W 8 sec") << back.out;
    }
    const std::pair<const char*, const char*> refused[] = {
        {"out.mp3", "-o out.mp3: unknown sound file extension (use .wav, .flac or .ogg)"},
        {"out", "-o out: unknown sound file extension"},
        {"missing/out.wav", "folder 'missing' does not exist"},
        {"card.png/out.wav", "'card.png' is not a folder"},
    };
    for (const auto& [name, message] : refused) {
        const RunResult r = runCorvilux({"encode", "card.png", "-m", "bw8", "-o", name}, dir, inFolder(dir.path()));
        EXPECT_EQ(r.status, 2) << name << "\n" << describe(r);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    }
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A 100-megapixel photo is sent: read reduced from the start, within 200 MB.
TEST(Encode, AHundredMegapixelPhotoIsSentInLittleMemory) {
    TempDir dir;
    ASSERT_TRUE(writeLargeJpeg(dir.file("photo.jpg"), 10000, 10000, 6));
    const RunResult r = runCorvilux({"encode", "photo.jpg", "-m", "44", "-o", "photo.wav"}, dir, inFolder(dir.path()));
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_GT(fs::file_size(dir.file("photo.wav")), 44100u * 2 * 100) << "a Martin M1 transmission";
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("peak memory of the largest child so far: %ld MB\n", usage.ru_maxrss / 1024);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under the sanitizers every allocation carries extra memory (the race checker's shadow
    // four times what is touched): the figure means nothing there.
    EXPECT_LT(usage.ru_maxrss, 200L * 1024);
#endif
}

} // namespace
} // namespace corvilux::test

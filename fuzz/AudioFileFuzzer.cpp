// The audio-file reader on arbitrary bytes: as a file for libsndfile (with the format
// detection, resampling and mixdown behind it) or as raw 16-bit samples on a stream at an
// arbitrary rate. The first byte chooses; for the stream the next four give the rate.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/audio/AudioFile.h"

namespace {

// A compressed file can claim hours of audio: what comes out is bounded, the reading is not.
constexpr int64_t kMostSamples = 4 << 20;

void readAll(corvilux::AudioFileReader& reader) {
    std::vector<int16_t> chunk(4096);
    int64_t total = 0;
    for (;;) {
        const int64_t got = reader.read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (got < 0 || got > static_cast<int64_t>(chunk.size())) __builtin_trap();
        if (got == 0 || (total += got) >= kMostSamples) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool stream = (data[0] & 1) != 0;
    ++data;
    --size;
    corvilux::AudioFileReader reader;
    std::string error;
    if (!stream) {
        const std::string path = corvilux::fuzz::writeInput(data, size, ".snd");
        if (reader.open(path, &error)) {
            if (reader.sourceRate() <= 0 || reader.sourceChannels() <= 0) __builtin_trap();
            readAll(reader);
        } else if (error.empty()) {
            __builtin_trap(); // a refusal always says why
        }
        corvilux::fuzz::removeInput(path);
        return 0;
    }
    if (size < 4) return 0;
    int32_t rate;
    std::memcpy(&rate, data, 4);
    data += 4;
    size -= 4;
    const int fd = memfd_create("corvilux-fuzz-stream", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    if (reader.openRawStream(fd, rate, &error))
        readAll(reader);
    else if (error.empty())
        __builtin_trap();
    close(fd);
    return 0;
}

// Audio files for the command-line tool: libsndfile reading, libsoxr resampling to 44100 Hz,
// mixdown to mono, and 16-bit mono WAV writing that never leaves half a file behind and
// never replaces anything but a regular file the user named.
#include "platform/audio/AudioFile.h"
#include "common/SampleRate.h"
#include "platform/FilePublishing.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvilux {
namespace {

constexpr int kOutputRate = kSampleRateHz;
constexpr int kMinimumRate = 1000;
constexpr int kMaximumRate = 10000000;
constexpr int64_t kChunkSamples = 8192; // mono samples read from the source per step

int16_t toSample(float x) {
    // Full scale is 32768 so that 16-bit sources come back bit-exact.
    const float v = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(v));
}

std::string describeErrno(const std::string& path, int err) {
    if (err == ENOENT) return path + ": no such file";
    if (err == EACCES) return path + ": permission denied";
    return path + ": " + std::strerror(err);
}

} // namespace

struct AudioFileReader::Impl {
    SNDFILE* file = nullptr;
    int rawFd = -1; // raw signed 16-bit mono stream (standard input), not owned
    int rate = 0;
    int channels = 0;
    int64_t frames = 0; // of the source, 0 when unknown
    bool direct = false; // 16-bit mono at 44100 Hz: samples pass as they are
    soxr_t resampler = nullptr;

    std::vector<float> frameBuffer; // interleaved source frames
    std::vector<unsigned char> rawBytes;
    size_t rawCarry = 0;             // bytes of a sample split across reads
    std::vector<float> mono;         // one chunk mixed down
    std::vector<float> ready;        // samples at 44100 Hz not yet handed out
    size_t readyPos = 0;
    std::string readError;
    bool inputDone = false;
    bool flushed = false;

    ~Impl() { close(); }

    void close() {
        if (file) sf_close(file);
        file = nullptr;
        if (resampler) soxr_delete(resampler);
        resampler = nullptr;
        rawFd = -1;
    }

    bool prepare(std::string* error, const std::string& what) {
        if (rate < kMinimumRate || rate > kMaximumRate) {
            if (error)
                *error = what + ": unsupported sample rate " + std::to_string(rate) + " Hz (" +
                         std::to_string(kMinimumRate) + ".." + std::to_string(kMaximumRate) + ")";
            return false;
        }
        if (rate != kOutputRate) {
            soxr_error_t err = nullptr;
            resampler = soxr_create(rate, kOutputRate, 1, &err, nullptr, nullptr, nullptr);
            if (!resampler || err) {
                if (error) *error = what + ": cannot resample from " + std::to_string(rate) + " Hz (" +
                                    (err ? err : "soxr") + ")";
                return false;
            }
        }
        mono.resize(kChunkSamples);
        const int64_t framesPerChunk = std::max<int64_t>(1, kChunkSamples / std::max(1, channels));
        if (file) frameBuffer.resize(static_cast<size_t>(framesPerChunk * channels));
        if (rawFd >= 0) rawBytes.resize(static_cast<size_t>(kChunkSamples * 2));
        return true;
    }

    // One chunk of source samples mixed to mono in mono[0..n); 0 at the end (or on a read error).
    int64_t readSourceChunk() {
        if (file) {
            const int64_t want = static_cast<int64_t>(frameBuffer.size()) / channels;
            const sf_count_t got = sf_readf_float(file, frameBuffer.data(), want);
            if (got <= 0) return 0;
            if (channels == 1) {
                std::copy_n(frameBuffer.data(), got, mono.data());
            } else {
                for (sf_count_t i = 0; i < got; ++i) {
                    float sum = 0;
                    for (int c = 0; c < channels; ++c) sum += frameBuffer[static_cast<size_t>(i * channels + c)];
                    mono[static_cast<size_t>(i)] = sum / static_cast<float>(channels);
                }
            }
            return got;
        }
        if (rawFd >= 0) {
            // Whatever the pipe has now (at least one byte), so live audio is passed on as it comes.
            ssize_t got;
            do {
                got = ::read(rawFd, rawBytes.data() + rawCarry, rawBytes.size() - rawCarry);
            } while (got < 0 && errno == EINTR);
            if (got < 0) readError = describeErrno("standard input", errno);
            if (got <= 0) return 0;
            const size_t bytes = rawCarry + static_cast<size_t>(got);
            const size_t samples = bytes / 2;
            for (size_t i = 0; i < samples; ++i) {
                int16_t s;
                std::memcpy(&s, rawBytes.data() + 2 * i, 2);
                mono[i] = static_cast<float>(s) / 32768.0f;
            }
            rawCarry = bytes % 2;
            if (rawCarry) rawBytes[0] = rawBytes[bytes - 1];
            if (samples == 0) return readSourceChunk();
            return static_cast<int64_t>(samples);
        }
        return 0;
    }

    // Appends to `ready` what the resampler gives for in[0..n) (in null: the final flush).
    void resample(const float* in, size_t n) {
        const double ratio = static_cast<double>(kOutputRate) / rate;
        const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(kChunkSamples) * ratio)) + 1024;
        size_t offset = 0;
        for (;;) {
            const size_t start = ready.size();
            ready.resize(start + room);
            size_t used = 0, produced = 0;
            soxr_process(resampler, in ? in + offset : nullptr, in ? n - offset : 0, &used, ready.data() + start,
                         room, &produced);
            ready.resize(start + produced);
            offset += used;
            if (!in) {
                if (produced == 0) flushed = true;
                return;
            }
            if (offset >= n || (used == 0 && produced == 0)) return;
        }
    }

    // Refills `ready`; false when nothing more will come.
    bool refill() {
        ready.clear();
        readyPos = 0;
        while (ready.empty()) {
            if (!inputDone) {
                const int64_t n = readSourceChunk();
                if (n == 0) {
                    inputDone = true;
                    continue;
                }
                if (resampler) {
                    resample(mono.data(), static_cast<size_t>(n));
                } else {
                    ready.assign(mono.begin(), mono.begin() + n);
                }
            } else {
                if (!resampler || flushed) return false;
                resample(nullptr, 0);
            }
        }
        return true;
    }

};

AudioFileReader::AudioFileReader() : impl_(std::make_unique<Impl>()) {}
AudioFileReader::~AudioFileReader() = default;

bool AudioFileReader::open(const std::string& path, std::string* error) {
    impl_ = std::make_unique<Impl>();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = describeErrno(path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = path + ": is a folder, not an audio file";
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        if (error) *error = path + ": empty file";
        return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        if (error) *error = describeErrno(path, errno);
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        if (error) *error = path + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")";
        return false;
    }
    impl_->file = file;
    impl_->rate = info.samplerate;
    impl_->channels = info.channels;
    impl_->frames = (info.frames > 0 && info.frames < SF_COUNT_MAX) ? info.frames : 0;
    impl_->direct = info.channels == 1 && info.samplerate == kOutputRate && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (info.channels < 1) {
        if (error) *error = path + ": no audio channels";
        impl_->close();
        return false;
    }
    if (!impl_->prepare(error, path)) {
        impl_->close();
        return false;
    }
    return true;
}

bool AudioFileReader::openRawStream(int fd, int rate, std::string* error) {
    impl_ = std::make_unique<Impl>();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = errno == EBADF ? "standard input is closed" : describeErrno("standard input", errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = "standard input is a folder, not audio";
        return false;
    }
    impl_->rawFd = fd;
    impl_->rate = rate;
    impl_->channels = 1;
    if (!impl_->prepare(error, "standard input")) {
        impl_->close();
        return false;
    }
    return true;
}

int64_t AudioFileReader::read(int16_t* out, int64_t n) {
    if (impl_->direct) {
        const sf_count_t got = sf_readf_short(impl_->file, out, n);
        return got > 0 ? got : 0;
    }
    int64_t done = 0;
    while (done < n) {
        if (impl_->readyPos >= impl_->ready.size() && !impl_->refill()) break;
        const size_t take =
            std::min<size_t>(static_cast<size_t>(n - done), impl_->ready.size() - impl_->readyPos);
        for (size_t i = 0; i < take; ++i) out[done + static_cast<int64_t>(i)] = toSample(impl_->ready[impl_->readyPos + i]);
        impl_->readyPos += take;
        done += static_cast<int64_t>(take);
        if (impl_->rawFd >= 0) break; // a live stream hands out what it has
    }
    return done;
}

const std::string& AudioFileReader::readError() const { return impl_->readError; }

int AudioFileReader::sourceRate() const { return impl_->rate; }
int AudioFileReader::sourceChannels() const { return impl_->channels; }

double AudioFileReader::durationSeconds() const {
    return impl_->rate > 0 ? static_cast<double>(impl_->frames) / impl_->rate : 0.0;
}

namespace {

// libsndfile writing into memory, so the finished WAV can be published in one step (and
// written into a pipe, which a WAV header cannot be patched in).
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? memoryLength(user) : 0;
    m->position = std::max<sf_count_t>(0, base + offset);
    return m->position;
}

sf_count_t memoryRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t available = std::max<sf_count_t>(0, memoryLength(user) - m->position);
    const sf_count_t n = std::min(count, available);
    if (n > 0) std::memcpy(out, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}

sf_count_t memoryWrite(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const size_t end = static_cast<size_t>(m->position + count);
    if (end > m->bytes.size()) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->position, in, static_cast<size_t>(count));
    m->position += count;
    return count;
}

sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

} // namespace

std::optional<SoundFormat> soundFormatForPath(const std::string& path) {
    if (path == "-") return SoundFormat::Wav;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "wav" || extension == "wave") return SoundFormat::Wav;
    if (extension == "flac") return SoundFormat::Flac;
    if (extension == "ogg" || extension == "oga") return SoundFormat::Ogg;
    return std::nullopt;
}

namespace {

int libsndfileFormat(SoundFormat format) {
    switch (format) {
    case SoundFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFormat::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Wav: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

} // namespace

bool writeSound16Mono(const std::string& path, SoundFormat format, const int16_t* samples, int64_t count, int rate,
                      std::string* error) {
    if (rate <= 0 || count < 0) {
        if (error) *error = path + ": bad sample rate or length";
        return false;
    }
    MemoryFile memory;
    memory.bytes.reserve(static_cast<size_t>(count) * 2 + 64);
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = libsndfileFormat(format);
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) {
        if (error) *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    bool ok = true;
    constexpr int64_t kWriteChunk = 65536;
    for (int64_t done = 0; done < count && ok; done += kWriteChunk) {
        const int64_t n = std::min(kWriteChunk, count - done);
        ok = sf_write_short(file, samples + done, n) == n;
    }
    if (!ok && error) *error = path + ": " + sf_strerror(file);
    if (sf_close(file) != 0 && ok) {
        ok = false;
        if (error) *error = path + ": cannot finish the sound file";
    }
    if (!ok) return false;
    const Published published = publishToTarget(path, memory.bytes.data(), memory.bytes.size());
    if (!published.ok && error) *error = published.error;
    return published.ok;
}

bool writeWav16Mono(const std::string& path, const int16_t* samples, int64_t count, int rate, std::string* error) {
    return writeSound16Mono(path, SoundFormat::Wav, samples, count, rate, error);
}

} // namespace corvilux

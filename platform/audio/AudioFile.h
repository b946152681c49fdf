// Audio files for the command-line tool: any format libsndfile reads, streamed as 44100 Hz
// mono 16-bit samples (mixed down, resampled with libsoxr); and 16-bit mono WAV, FLAC or OGG output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvilux {

class AudioFileReader {
public:
    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // False with error set (naming the problem) when the file is missing, unreadable or not audio.
    bool open(const std::string& path, std::string* error);
    // Raw signed 16-bit mono samples in host byte order from fd (not closed here), at rate Hz:
    // standard input piped from a receiver. read() then returns as soon as some audio came.
    bool openRawStream(int fd, int rate, std::string* error);
    // Up to n samples at 44100 Hz mono; 0 at the end. Memory use does not grow with the file.
    int64_t read(int16_t* out, int64_t n);
    // Why the stream ended early (a read that failed), empty when it simply ended.
    const std::string& readError() const;
    int sourceRate() const;
    int sourceChannels() const;
    double durationSeconds() const; // of the source, 0 when unknown

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The sound file formats the command line writes.
enum class SoundFormat { Wav, Flac, Ogg };

// The format the extension of path names (.wav/.wave, .flac, .ogg/.oga, in any case);
// "-" (standard output) is WAV. nullopt for any other extension or none.
std::optional<SoundFormat> soundFormatForPath(const std::string& path);

// Writes samples as 16-bit mono (Vorbis for OGG) at rate in format, published as
// writeWav16Mono does.
bool writeSound16Mono(const std::string& path, SoundFormat format, const int16_t* samples, int64_t count, int rate,
                      std::string* error);

// Writes samples as a 16-bit mono WAV at rate to the file the user named, as
// publishToTarget does: "-" and a FIFO are written into, a device or a link is refused.
bool writeWav16Mono(const std::string& path, const int16_t* samples, int64_t count, int rate, std::string* error);

} // namespace corvilux

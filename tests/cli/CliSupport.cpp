// Helpers of the command-line tests.
#include "cli/CliSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace corvilux::test {
namespace {

int runsStarted = 0; // names each run's output files

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digitsInRange(const std::string& s, size_t at, int low, int high) {
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return false;
    const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return v >= low && v <= high;
}

pid_t spawnCorvilux(const std::vector<std::string>& args, const std::string& cwd, const std::string& in,
                    const std::string& out, const std::string& err, bool inClosed = false) {
    std::vector<std::string> argv{CORVILUX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls from here on.
    const int fdIn = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(126);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    if (inClosed) close(0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(cargv[0], cargv.data());
    _exit(127);
}

int waitFor(pid_t pid, int timeoutMs, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return 1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace


RunOptions inFolder(const std::string& cwd) {
    RunOptions o;
    o.cwd = cwd;
    return o;
}

RunOptions withStdin(const std::string& file) {
    RunOptions o;
    o.stdinFile = file;
    return o;
}

RunOptions withStdinClosed() {
    RunOptions o;
    o.stdinClosed = true;
    return o;
}

RunOptions withTimeout(int timeoutMs) {
    RunOptions o;
    o.timeoutMs = timeoutMs;
    return o;
}

RunResult runCorvilux(const std::vector<std::string>& args, const TempDir& dir, const RunOptions& options) {
    const std::string stem = dir.file(".run" + std::to_string(++runsStarted));
    RunResult result;
    const pid_t pid = spawnCorvilux(args, options.cwd, options.stdinFile, stem + ".out", stem + ".err", options.stdinClosed);
    if (pid < 0) return result;
    if (!waitFor(pid, options.timeoutMs, &result.status)) {
        kill(pid, SIGKILL);
        int ignored;
        waitFor(pid, 5000, &ignored);
        result.status = -1;
    }
    result.out = readText(stem + ".out");
    result.err = readText(stem + ".err");
    return result;
}

Child::~Child() {
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        wait(5000);
    }
}

bool Child::start(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    pid_ = spawnCorvilux(args, "", "", outFile, errFile);
    return pid_ > 0;
}

void Child::signal(int sig) {
    if (pid_ > 0 && status_ == -1) kill(pid_, sig);
}

int Child::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (status_ != -1) return status_;
    int status = -1;
    if (!waitFor(pid_, timeoutMs, &status)) return -1;
    status_ = status;
    return status_;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool waitForListening(const std::string& outFile, int timeoutMs) {
    if (!waitUntil([&] { return readText(outFile).find("Waiting for VIS Start") != std::string::npos; }, timeoutMs))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return true;
}

int lastProgressLine(const std::string& out) {
    int line = -1;
    for (const std::string& l : lines(out))
        if (l.rfind("Line ", 0) == 0) line = std::atoi(l.c_str() + 5);
    return line;
}

std::vector<std::string> savedPictures(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (isPictureName(e.path().filename())) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool writeAudio(const std::string& path, const std::vector<int16_t>& samples, int rate, int format, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<int16_t> frames(samples.size() * static_cast<size_t>(channels));
    for (size_t i = 0; i < samples.size(); ++i)
        for (int c = 0; c < channels; ++c)
            frames[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(c == 0 ? samples[i] : samples[i] / 2);
    const bool ok = sf_writef_short(f, frames.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    return sf_close(f) == 0 && ok;
}

bool writeRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return static_cast<bool>(out);
}

double psnr(const QImage& decoded, const RgbPicture& source, int r0, int r1, int c0, int c1, bool luminance) {
    double squares = 0;
    long count = 0;
    for (int y = r0; y < r1; ++y) {
        for (int x = c0; x < c1; ++x) {
            const QRgb p = decoded.pixel(x, y);
            const uint8_t* q = source.at(x, y);
            if (luminance) {
                const double d = qRed(p) - (0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2]);
                squares += d * d;
                ++count;
            } else {
                const double dr = qRed(p) - q[0], dg = qGreen(p) - q[1], db = qBlue(p) - q[2];
                squares += dr * dr + dg * dg + db * db;
                count += 3;
            }
        }
    }
    if (count == 0) return 0;
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (squares / count));
}

double psnr(const QImage& decoded, const RgbPicture& source, const TestSignal& signal, bool luminance) {
    return psnr(decoded, source, signal.firstRow, signal.endRow, signal.firstColumn, signal.endColumn, luminance);
}

bool isPictureName(const std::string& name) {
    // SSTV-DDMonYYYY-HHMMSS, 21 characters, then ".png" or "-N.png".
    if (name.size() < 25 || name.compare(0, 5, "SSTV-") != 0 || !digitsInRange(name, 5, 1, 31)) return false;
    if (std::find(std::begin(kMonths), std::end(kMonths), name.substr(7, 3)) == std::end(kMonths)) return false;
    for (size_t i = 10; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    if (name[14] != '-' || !digitsInRange(name, 15, 0, 23) || !digitsInRange(name, 17, 0, 59) ||
        !digitsInRange(name, 19, 0, 60))
        return false;
    std::string rest = name.substr(21);
    if (rest.size() > 5 && rest[0] == '-') {
        size_t i = 1;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
        if (i == 1) return false;
        rest = rest.substr(i);
    }
    return rest == ".png";
}

std::vector<std::string> pictureNames(const TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& n : dir.entries())
        if (n.size() > 4 && n[0] != '.' && n.compare(n.size() - 4, 4, ".png") == 0) names.push_back(n);
    return names;
}

std::optional<std::string> jsonField(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return std::nullopt;
    size_t i = at + tag.size();
    if (i < line.size() && line[i] == '"') {
        std::string value;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        return value;
    }
    const size_t end = line.find_first_of(",}", i);
    return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

} // namespace corvilux::test

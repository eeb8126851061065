#include "audio_sink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "output_file.h"

namespace zeevrc::tool {

namespace {

constexpr int kRate = 8000;

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

SF_INFO infoFor(int format) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = format;
    return info;
}

bool writable(int format) {
    SF_INFO info = infoFor(format);
    return sf_format_check(&info) != 0;
}

// libsndfile's major formats with the extension it gives each.
struct Major {
    int format;
    std::string extension;
};

std::vector<Major> majors() {
    std::vector<Major> out;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f{};
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f) == 0 && f.extension != nullptr) {
            out.push_back({f.format, lower(f.extension)});
        }
    }
    return out;
}

// 16-bit PCM where the format has it, Vorbis for Ogg, layer III for MPEG,
// otherwise the format's first writable subtype.
int subtypeFor(int major) {
    for (const int preferred : {SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III}) {
        if (writable(major | preferred)) {
            return major | preferred;
        }
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f{};
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &f, sizeof f) == 0 && writable(major | f.format)) {
            return major | f.format;
        }
    }
    return 0;
}

// Headerless output is the tool's own raw; Sound Designer II keeps its
// header in a resource fork, which libsndfile cannot write to a descriptor.
bool offered(int major) { return major != SF_FORMAT_RAW && major != SF_FORMAT_SD2; }

}  // namespace

AudioFormat defaultAudioFormat() { return {"wav", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}; }

std::optional<AudioFormat> audioFormatByName(const std::string& nameIn) {
    std::string name = lower(nameIn);
    if (name == "raw" || name == "pcm" || name == "s16le") {
        return AudioFormat{"raw", "raw", 0};
    }
    if (name == "wav") {
        return defaultAudioFormat();
    }
    if (name == "opus" && writable(SF_FORMAT_OGG | SF_FORMAT_OPUS)) {
        return AudioFormat{"opus", "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS};
    }
    // The usual names of formats libsndfile knows by another extension.
    std::string extension = name;
    if (name == "ogg") {
        extension = "oga";
    } else if (name == "mp3") {
        extension = "m1a";
    } else if (name == "aif") {
        extension = "aiff";
    }
    for (const Major& m : majors()) {
        if (m.extension == extension && offered(m.format)) {
            const int format = subtypeFor(m.format);
            if (format != 0) {
                return AudioFormat{name, name, format};
            }
        }
    }
    return std::nullopt;
}

std::string audioFormatNames() {
    std::vector<std::string> names;
    for (const Major& m : majors()) {
        const std::string n = m.extension == "oga" ? "ogg" : (m.extension == "m1a" ? "mp3" : m.extension);
        if (offered(m.format) && subtypeFor(m.format) != 0 &&
            std::find(names.begin(), names.end(), n) == names.end()) {
            names.push_back(n);
        }
    }
    names.push_back("raw");
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return out;
}

namespace {

// libsndfile's reason without its "System error : " wording.
std::string sndfileReason(SNDFILE* f) {
    std::string s = sf_strerror(f);
    for (const std::string_view prefix : {"System error : ", "System error: ", "Error : "}) {
        if (s.rfind(prefix, 0) == 0) {
            s.erase(0, prefix.size());
        }
    }
    while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

bool has32BitSizes(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF || major == SF_FORMAT_AU;
}

class SndfileSink final : public AudioSink {
public:
    SndfileSink(int fd, const AudioFormat& format, std::uint64_t maxBytes, WritebackPacer* pacer)
        : key_(format.key), maxBytes_(has32BitSizes(format.sndfileFormat) ? maxBytes : UINT64_MAX), pacer_(pacer) {
        SF_INFO info = infoFor(format.sndfileFormat);
        file_ = sf_open_fd(fd, SFM_WRITE, &info, 0);
        if (file_ == nullptr) {
            throw std::runtime_error("cannot write " + format.key + ": " + sndfileReason(nullptr));
        }
    }
    ~SndfileSink() override {
        if (file_ != nullptr) {
            sf_close(file_);
        }
    }
    SndfileSink(const SndfileSink&) = delete;
    SndfileSink& operator=(const SndfileSink&) = delete;

    // Samples are gathered and handed to libsndfile a block at a time (it
    // makes one write() per call); close() writes the rest.
    void write(std::span<const std::int16_t> samples) override {
        bytes_ += 2 * samples.size();
        if (bytes_ > maxBytes_) {
            throw std::runtime_error("longer than a " + key_ +
                                     " file can hold (4 GiB, about 74.5 hours); --output-format rf64 "
                                     "or w64 writes it");
        }
        while (!samples.empty()) {
            if (used_ == 0 && samples.size() >= kBuffered) {
                // A whole block straight from the caller's samples. The calls
                // stay a block each: encoders (Vorbis) give other bytes for
                // other call sizes.
                writeOut(samples.first(kBuffered));
                samples = samples.subspan(kBuffered);
                continue;
            }
            const std::size_t n = std::min(samples.size(), kBuffered - used_);
            std::copy_n(samples.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ += n;
            samples = samples.subspan(n);
            if (used_ == kBuffered) {
                flush();
            }
        }
    }

    void close() override {
        flush();
        SNDFILE* f = file_;
        file_ = nullptr;
        if (sf_close(f) != 0) {
            throw std::runtime_error("write failed: " + sndfileReason(nullptr));
        }
    }

private:
    static constexpr std::size_t kBuffered = 32768;  // samples: 64 KiB, about 4 s

    void flush() {
        const std::size_t n = used_;
        used_ = 0;
        writeOut(std::span(buffer_.data(), n));
    }

    void writeOut(std::span<const std::int16_t> samples) {
        const auto n = static_cast<sf_count_t>(samples.size());
        if (n > 0 && sf_writef_short(file_, samples.data(), n) != n) {
            throw std::runtime_error("write failed: " + sndfileReason(file_));
        }
        if (pacer_ != nullptr) {
            pacer_->written(2 * samples.size());
        }
    }

    SNDFILE* file_ = nullptr;
    std::string key_;
    std::uint64_t maxBytes_;
    WritebackPacer* pacer_;
    std::uint64_t bytes_ = 0;
    std::vector<std::int16_t> buffer_ = std::vector<std::int16_t>(kBuffered);
    std::size_t used_ = 0;
};

void putLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}

// The 44 bytes of a 16-bit mono WAV file's header for `dataBytes` of
// samples, as libsndfile writes them.
std::vector<std::uint8_t> wavHeader(std::uint32_t dataBytes) {
    std::vector<std::uint8_t> h;
    for (const char c : std::string_view("RIFF")) h.push_back(static_cast<std::uint8_t>(c));
    putLe32(h, 36 + dataBytes);
    for (const char c : std::string_view("WAVEfmt ")) h.push_back(static_cast<std::uint8_t>(c));
    putLe32(h, 16);
    putLe16(h, 1);         // PCM
    putLe16(h, 1);         // mono
    putLe32(h, kRate);
    putLe32(h, kRate * 2);  // bytes per second
    putLe16(h, 2);         // bytes per sample frame
    putLe16(h, 16);        // bits per sample
    for (const char c : std::string_view("data")) h.push_back(static_cast<std::uint8_t>(c));
    putLe32(h, dataBytes);
    return h;
}

// Headerless little-endian samples, optionally after a WAV header written
// up front (libsndfile cannot write WAV to a pipe: it seeks back to fill in
// the sizes).
class StreamSink final : public AudioSink {
public:
    StreamSink(int fd, bool wav, std::uint64_t frames, WritebackPacer* pacer = nullptr) : out_(fd), pacer_(pacer) {
        if (wav) {
            const std::uint64_t bytes = frames * 160 * 2;
            if (bytes > 0xFFFFFFFFull - 36) {
                throw std::runtime_error("too long for a WAV file");
            }
            out_.write(wavHeader(static_cast<std::uint32_t>(bytes)));
        }
    }

    void write(std::span<const std::int16_t> samples) override {
        std::array<std::uint8_t, 2 * 160> bytes{};
        std::size_t done = 0;
        while (done < samples.size()) {
            const std::size_t n = std::min<std::size_t>(160, samples.size() - done);
            for (std::size_t i = 0; i < n; ++i) {
                const auto v = static_cast<std::uint16_t>(samples[done + i]);
                bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            out_.write(std::span(bytes.data(), 2 * n));
            done += n;
        }
        if (pacer_ != nullptr) {
            pacer_->written(2 * static_cast<std::uint64_t>(samples.size()));
        }
    }

    void close() override { out_.flush(); }

private:
    FdWriter out_;
    WritebackPacer* pacer_;
};

// WAV (16-bit PCM) or headerless samples into a regular file, past the
// kernel's cache where the file system allows it (O_DIRECT): the samples go
// from an aligned buffer of 1 MiB to the device, with no copy into the page
// cache, no pages to allocate, write back and free. Each write waits for
// the device, so this sink runs behind a BackgroundSink. The last partial
// block and the header (its sizes known at the end) are written through
// the cache; a file system that refuses direct writes gets them all so.
// The bytes are those libsndfile writes.
class DirectSink final : public AudioSink {
public:
    DirectSink(int fd, bool wav, std::uint64_t maxBytes, WritebackPacer* pacer)
        : fd_(fd), wav_(wav), maxBytes_(wav ? maxBytes : UINT64_MAX), pacer_(pacer) {
        buffer_ = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, kBuffer));
        if (buffer_ == nullptr) {
            throw std::bad_alloc();
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
        if (wav_) {
            const std::vector<std::uint8_t> h = wavHeader(0);
            std::copy(h.begin(), h.end(), buffer_);
            used_ = h.size();
        }
    }
    ~DirectSink() override { std::free(buffer_); }
    DirectSink(const DirectSink&) = delete;
    DirectSink& operator=(const DirectSink&) = delete;

    void write(std::span<const std::int16_t> samples) override {
        bytes_ += 2 * samples.size();
        if (bytes_ > maxBytes_) {
            throw std::runtime_error("longer than a wav file can hold (4 GiB, about 74.5 hours); --output-format "
                                     "rf64 or w64 writes it");
        }
        while (!samples.empty()) {
            const std::size_t n = std::min(samples.size(), (kBuffer - used_) / 2);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(buffer_ + used_, samples.data(), 2 * n);
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    const auto v = static_cast<std::uint16_t>(samples[i]);
                    buffer_[used_ + 2 * i] = static_cast<std::uint8_t>(v & 0xFF);
                    buffer_[used_ + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
            used_ += 2 * n;
            samples = samples.subspan(n);
            if (used_ == kBuffer) {
                writeAt(buffer_, kBuffer, written_);
                written_ += kBuffer;
                used_ = 0;
                if (pacer_ != nullptr) {
                    pacer_->written(kBuffer);
                }
            }
        }
    }

    void close() override {
        // The rest through the cache: no padding to the alignment, no
        // truncation.
        cached();
        writeAt(buffer_, used_, written_);
        used_ = 0;
        if (wav_) {
            const std::vector<std::uint8_t> h = wavHeader(static_cast<std::uint32_t>(bytes_));
            writeAt(h.data(), h.size(), 0);
        }
    }

private:
    static constexpr std::size_t kAlign = 4096;     // of the buffer, the offsets, the lengths
    static constexpr std::size_t kBuffer = 1 << 20;  // bytes: about 66 s

    void cached() {
        if (direct_) {
            direct_ = false;
            const int flags = ::fcntl(fd_, F_GETFL);
            if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) {
                throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
            }
        }
    }

    void writeAt(const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
        while (n > 0) {
            const ssize_t k = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
            if (k < 0 && errno == EINTR) {
                continue;
            }
            if (k < 0 && errno == EINVAL && direct_) {
                cached();  // a file system that takes no direct writes of these
                continue;
            }
            if (k <= 0) {
                throw std::runtime_error(std::string("write failed: ") + std::strerror(k < 0 ? errno : EIO));
            }
            data += k;
            n -= static_cast<std::size_t>(k);
            offset += static_cast<std::uint64_t>(k);
        }
    }

    int fd_;
    bool wav_;
    std::uint64_t maxBytes_;
    WritebackPacer* pacer_;
    bool direct_ = false;
    std::uint8_t* buffer_ = nullptr;
    std::size_t used_ = 0;        // bytes in buffer_
    std::uint64_t written_ = 0;   // bytes in the file before buffer_
    std::uint64_t bytes_ = 0;     // sample bytes so far
};

// Another sink's writing on a thread of its own: samples are gathered in
// blocks, and while one block is written (copied into the kernel's cache,
// or encoded: FLAC, Ogg, MP3) the next one fills. An error of the writing
// is thrown by the next write() or by close(). The thread starts with the
// first full block: a short output never has one.
class BackgroundSink final : public AudioSink {
public:
    explicit BackgroundSink(std::unique_ptr<AudioSink> inner) : inner_(std::move(inner)) {
        filling_.reserve(kBlock);
        handed_.reserve(kBlock);
    }
    ~BackgroundSink() override { stop(); }
    BackgroundSink(const BackgroundSink&) = delete;
    BackgroundSink& operator=(const BackgroundSink&) = delete;

    void write(std::span<const std::int16_t> samples) override {
        while (!samples.empty()) {
            const std::size_t n = std::min(samples.size(), kBlock - filling_.size());
            filling_.insert(filling_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
            samples = samples.subspan(n);
            if (filling_.size() == kBlock) {
                hand();
            }
        }
    }

    void close() override {
        if (!thread_.joinable() && !filling_.empty()) {
            inner_->write(filling_);  // a short output: no thread for it
            filling_.clear();
        } else if (!filling_.empty()) {
            hand();
        }
        stop();
        if (error_) {
            std::rethrow_exception(std::exchange(error_, nullptr));
        }
        inner_->close();
    }

private:
    static constexpr std::size_t kBlock = 1 << 17;  // samples: 256 KiB, about 16 s

    // Passes the filled block to the thread once it has written the last one.
    void hand() {
        if (!thread_.joinable() && !inline_) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                inline_ = true;  // no thread to be had: written here
            }
        }
        if (inline_) {
            inner_->write(filling_);
            filling_.clear();
            return;
        }
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !full_; });
        if (error_) {
            std::rethrow_exception(std::exchange(error_, nullptr));
        }
        std::swap(filling_, handed_);
        full_ = true;
        lock.unlock();
        work_.notify_one();
        filling_.clear();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return full_ || stopping_; });
            if (!full_) {
                return;
            }
            lock.unlock();
            std::exception_ptr failed;
            try {
                inner_->write(handed_);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed && !error_) {
                error_ = failed;
            }
            full_ = false;
            idle_.notify_one();
        }
    }

    // Waits for the block in hand to be written and ends the thread.
    void stop() noexcept {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }

    std::unique_ptr<AudioSink> inner_;
    std::vector<std::int16_t> filling_;  // the caller's
    std::vector<std::int16_t> handed_;   // the thread's while full_
    std::thread thread_;
    bool inline_ = false;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    bool full_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
};

// Any format into a pipe: the file is made in a nameless temporary file,
// then copied.
class SpooledSink final : public AudioSink {
public:
    SpooledSink(int fd, const AudioFormat& format) : out_(fd) {
        spool_ = makeSpoolFile(format.key + " output");
        inner_ = makeFileSink(spool_, format);
    }
    ~SpooledSink() override {
        inner_.reset();
        ::close(spool_);
    }
    SpooledSink(const SpooledSink&) = delete;
    SpooledSink& operator=(const SpooledSink&) = delete;

    void write(std::span<const std::int16_t> samples) override { inner_->write(samples); }

    void close() override {
        inner_->close();
        if (::lseek(spool_, 0, SEEK_SET) != 0) {
            throw std::runtime_error(std::string("spool file: ") + std::strerror(errno));
        }
        std::array<std::uint8_t, 1 << 16> buf{};
        for (;;) {
            const ssize_t n = ::read(spool_, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw std::runtime_error(std::string("spool file: ") + std::strerror(errno));
            }
            if (n == 0) {
                break;
            }
            out_.write(std::span(buf.data(), static_cast<std::size_t>(n)));
        }
        out_.flush();
    }

private:
    FdWriter out_;
    int spool_ = -1;
    std::unique_ptr<AudioSink> inner_;
};

}  // namespace

std::unique_ptr<AudioSink> makeFileSink(int fd, const AudioFormat& format, std::uint64_t maxBytes,
                                        WritebackPacer* pacer) {
    if (format.raw()) {
        return std::make_unique<StreamSink>(fd, false, 0, pacer);
    }
    return std::make_unique<SndfileSink>(fd, format, maxBytes, pacer);
}

std::unique_ptr<AudioSink> makeDirectFileSink(int fd, const AudioFormat& format, std::uint64_t maxBytes,
                                              WritebackPacer* pacer) {
    if (format.raw() || format.sndfileFormat == defaultAudioFormat().sndfileFormat) {
        return std::make_unique<DirectSink>(fd, !format.raw(), maxBytes, pacer);
    }
    return makeFileSink(fd, format, maxBytes, pacer);
}

std::unique_ptr<AudioSink> makeBackgroundSink(std::unique_ptr<AudioSink> inner) {
    return std::make_unique<BackgroundSink>(std::move(inner));
}

std::unique_ptr<AudioSink> makeSpooledSink(int fd, const AudioFormat& format) {
    if (format.raw()) {
        return std::make_unique<StreamSink>(fd, false, 0);
    }
    return std::make_unique<SpooledSink>(fd, format);
}

std::unique_ptr<AudioSink> makeStreamSink(int fd, const AudioFormat& format, std::uint64_t frames) {
    if (!format.raw() && format.key != "wav") {
        return makeSpooledSink(fd, format);
    }
    return std::make_unique<StreamSink>(fd, !format.raw(), frames);
}

}  // namespace zeevrc::tool

// Where decoded samples go: a file in any format libsndfile writes (chosen
// by name or extension), headerless 16-bit little-endian samples, or a WAV
// stream on standard output whose header needs no seeking back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zeevrc::tool {

struct AudioFormat {
    std::string key;        // "wav", "flac", "raw", ...
    std::string extension;  // for output names: "wav", "flac", "raw", ...
    int sndfileFormat = 0;  // major | subtype; 0 for raw
    [[nodiscard]] bool raw() const noexcept { return sndfileFormat == 0; }
};

// The format for an --output-format name, or for a file extension (without
// the dot, any case); nullopt if libsndfile writes no such format.
[[nodiscard]] std::optional<AudioFormat> audioFormatByName(const std::string& name);
[[nodiscard]] AudioFormat defaultAudioFormat();  // WAV, 16-bit PCM
// Format names for help and error messages: "wav, flac, ogg, ..., raw".
[[nodiscard]] std::string audioFormatNames();

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // Completes the file; throws std::runtime_error on failure.
    virtual void close() = 0;
};

// The most sample bytes a format with 32-bit chunk sizes (WAV, AIFF, AU)
// can hold: a little under 4 GiB, 74 h 33 min of audio at 8000 Hz. A longer
// output is refused (std::runtime_error naming rf64 and w64) rather than
// written with sizes that wrap.
inline constexpr std::uint64_t kMaxBytes32 = 0xFFFFFFFFull - 4096;

class WritebackPacer;

// 8000 Hz mono into the open, seekable file descriptor `fd` (not closed
// here). `maxBytes` is kMaxBytes32 for WAV, AIFF and AU; a test lowers it.
// What is written is reported to `pacer` when there is one (a TempOutput's).
[[nodiscard]] std::unique_ptr<AudioSink> makeFileSink(int fd, const AudioFormat& format,
                                                      std::uint64_t maxBytes = kMaxBytes32,
                                                      WritebackPacer* pacer = nullptr);
// The same for a regular file the caller owns (a TempOutput's): WAV and raw
// are written past the kernel's cache where the file system allows it, each
// write waiting for the device (give it a thread: makeBackgroundSink).
[[nodiscard]] std::unique_ptr<AudioSink> makeDirectFileSink(int fd, const AudioFormat& format,
                                                            std::uint64_t maxBytes = kMaxBytes32,
                                                            WritebackPacer* pacer = nullptr);
// `inner` written on a thread of its own, in blocks, while the caller goes
// on (decoding); errors of the writing come from a later write() or close().
[[nodiscard]] std::unique_ptr<AudioSink> makeBackgroundSink(std::unique_ptr<AudioSink> inner);
// The same into a pipe or FIFO for any format: written to a nameless
// temporary file first, copied to `fd` on close().
[[nodiscard]] std::unique_ptr<AudioSink> makeSpooledSink(int fd, const AudioFormat& format);
// To a pipe: raw samples, or a WAV header for `frames` frames of 160
// samples followed by the samples; other formats through makeSpooledSink.
[[nodiscard]] std::unique_ptr<AudioSink> makeStreamSink(int fd, const AudioFormat& format,
                                                        std::uint64_t frames);

}  // namespace zeevrc::tool

// zeevrc::Decoder: the C++ face of the zeEVRCDec decoder.
//
// A thin RAII layer over the C interface of zeEVRCDec.h: one Decoder owns one
// decoder instance, decodes one packet per call and tells, beside the 160
// samples, what it did with the frame.
//
//   zeevrc::Decoder dec;
//   for (packet : packets) {
//       zeevrc::Frame f = dec.decode(packet);   // f.samples: 160 samples
//       if (f.info.outcome != zeevrc::Outcome::Decoded) { ...concealed... }
//   }
//
// Errors of the C layer (a rate byte that is not 0, 1, 3 or 4, a packet
// shorter than its rate needs, no memory) are thrown as zeevrc::Error, which
// carries the result code. Damaged frames are not errors: they are concealed
// and reported in FrameInfo.
//
// A Decoder is movable, not copyable; a moved-from Decoder holds no instance
// and every call on it but destruction and assignment throws Error with
// ZE_ERR_INVALID_ARG. Like the C instance, one Decoder must not be used from
// two threads at once; different Decoders may run on different threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zeEVRCDec.h"

namespace zeevrc {

inline constexpr std::size_t kSamplesPerFrame = 160;
inline constexpr int kSampleRate = 8000;
inline constexpr std::size_t kMaxPacketBytes = ZE_EVRC_MAX_PACKET_LENGTH;

// What the decoder did with a frame: the outcome of the C interface's
// FrameReport (ZE_FRAME_DECODED ... ZE_FRAME_ALL_ONES, same values).
enum class Outcome : int {
    Decoded = ZE_FRAME_DECODED,    // decoded normally
    Erased = ZE_FRAME_ERASED,      // concealed as erased: a blank, all-zero or rate-inconsistent
                                   // packet, or one of the first two of a run of all-ones eighth-rate packets
    Invalid = ZE_FRAME_INVALID,    // concealed after the frame failed a validity check (LSP order
                                   // or spacing, pitch delay, delta delay)
    AllOnes = ZE_FRAME_ALL_ONES,   // decoded as an all-ones eighth-rate frame (quietest energy row)
};

// "decoded", "erased", "invalid", "all-ones".
[[nodiscard]] std::string_view outcomeName(Outcome outcome) noexcept;

// The per-frame report.
struct FrameInfo {
    std::size_t bytesConsumed = 0;  // bytes the packet occupied, rate byte included
    std::uint8_t rateByte = 0;      // the packet's rate byte: 0, 1, 3 or 4
    int rate = 0;                   // rate the frame was decoded or concealed with: 1, 3 or 4
    Outcome outcome = Outcome::Decoded;
    // An eighth-rate frame whose LSPs failed the ordering or spacing check,
    // decoded with the previous frame's LSPs instead.
    bool eighthRateLspFallback = false;
};

// A decoded frame: the samples (8000 Hz, mono) and the report.
struct Frame {
    std::array<std::int16_t, kSamplesPerFrame> samples{};
    FrameInfo info;
};

// A failure of the C layer, with its result code.
class Error : public std::runtime_error {
public:
    explicit Error(zeEVRCResult code);
    Error(zeEVRCResult code, const std::string& message);
    [[nodiscard]] zeEVRCResult code() const noexcept { return code_; }

private:
    zeEVRCResult code_;
};

// The name of a result code ("ZE_ERR_INPUT_TOO_SHORT") and a sentence for it.
[[nodiscard]] std::string_view resultName(zeEVRCResult code) noexcept;
[[nodiscard]] std::string_view resultMessage(zeEVRCResult code) noexcept;

// The packet length (rate byte included) of a rate byte, 0 if the byte is not
// one of 0, 1, 3, 4.
[[nodiscard]] constexpr std::size_t packetLength(std::uint8_t rateByte) noexcept {
    constexpr std::uint32_t lengths[] = ZE_EVRC_PACKET_LENGTHS;
    return rateByte < std::size(lengths) ? lengths[rateByte] : 0;
}

// Which codebook tables a Decoder decodes with (ZE_PID_EVRC_CODEBOOKS).
enum class Codebooks : int {
    Provisional = 0,       // the provisional tables compiled into the library
    CompiledComplete = 1,  // the complete tables compiled into the library
    Loaded = 2,            // complete tables from a CodebookSet
};

// "provisional", "complete (compiled in)", "complete (loaded)".
[[nodiscard]] std::string_view codebooksName(Codebooks codebooks) noexcept;

// A codebook file that is not valid: code() is ZE_ERR_EVRC_INVALID_CODEBOOKS
// (or ZE_ERR_OUT_OF_MEMORY), reason() the library's message, "LINE:COLUMN:
// what" of the first problem (docs/codebooks.md).
class CodebookSetError : public Error {
public:
    CodebookSetError(zeEVRCResult code, std::string reason);
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Complete codebook tables loaded at run time from the text of a codebook
// file (zeEVRCDecCodebooksParse), owned RAII-style. Immutable: any number of
// Decoders on any threads may share one set. It must outlive every Decoder
// made with it. Movable, not copyable; a moved-from set holds nothing.
//
//   zeevrc::CodebookSet set(fileText);   // throws CodebookSetError
//   zeevrc::Decoder dec(set);
class CodebookSet {
public:
    explicit CodebookSet(std::string_view text);
    ~CodebookSet();
    CodebookSet(CodebookSet&& other) noexcept;
    CodebookSet& operator=(CodebookSet&& other) noexcept;
    CodebookSet(const CodebookSet&) = delete;
    CodebookSet& operator=(const CodebookSet&) = delete;

    // The C set, still owned here.
    [[nodiscard]] const zeEVRCCodebookSet* get() const noexcept { return set_; }

private:
    zeEVRCCodebookSet* set_ = nullptr;
};

class Decoder {
public:
    // Creates an instance; throws Error(ZE_ERR_OUT_OF_MEMORY) if that fails.
    Decoder();
    // Creates an instance decoding with `set`'s tables, which must outlive
    // it; a moved-from set gives the compiled-in tables.
    explicit Decoder(const CodebookSet& set);
    // A temporary set would die before the Decoder.
    explicit Decoder(CodebookSet&& set) = delete;
    ~Decoder();
    Decoder(Decoder&& other) noexcept;
    Decoder& operator=(Decoder&& other) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes one packet (rate byte first; bytes past the packet's length
    // are not read) into `samples`.
    FrameInfo decode(std::span<const std::uint8_t> packet,
                     std::span<std::int16_t, kSamplesPerFrame> samples);
    // The same, returning the samples.
    [[nodiscard]] Frame decode(std::span<const std::uint8_t> packet);

    // The adaptive postfilter, on after creation; a change applies from the
    // next packet.
    [[nodiscard]] bool postfilter() const;
    void setPostfilter(bool on);

    // True if the library was built with the complete codebook tables.
    [[nodiscard]] static bool completeCodebooks() noexcept;

    // The tables this instance decodes with.
    [[nodiscard]] Codebooks codebooks() const;

    // The C instance, for calls this class does not wrap; still owned here.
    [[nodiscard]] DecoderHandle* handle() const noexcept { return handle_; }

private:
    DecoderHandle* handle_ = nullptr;
};

}  // namespace zeevrc

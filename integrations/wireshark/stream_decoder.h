// One RTP stream's EVRC decoding for Wireshark's codec interface: the
// payloads of one stream arrive one at a time, RTP header stripped, and
// each is turned into the 160 samples of every frame it carries.
//
// Wireshark calls its codecs' decode twice per payload: first without an
// output buffer, to learn how many bytes to allocate, then with that
// buffer. The first call only parses the payload and leaves the decoder
// untouched; the second parses it again (the same answer: nothing the parse
// depends on changed in between) and decodes. So a payload is decoded once,
// whatever the caller does between the two calls.
//
// What a payload becomes:
// - every frame of a valid payload is one decoder packet, in the order the
//   payload carries them; blank, erasure and quarter-rate entries (frames
//   lost or unusable before they were sent) are blank packets, which the
//   decoder conceals;
// - a payload that cannot be trusted is concealed as the frames it most
//   likely held: header-free one frame, bundled the count its header
//   announces (one when even that is unreadable), compact the stream's
//   usual frames per packet (one before any is known);
// - an empty payload yields nothing;
// - Wireshark 4.0 passes the RTP padding on with the payload (without the
//   header that announces it): a payload that cannot be trusted as it is,
//   or a compact bundle whose frame count is the stream's usual one only
//   without them, loses the padding octets its last octet counts.
//
// Interleaved bundles (interleave length above 0) cannot be put back in
// order here: the interface hands over neither timestamps nor a way to
// hold audio back, so their frames are decoded in arrival order.
//
// Compact bundles carry no rate: it follows from the length. Lengths that
// several rates divide (10 bytes: one half-rate or five eighth-rate frames)
// are settled by the stream's usual frames per packet, the count seen most
// often so far; before any count is known the largest rate that fits wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zeEVRCDec.h"
#include "zeevrc/rtp/payload_format.h"

namespace zeevrc::wireshark {

inline constexpr std::size_t kFrameSamples = 160;
inline constexpr std::size_t kFrameOutputBytes = kFrameSamples * sizeof(std::int16_t);  // 320

class StreamDecoder {
public:
    // A decoder of one stream in `format`; nullptr when memory runs out.
    // `codebooks` non-null: the instance decodes with that set, which must
    // outlive it.
    [[nodiscard]] static StreamDecoder* create(rtp::PayloadFormat format, const zeEVRCCodebookSet* codebooks) noexcept;
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Wireshark's decode: with `output` or `outputSize` null, returns the
    // bytes the payload's samples need and changes nothing. Otherwise decodes
    // the payload, writes the samples of as many whole frames as fit in
    // *outputSize bytes (all of them when the size from the first call is
    // given; the decoder still runs through every frame, so the stream stays
    // in step), stores the bytes written in *outputSize and returns them.
    std::size_t decode(const void* input, std::size_t inputSize, void* output, std::size_t* outputSize) noexcept;

    [[nodiscard]] rtp::PayloadFormat format() const noexcept { return format_; }
    // The tables the decoder uses, as ZE_PID_EVRC_CODEBOOKS tells them (0
    // provisional, 1 complete compiled in, 2 from a codebook set).
    [[nodiscard]] std::int32_t tables() const noexcept;

private:
    StreamDecoder(DecoderHandle* handle, rtp::PayloadFormat format) noexcept : handle_(handle), format_(format) {}

    // The decoder packets of one payload.
    struct Plan {
        rtp::Depacketized frames;
        std::size_t concealed = 0;  // blank packets standing in for an untrusted payload
        [[nodiscard]] std::size_t count() const noexcept { return frames.ok() ? frames.frameCount : concealed; }
    };
    [[nodiscard]] Plan plan(std::span<const std::uint8_t> payload) const noexcept;
    [[nodiscard]] std::uint32_t usualFramesPerPacket() const noexcept;
    void decodePacket(std::span<const std::uint8_t> packet, std::int16_t* pcm) noexcept;

    DecoderHandle* handle_;
    rtp::PayloadFormat format_;
    // How many payloads carried 1 ... 32 frames (compact bundles only).
    std::array<std::uint32_t, rtp::kMaxFramesPerPacket + 1> countsSeen_{};
};

}  // namespace zeevrc::wireshark

// Packet layout and the bit reader.
//
// A packet is a rate byte followed by the frame bits. The payload's bytes
// are copied into packedBytes (zero-padded to 32), and the reader takes the
// fields out most significant bit first: a field is the top bits of the
// eight bytes, read big-endian, from the byte it starts in, shifted past the
// bits of that byte already read.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "fixedpoint/types.h"
#include "interface/decoder_state.h"
#include "zeEVRCDec.h"

namespace zeevrc {

// Packet length per rate byte, rate byte included; only 0, 1, 3, 4 are rates.
// The public header's table, which the containers and the C++ API use too.
inline constexpr std::array<std::uint32_t, 5> kPacketLength = ZE_EVRC_PACKET_LENGTHS;

// Payload bytes of a rate (0, 1, 3 or 4).
[[nodiscard]] constexpr int payloadBytes(int rate) noexcept {
    return static_cast<int>(kPacketLength[static_cast<std::size_t>(rate)]) - 1;
}

// Fills packedBytes from the payload of the rate and puts the reader at its
// first bit (bitPosition 0); resets nothing else.
void unpackPayload(FrameParams& params, const std::uint8_t* payload, Word16 rate) noexcept;

// The n bits (1 <= n <= 57) of the frame from bit position pos on, as an
// unsigned value. Past the payload the reader sees the zero padding (a
// position beyond the bytes reads the last eight, all padding).
[[nodiscard]] inline std::uint64_t frameBitsWide(const FrameParams& params, int pos, int n) noexcept {
    const int at = std::min(pos >> 3, kPackedBytes - 8);
    std::uint64_t w;
    std::memcpy(&w, params.packedBytes.data() + at, sizeof w);
    if constexpr (std::endian::native == std::endian::little) {
        w = __builtin_bswap64(w);  // the bytes read big-endian
    }
    return (w << (pos & 7)) >> (64 - n);
}

// The same for a field of 1 <= n <= 16 bits.
[[nodiscard]] inline Word16 frameBits(const FrameParams& params, int pos, int n) noexcept {
    return static_cast<Word16>(frameBitsWide(params, pos, n));
}

// The frame's fields read in order. The reader keeps its position while it
// reads and leaves it in params.bitPosition when it goes out of scope, so a
// reader made later reads on from there.
class FieldReader {
public:
    // Starts a frame: its payload into packedBytes, the reader at its first bit.
    FieldReader(FrameParams& params, const std::uint8_t* payload, Word16 rate) noexcept : params_(params) {
        unpackPayload(params, payload, rate);
    }
    // Reads on from where the frame's reader stands (params.bitPosition).
    explicit FieldReader(FrameParams& params) noexcept : params_(params), pos_(params.bitPosition) {}
    ~FieldReader() { params_.bitPosition = static_cast<Word16>(pos_); }
    FieldReader(const FieldReader&) = delete;
    FieldReader& operator=(const FieldReader&) = delete;

    // The next n bits (1 <= n <= 16) into field.
    void read(Word16& field, int n) noexcept {
        field = frameBits(params_, pos_, n);
        pos_ += n;
    }

    // The next n bits (1 <= n <= 57) at once, for fields read together.
    [[nodiscard]] std::uint64_t readWide(int n) noexcept {
        const std::uint64_t v = frameBitsWide(params_, pos_, n);
        pos_ += n;
        return v;
    }

private:
    FrameParams& params_;
    int pos_ = 0;
};

}  // namespace zeevrc

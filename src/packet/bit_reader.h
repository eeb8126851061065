// Packet layout and the bit reader.
//
// A packet is a rate byte followed by the frame bits. The payload is turned
// into big-endian 16-bit words (zero-padded to 11), and readBits takes the
// fields out most significant bit first. The unread bits of the current word
// stay left-aligned in it: the reader consumes packedWords in place.
#pragma once

#include <array>
#include <cstdint>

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

// Fills packedWords from the payload of the rate, resets nothing else.
void unpackPayload(FrameParams& params, const std::uint8_t* payload, Word16 rate) noexcept;

// Reads the next n bits (1 <= n <= 16) into out as an unsigned value.
void readBits(Word16& out, FrameParams& params, int n) noexcept;

// The frame's fields read in order through the reader state of params
// (packedWords, bitsLeft, wordIndex).
class FieldReader {
public:
    // Starts a frame: its payload into packedWords, the reader at its first bit.
    FieldReader(FrameParams& params, const std::uint8_t* payload, Word16 rate) noexcept : params_(params) {
        unpackPayload(params, payload, rate);
        params.bitsLeft = 16;
        params.wordIndex = 0;
    }
    // Reads on from where the frame's reader stands.
    explicit FieldReader(FrameParams& params) noexcept : params_(params) {}

    // The next n bits (1 <= n <= 16) into field.
    void read(Word16& field, int n) noexcept { readBits(field, params_, n); }

private:
    FrameParams& params_;
};

}  // namespace zeevrc

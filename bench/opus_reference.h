// A comparison codec: Opus from libopus in its SILK mode at narrowband
// (8 kHz, 20 ms frames, about 10 kbit/s), a different codec used only as a
// speed yardstick. Built when the library is present.
//
// The packets are encoded here from the synthetic voiced signal of
// voiced_signal.h with the encoder set for speech: the VoIP application,
// narrowband, voice, 12 kbit/s asked for (variable rate: the packets of this
// signal average 9.7 kbit/s). The public encoder controls cannot force a mode,
// but at this rate and bandwidth the encoder picks SILK alone; every
// packet's table-of-contents byte is checked to say so (configurations 0 to
// 3 are SILK narrowband, 1 is its 20 ms frame), and any other packet makes
// the set empty, so that a benchmark never times another mode unnoticed.
#pragma once

#include <opus/opus.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "voiced_signal.h"

namespace zeevrc::bench {

inline constexpr int kOpusBitrate = 12000;  // bit/s asked for

// One mono SILK narrowband 20 ms frame in the packet (code 0: one frame).
inline bool isSilkNarrowband20ms(const std::vector<unsigned char>& packet) {
    if (packet.empty()) {
        return false;
    }
    const unsigned toc = packet[0];
    return (toc >> 3) == 1 && (toc & 0x4) == 0 && (toc & 0x3) == 0;
}

// The packets, or none if the encoder could not be set up or left SILK
// narrowband 20 ms for any packet.
inline std::vector<std::vector<unsigned char>> opusSilkNbPackets(int count) {
    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
    if (err != OPUS_OK) {
        return {};
    }
    const bool configured = opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND)) == OPUS_OK &&
                            opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) == OPUS_OK &&
                            opus_encoder_ctl(enc, OPUS_SET_BITRATE(kOpusBitrate)) == OPUS_OK;
    std::vector<std::vector<unsigned char>> packets;
    VoicedSignal signal;
    for (int f = 0; configured && f < count; ++f) {
        auto pcm = signal.next();
        std::vector<unsigned char> out(1275);  // the largest packet
        const opus_int32 bytes =
            opus_encode(enc, pcm.data(), static_cast<int>(pcm.size()), out.data(), static_cast<opus_int32>(out.size()));
        if (bytes <= 0) {
            break;
        }
        out.resize(static_cast<std::size_t>(bytes));
        if (!isSilkNarrowband20ms(out)) {
            break;
        }
        packets.push_back(std::move(out));
    }
    opus_encoder_destroy(enc);
    if (static_cast<int>(packets.size()) != count) {
        packets.clear();
    }
    return packets;
}

}  // namespace zeevrc::bench

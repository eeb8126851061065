// Test-only decoding through the C API: a frame sequence decoded directly,
// and a FrameSink that decodes each stream's timeline the same way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "zeEVRCDec.h"
#include "zeevrc/rtp/timeline.h"

namespace zeevrc::rtp::test {

class CDecoder {
public:
    CDecoder() {
        if (zeEVRCDecInit(&handle_) != ZE_ERR_NONE) {
            throw std::runtime_error("zeEVRCDecInit failed");
        }
    }
    ~CDecoder() { zeEVRCDecUninit(handle_); }
    CDecoder(const CDecoder&) = delete;
    CDecoder& operator=(const CDecoder&) = delete;

    // Appends the 160 samples of one packet (rate byte first).
    void decode(std::span<const std::uint8_t> packet, std::vector<std::int16_t>& pcm) {
        std::vector<std::uint8_t> in(packet.begin(), packet.end());
        std::int16_t out[160] = {};
        CodecBuffer ib{in.data(), static_cast<std::uint32_t>(in.size())};
        CodecBuffer ob{reinterpret_cast<std::uint8_t*>(out), sizeof out};
        if (zeEVRCDecProcess(handle_, &ib, &ob, nullptr) != ZE_ERR_NONE) {
            throw std::runtime_error("zeEVRCDecProcess refused a packet");
        }
        pcm.insert(pcm.end(), out, out + 160);
    }

private:
    DecoderHandle* handle_ = nullptr;
};

// The audio of a packet sequence decoded directly.
inline std::vector<std::int16_t> decodeDirect(const std::vector<std::vector<std::uint8_t>>& packets) {
    CDecoder dec;
    std::vector<std::int16_t> pcm;
    for (const auto& p : packets) {
        dec.decode(p, pcm);
    }
    return pcm;
}

class DecodingSink final : public FrameSink {
public:
    struct Stream {
        std::unique_ptr<CDecoder> decoder = std::make_unique<CDecoder>();
        std::vector<std::int16_t> pcm;
        std::vector<std::vector<std::uint8_t>> packets;  // delivered packets; silence as none
        std::vector<FrameOrigin> origins;
        std::uint64_t silenceFrames = 0;
    };

    void frame(std::size_t stream, const io::Packet& packet, FrameOrigin origin) override {
        Stream& s = streams[stream];
        const auto data = packet.data();
        s.packets.emplace_back(data.begin(), data.end());
        s.origins.push_back(origin);
        s.decoder->decode(data, s.pcm);
    }
    void silence(std::size_t stream, std::uint64_t frames) override {
        Stream& s = streams[stream];
        s.silenceFrames += frames;
        s.pcm.insert(s.pcm.end(), frames * 160, 0);
    }

    std::map<std::size_t, Stream> streams;
};

}  // namespace zeevrc::rtp::test

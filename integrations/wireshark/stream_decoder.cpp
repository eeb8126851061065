#include "stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zeevrc::wireshark {

StreamDecoder* StreamDecoder::create(rtp::PayloadFormat format, const zeEVRCCodebookSet* codebooks) noexcept {
    DecoderHandle* handle = nullptr;
    if (zeEVRCDecInitWithCodebooks(&handle, codebooks) != ZE_ERR_NONE) {  // null: the compiled-in tables
        return nullptr;
    }
    auto* d = new (std::nothrow) StreamDecoder(handle, format);
    if (d == nullptr) {
        zeEVRCDecUninit(handle);
    }
    return d;
}

StreamDecoder::~StreamDecoder() { zeEVRCDecUninit(handle_); }

std::int32_t StreamDecoder::tables() const noexcept {
    std::int32_t value = -1;
    zeEVRCDecGetParameter(handle_, ZE_PID_EVRC_CODEBOOKS, &value);
    return value;
}

std::uint32_t StreamDecoder::usualFramesPerPacket() const noexcept {
    std::uint32_t best = 0;
    for (std::uint32_t n = 1; n < countsSeen_.size(); ++n) {
        if (countsSeen_[n] > countsSeen_[best]) {  // the smaller count wins a tie
            best = n;
        }
    }
    return best;
}

StreamDecoder::Plan StreamDecoder::plan(std::span<const std::uint8_t> payload) const noexcept {
    Plan p;
    if (payload.empty()) {
        return p;  // nothing sent, nothing to conceal
    }
    const std::uint32_t usual = usualFramesPerPacket();
    const std::uint32_t hint = format_ == rtp::PayloadFormat::Compact ? usual : 0;
    p.frames = rtp::depacketize(payload, format_, hint);
    // Wireshark hands over the payload with the RTP padding still on, and
    // not the header bit that says so. The last octet of padding counts the
    // octets of padding: a payload that makes no sense as it is, or a
    // compact bundle whose frame count only comes out usual without them,
    // is taken without that many octets.
    const std::size_t padding = payload.back();
    if (padding >= 1 && padding < payload.size()) {
        const rtp::Depacketized unpadded = rtp::depacketize(payload.first(payload.size() - padding), format_, hint);
        const bool usualOnlyUnpadded = format_ == rtp::PayloadFormat::Compact && usual != 0 &&
                                       p.frames.frameCount != usual && unpadded.frameCount == usual;
        if (unpadded.ok() && (!p.frames.ok() || usualOnlyUnpadded)) {
            p.frames = unpadded;
        }
    }
    if (!p.frames.ok()) {
        switch (format_) {
            case rtp::PayloadFormat::Bundled:
                // The count field sits in the second octet; trust it if it is there.
                p.concealed = payload.size() >= 2 ? std::size_t{payload[1] & 0x1Fu} + 1 : 1;
                break;
            case rtp::PayloadFormat::HeaderFree: p.concealed = 1; break;
            case rtp::PayloadFormat::Compact: p.concealed = usual != 0 ? usual : 1; break;
        }
    }
    return p;
}

void StreamDecoder::decodePacket(std::span<const std::uint8_t> packet, std::int16_t* pcm) noexcept {
    std::array<std::uint8_t, io::kMaxPacketSize> in{};
    std::copy(packet.begin(), packet.end(), in.begin());
    CodecBuffer ib{in.data(), static_cast<std::uint32_t>(packet.size())};
    CodecBuffer ob{reinterpret_cast<std::uint8_t*>(pcm), static_cast<std::uint32_t>(kFrameOutputBytes)};
    if (zeEVRCDecProcess(handle_, &ib, &ob, nullptr) != ZE_ERR_NONE) {
        // Cannot happen for the packets built here (valid rate bytes, full
        // lengths); silence keeps the output in step if it ever did.
        std::fill_n(pcm, kFrameSamples, std::int16_t{0});
    }
}

std::size_t StreamDecoder::decode(const void* input, std::size_t inputSize, void* output,
                                  std::size_t* outputSize) noexcept {
    const std::span<const std::uint8_t> payload =
        input != nullptr ? std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(input), inputSize)
                         : std::span<const std::uint8_t>();
    const Plan p = plan(payload);
    const std::size_t needed = p.count() * kFrameOutputBytes;
    if (output == nullptr || outputSize == nullptr) {
        return needed;
    }
    const std::size_t room = std::min(needed, *outputSize / kFrameOutputBytes * kFrameOutputBytes);
    auto* out = static_cast<std::uint8_t*>(output);
    std::array<std::int16_t, kFrameSamples> pcm{};
    for (std::size_t i = 0; i < p.count(); ++i) {
        const io::Packet packet = p.frames.ok() ? rtp::toDecoderPacket(p.frames.frames[i], 0) : rtp::blankPacket(0);
        decodePacket(packet.data(), pcm.data());
        if ((i + 1) * kFrameOutputBytes <= room) {
            // The caller's buffer need not be aligned for 16-bit words.
            std::memcpy(out + i * kFrameOutputBytes, pcm.data(), kFrameOutputBytes);
        }
    }
    if (format_ == rtp::PayloadFormat::Compact && p.frames.ok()) {
        ++countsSeen_[p.frames.frameCount];  // at most kMaxFramesPerPacket
    }
    *outputSize = room;
    return room;
}

}  // namespace zeevrc::wireshark

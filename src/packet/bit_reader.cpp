#include "packet/bit_reader.h"

#include <cstring>

namespace zeevrc {

void unpackPayload(FrameParams& params, const std::uint8_t* payload, Word16 rate) noexcept {
    // Copies of a fixed size per rate; only the rate's bytes are read.
    params.packedBytes.fill(0);
    switch (payloadBytes(rate)) {
        case 22:
            std::memcpy(params.packedBytes.data(), payload, 22);
            break;
        case 10:
            std::memcpy(params.packedBytes.data(), payload, 10);
            break;
        case 2:
            std::memcpy(params.packedBytes.data(), payload, 2);
            break;
        default: {
            const int bytes = std::min(payloadBytes(rate), kPayloadBytesMax);
            for (int i = 0; i < bytes; ++i) {
                params.packedBytes[static_cast<std::size_t>(i)] = payload[i];
            }
            break;
        }
    }
    params.bitPosition = 0;
}

}  // namespace zeevrc

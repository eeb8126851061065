// The names of the frame types in damage messages.
#pragma once

#include <cstdint>

#include "zeevrc/io/packet.h"

namespace zeevrc::io {

// "eighth-rate", "quarter-rate", "half-rate", "full-rate"; "blank" otherwise.
[[nodiscard]] inline const char* rateName(std::uint8_t type) noexcept {
    switch (type) {
        case kFrameEighth: return "eighth-rate";
        case kFrameQuarter: return "quarter-rate";
        case kFrameHalf: return "half-rate";
        case kFrameFull: return "full-rate";
        default: return "blank";
    }
}

}  // namespace zeevrc::io

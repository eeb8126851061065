#include "packet/classify_frame.h"

#include <cstdint>
#include <cstring>

#include "packet/bit_reader.h"

namespace zeevrc {

namespace {

// Whether the payload's bytes are all zero (their sum is zero): eight bytes
// a load, the last load ending at the last byte.
bool allZero(const std::uint8_t* payload, int bytes) noexcept {
    if (bytes < 8) {
        int any = 0;
        for (int i = 0; i < bytes; ++i) {
            any |= payload[i];
        }
        return any == 0;
    }
    std::uint64_t any = 0;
    for (int i = 0; i + 8 <= bytes; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, payload + i, sizeof w);
        any |= w;
    }
    std::uint64_t last;
    std::memcpy(&last, payload + bytes - 8, sizeof last);
    return (any | last) == 0;
}

}  // namespace

void classifyFrame(DecoderState& state, Word16& rate, const std::uint8_t* payload) noexcept {
    const bool blank = allZero(payload, payloadBytes(rate));

    if (blank && rate != 1) {
        // Blank packet, or a full- or half-rate payload of zeros.
        state.erasureFlag = 1;
        state.allOnesCount = 0;
    } else if (rate == 1 && payload[0] == 0xFF && payload[1] == 0xFF) {
        // A run of all-ones eighth-rate packets: the first two are erasures,
        // the third and later are decoded (with the quietest energy row).
        state.allOnesCount = static_cast<Word16>(state.allOnesCount + 1);
        if (state.allOnesCount > 2) {
            state.allOnesCount = 3;
            state.erasureFlag = 0;
            state.badFrameFlag = 0;
        } else {
            state.erasureFlag = 1;
        }
    } else {
        state.erasureFlag = 0;
        state.badFrameFlag = 0;
        state.allOnesCount = 0;
    }

    // An eighth-rate packet directly after a normally decoded full-rate frame
    // is the erasure of a full-rate frame.
    if (rate == 1 && state.lastGoodRate == 4 && state.prevFrameErased == 0) {
        state.erasureFlag = 1;
        state.badFrameFlag = 1;
        rate = 4;
    }

    if (state.erasureFlag == 0 && state.badFrameFlag == 0) {
        state.lastGoodRate = rate;
    } else {
        rate = state.lastGoodRate == 1 ? Word16{1} : Word16{4};
    }
}

}  // namespace zeevrc

#include "packet/bit_reader.h"

#include <cstddef>

namespace zeevrc {

void unpackPayload(FrameParams& params, const std::uint8_t* payload, Word16 rate) noexcept {
    const int words = payloadBytes(rate) / 2;
    for (int i = 0; i < kPackedWords; ++i) {
        Word16 w = 0;
        if (i < words) {
            w = static_cast<Word16>((payload[2 * i] << 8) | payload[2 * i + 1]);
        }
        params.packedWords[static_cast<std::size_t>(i)] = w;
    }
}

void readBits(Word16& out, FrameParams& params, int n) noexcept {
    const int left = params.bitsLeft;
    const int rest = left - n;
    const auto wi = static_cast<std::size_t>(params.wordIndex);
    const std::uint32_t w = static_cast<std::uint16_t>(params.packedWords[wi]);
    std::uint32_t value = 0;
    if (rest >= 0) {
        // The field lies inside the current word, whose unread bits are
        // left-aligned.
        value = w >> (16 - n);
        params.packedWords[wi] = static_cast<Word16>(w << n);
        params.bitsLeft = static_cast<Word16>(rest);
    } else {
        // The field continues in the next word: its high part is the rest of
        // this word. Every field of every rate ends inside the 11 words; the
        // bound keeps even a misused reader inside the array.
        const int m = n - left;
        std::uint32_t v = 0;
        if (wi + 1 < params.packedWords.size()) {
            v = static_cast<std::uint16_t>(params.packedWords[wi + 1]);
            params.packedWords[wi + 1] = static_cast<Word16>(v << m);
            params.wordIndex = static_cast<Word16>(wi + 1);
        }
        value = ((w >> (16 - left)) << m) | (v >> (16 - m));
        params.bitsLeft = static_cast<Word16>(rest + 16);
    }
    out = static_cast<Word16>(value);
}

}  // namespace zeevrc

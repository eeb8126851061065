// The invariants an instance keeps between packets, whatever the packets
// were. Checked by the decoder fuzz target after every accepted packet and
// by the long-run stability test.
//
// Each one follows from the decoder's rules, not from its current output:
//  - the flag words hold 0 or 1, the recovery and all-ones counters 0...3;
//  - the rates in the records are 1, 3 or 4 once a packet has been decoded;
//  - the pitch delays lie in 20...120 (frameDelay and prevDelay are 0 until
//    a frame sets them);
//  - the gain averages stay within what the gain tables can produce: three
//    thirds of at most 19661 (Q14) and three 24ths of at most 23848;
//  - the table references match the rate: the full-rate gain table exactly
//    for rate 4, and the LSP descriptor of whichever of full or half rate
//    was selected last, consistent with lspSplits;
//  - prevLsp is strictly increasing: it starts so, and every frame either
//    passed the ordering check or repeated the previous LSPs.
#pragma once

#include <cstdint>

#include "interface/decoder_state.h"
#include "interface/rate_tables.h"
#include "lpc/lsp_dequantize.h"

namespace zeevrc::fuzz {

inline constexpr Word16 kMaxAcbGainAvg = 19662;  // 3 * ((19661 * 10923 + 0x4000) >> 15)
inline constexpr Word16 kMaxFcbGainAvg = 2979;   // 3 * ((23848 * 1365 + 0x4000) >> 15)

// The first invariant that does not hold, or nullptr.
[[nodiscard]] inline const char* brokenInvariant(const DecoderHandle& handle) noexcept {
    const DecoderState& s = *handle.state;
    const FrameParams& p = *handle.params;
    auto flag = [](Word16 v) { return v == 0 || v == 1; };
    auto rate = [](Word16 v) { return v == 1 || v == 3 || v == 4; };
    auto delay = [](Word16 v) { return v >= 20 && v <= 120; };
    auto delayOrUnset = [&](Word16 v) { return v == 0 || delay(v); };
    const bool decodedOnce = s.frameCount != 0;

    if (!flag(s.erasureFlag)) return "erasureFlag is 0 or 1";
    if (!flag(s.badFrameFlag)) return "badFrameFlag is 0 or 1";
    if (!flag(s.frameErased)) return "frameErased is 0 or 1";
    if (!flag(s.prevFrameErased)) return "prevFrameErased is 0 or 1";
    if (s.erasureRecovery < 0 || s.erasureRecovery > 3) return "erasureRecovery in 0...3";
    if (s.allOnesCount < 0 || s.allOnesCount > 3) return "allOnesCount in 0...3";
    if (!rate(s.lastGoodRate)) return "lastGoodRate is 1, 3 or 4";
    if (!rate(p.rate)) return "FrameParams.rate is 1, 3 or 4";
    if (decodedOnce && !rate(s.prevRate)) return "prevRate is 1, 3 or 4";
    if (decodedOnce && s.prevRate != p.rate) return "prevRate is the rate of the last frame";
    if (!delay(s.delay)) return "delay in 20...120";
    if (!delayOrUnset(s.prevDelay)) return "prevDelay 0 or in 20...120";
    if (!delayOrUnset(p.frameDelay)) return "frameDelay 0 or in 20...120";
    if (s.erasureGain < 0) return "erasureGain in 0...32767";
    if (s.acbGainAvg < 0 || s.acbGainAvg > kMaxAcbGainAvg) return "acbGainAvg in 0...19662";
    if (s.fcbGainAvg < 0 || s.fcbGainAvg > kMaxFcbGainAvg) return "fcbGainAvg in 0...2979";
    if (p.gaussSpareValid != 0 && p.gaussSpareValid != 1) return "gaussSpareValid is 0 or 1";

    const bool full = p.rate == 4;
    if (p.fcbGainTable != (full ? kFcbGainTableFull.data() : kFcbGainTableHalf.data())) {
        return "fcbGainTable is the gain table of the rate";
    }
    const LspDescriptor& d = p.lspSplits == 4 ? kLspFullRate : kLspHalfRate;
    if (p.lspSplits != 3 && p.lspSplits != 4) return "lspSplits is 3 or 4";
    if (full && p.lspSplits != 4) return "full rate selects the full-rate LSP descriptor";
    if (p.rate == 3 && p.lspSplits != 3) return "half rate selects the half-rate LSP descriptor";
    if (p.lspCodebook != d.codebook || p.lspSplitSizes != d.sizes.data() || p.lspSplitDims != d.dims.data() ||
        p.lspSplitBits != d.bits.data()) {
        return "the LSP descriptor references belong to one descriptor";
    }
    for (int i = 1; i < kLpcOrder; ++i) {
        if (s.prevLsp[static_cast<std::size_t>(i)] <= s.prevLsp[static_cast<std::size_t>(i - 1)]) {
            return "prevLsp is strictly increasing";
        }
    }
    return nullptr;
}

}  // namespace zeevrc::fuzz

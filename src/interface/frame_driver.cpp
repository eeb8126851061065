#include "interface/frame_driver.h"

#include <algorithm>
#include <cstddef>

#include "excitation/adaptive_codebook.h"
#include "excitation/delay_contour.h"
#include "excitation/fixed_codebook.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "interface/rate_tables.h"
#include "lpc/lsp_dequantize.h"
#include "lpc/lsp_to_lpc.h"
#include "lpc/weight_lpc.h"
#include "packet/bit_reader.h"
#include "packet/classify_frame.h"
#include "special/eighth_rate.h"
#include "special/erasure_concealment.h"
#include "synthesis/subframe_output.h"

namespace zeevrc {

namespace {

constexpr Word16 kMinSplitGap = 261;  // about 64 Hz between the splits' LSPs
constexpr Word16 kPulseUnit = 1 << 11;  // a unit pulse of the fixed codebook, shifted left by 11

// The LSPs must rise strictly and keep the minimum gap across the split
// boundaries (half rate after LSPs 3 and 6, full rate after 2, 4 and 7).
bool lspSetIsValid(const Lsp& lsp, Word16 rate) noexcept {
    for (std::size_t i = 1; i < lsp.size(); ++i) {
        if (lsp[i] <= lsp[i - 1]) {
            return false;
        }
    }
    // Plain sums of LSPs below 2^15 and 261: no overflow in int.
    auto gapOk = [&](std::size_t hi) { return lsp[hi] > lsp[hi - 1] + kMinSplitGap; };
    if (rate == 3) {
        return gapOk(3) && gapOk(6);
    }
    return gapOk(2) && gapOk(4) && gapOk(7);
}

}  // namespace

namespace detail {

Word16 sharpeningGain(Word16 g) noexcept { return static_cast<Word16>(2 * std::clamp<int>(g, 3276, 14744)); }

int sharpeningDelay(Word32 c0, Word32 c1, int L) noexcept {
    const int T = fx::wrapAdd(fx::wrapAdd(c0, c1) >> 1, 0x8000) >> 16;
    return T > L ? 200 : T;
}

Word16 raiseErasureGain(Word16 gain) noexcept {
    return gain > 26213 ? Word16{32767} : static_cast<Word16>(gain + 6554);
}

}  // namespace detail

namespace {

// The fields of one full- or half-rate subframe: the adaptive-codebook gain
// index into code, the fixed-codebook codewords and the gain index, read as
// one group of 43 (full rate: 3, 8, 8, 8, 11, 5 bits) or 17 bits (3, 10, 4).
void readSubframeFields(FieldReader& fields, FrameParams& params, bool fullRate) noexcept {
    auto field = [](std::uint64_t group, int shift, int bits) {
        return static_cast<Word16>((group >> shift) & ((std::uint64_t{1} << bits) - 1));
    };
    if (fullRate) {
        const std::uint64_t g = fields.readWide(43);
        params.code = field(g, 40, 3);
        params.fcbCodes[0] = field(g, 32, 8);
        params.fcbCodes[1] = field(g, 24, 8);
        params.fcbCodes[2] = field(g, 16, 8);
        params.fcbCodes[3] = field(g, 5, 11);
        params.gainCode = field(g, 0, 5);
    } else {
        const std::uint64_t g = fields.readWide(17);
        params.code = field(g, 14, 3);
        params.fcbCodeHalf = field(g, 4, 10);
        params.gainCode = field(g, 0, 4);
    }
}

// Asks for every cache line of one of the instance's blocks at once. A
// server decoding many instances in turn finds an instance's state in the
// shared cache or in memory, and its lines then arrive together instead of
// one after another as the frame reaches them (about 2 % a packet with
// 1,000 instances a thread); with the state in the core's own caches the
// requests cost a few instructions.
void requestBlock(const void* block, std::size_t bytes) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    const auto* p = static_cast<const char*>(block);
    for (std::size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(p + at);
    }
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

}  // namespace

void decodePacket(DecoderHandle& instance, const std::uint8_t* packet, SampleWriter& samples) noexcept {
    DecoderState& state = *instance.state;
    FrameParams& params = *instance.params;
    requestBlock(&state, sizeof state);
    requestBlock(&params, sizeof params);

    // A frame uses the postfilter setting in force when its packet arrived.
    const Word16 pf = state.postfilterOn;
    Word16 rate = packet[0];
    const std::uint8_t* payload = packet + 1;

    classifyFrame(state, rate, payload);
    selectRateTables(params, rate);
    state.frameErased = static_cast<Word16>(state.erasureFlag | state.badFrameFlag);

    // Only a failed check of a full- or half-rate frame leads on from
    // decoding to concealment (an eighth-rate frame with invalid LSPs is
    // decoded like an erased one on its own path).
    if (state.frameErased != 0 || !decodeNormalFrame(instance, payload, pf, samples)) {
        state.frameErased = 1;
        concealErasedFrame(instance, pf, samples);
    }
    // Every path ends the frame here, with frameErased as the path left it.
    endOfFrameUpdate(params, state);
}

bool decodeNormalFrame(DecoderHandle& instance, const std::uint8_t* payload, Word16 pf,
                       SampleWriter& samples) noexcept {
    DecoderState& state = *instance.state;
    FrameParams& params = *instance.params;
    const Word16 rate = params.rate;
    const bool fullRate = rate == 4;

    unpackPayload(params, payload, rate);

    state.erasureRecovery = static_cast<Word16>(std::max(state.erasureRecovery - 1, 0));

    if (rate == 1) {
        decodeEighthRateFrame(instance, pf, samples);
        return true;
    }
    FieldReader fields(params);

    // Spectral envelope: read and check the LSPs before anything else.
    if (fullRate) {
        fields.read(params.lpcFlag, 1);
    } else {
        params.lpcFlag = 0;
    }
    for (int s = 0; s < params.lspSplits; ++s) {
        fields.read(params.lspCodes[static_cast<std::size_t>(s)], params.lspSplitBits[s]);
    }
    dequantizeLsp(params.lspSplits, params.lspSplitDims, params.lspSplitSizes, params.lspCodes.data(),
                  params.lspCodebook, params.lsp);
    if (!lspSetIsValid(params.lsp, rate)) {
        state.badFrameFlag = 1;
        return false;
    }

    // Pitch delay: codes 101...127 (delays above 120) are invalid.
    fields.read(params.code, 7);
    params.code = static_cast<Word16>(params.code + 20);
    if (params.code > 120) {
        state.badFrameFlag = 1;
        return false;
    }
    params.frameDelay = params.code;

    DelayContour contour{};
    if (fullRate) {
        // The delta-delay code gives the previous frame's delay, which must be
        // a delay the decoder could have had.
        fields.read(params.code, 5);
        const int d = params.code;
        if (d != 0) {
            const int p = params.frameDelay - d + 16;
            if (p < 20 || p > 120) {
                state.badFrameFlag = 1;
                return false;
            }
            if (state.erasureRecovery == 2) {
                repairDelayHistory(instance, contour);
            }
        }
    }

    // A jump of 16 samples or more starts the contour at the new delay
    // instead of gliding from the old one.
    if (fx::abs_s(fx::sub(params.frameDelay, state.delay)) >= 16) {
        state.delay = params.frameDelay;
    }

    state.acbGainAvg = 0;
    state.fcbGainAvg = 0;

    FrameOutput output{fullRate ? kPostfilterFullRate : kPostfilterHalfRate, pf != 0, OutputScale::doubled,
                             samples};
    auto excBuffer = std::span<Word16, kExcBufferLength>(state.excBuffer);
    Word16* excitation = state.excitation().data();

    for (int k = 0; k < kSubframes; ++k) {
        const int L = subframeLength(k);

        interpolateLsp(params.lspSubframe, state.prevLsp, params.lsp, k);
        lspToLpc(params.lpc, params.lspSubframe);
        if (fullRate && params.lpcFlag != 0 && state.erasureRecovery == 2) {
            weightLpc(params.lpc, params.lpc, 24576);  // a_j scaled by 0.75^j
        }

        delayContour(contour, state.delay, params.frameDelay, k);

        readSubframeFields(fields, params, fullRate);
        // Adaptive codebook; the gain average gathers g/3 per subframe (Q14).
        const Word16 g = kAcbGainTable[static_cast<std::size_t>(params.code)];
        state.acbGainAvg = fx::low16(fx::wrapAdd(state.acbGainAvg, (g * 10923 + 0x4000) >> 15));
        acbExcitation(excBuffer, g, contour, L);

        // Fixed codebook; the gain average gathers G/24 per subframe.
        const Word16 G = params.fcbGainTable[params.gainCode];
        state.fcbGainAvg = fx::low16(fx::wrapAdd(state.fcbGainAvg, (G * 1365 + 0x4000) >> 15));
        // The pulses (0, +-1, +-2) shifted left by 11 (no wrap), as they
        // are written.
        if (fullRate) {
            decodeFcbFull(params.fcbCodes, params.fcbVector, L, kPulseUnit);
        } else {
            decodeFcbHalf(params.fcbCodeHalf, params.fcbVector, L, kPulseUnit);
        }

        // Pitch sharpening with gain 0.2 ... 0.9 at the contour's mean delay,
        // rounded to whole samples; a mean beyond the subframe disables it.
        const Word16 gs = detail::sharpeningGain(g);
        const int T = detail::sharpeningDelay(contour.c0, contour.c1, L);
        pitchSharpen(params.fcbVector, T, gs, L);

        addScaledPulses(excitation, params.fcbVector, G, L);

        state.erasureGain = detail::raiseErasureGain(state.erasureGain);

        // The history advances by the subframe: the last 128 excitation samples.
        state.shiftExcitationHistory(L);

        subframeOutput(state, output, params.lpc, excitation, L, fx::wrapAdd(contour.c0, contour.c1) >> 1);
    }
    finishFrameOutput(state, output);

    state.delay = params.frameDelay;
    return true;
}

}  // namespace zeevrc

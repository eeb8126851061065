#include "lpc/lsp_to_lpc.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"
#include "kernels/kernels.h"
#include "lpc/lpc_tables.h"


namespace zeevrc {

namespace {

using detail::kCosFirstOrder;
using detail::kCosSecondOrder;
using detail::kImpulse;
using detail::kLspPi;

constexpr int kTrigLastIndex = kTrigTableSize - 1;

constexpr Word16 kRepairLow = 721;         // replaces a first LSP at or below 0
constexpr Word16 kRepairHigh = 16351;      // replaces a last LSP at or above pi
constexpr Word32 kRepairStepShare = 3277;  // 0.1 in Q15: a tenth of the span per step

constexpr std::size_t kSections = kLpcOrder / 2;  // second-order sections per chain

// Spreads a set with an end outside (0, pi) evenly from its first LSP, so
// that every cosine is looked up inside the tables.
void repairEnds(std::span<Word16, kLpcOrder> lsp) noexcept {
    if (lsp[0] > 0 && lsp[kLpcOrder - 1] < kLspPi) {
        return;
    }
    if (lsp[0] <= 0) {
        lsp[0] = kRepairLow;
    }
    if (lsp[kLpcOrder - 1] >= kLspPi) {
        lsp[kLpcOrder - 1] = kRepairHigh;
    }
    // |span| < 2^16 and 3277 < 2^12: the product stays below 2^28.
    const Word32 span = static_cast<Word32>(lsp[kLpcOrder - 1]) - lsp[0];
    const Word32 step = (span * kRepairStepShare + 0x4000) >> 15;
    for (std::size_t k = 1; k < kLpcOrder; ++k) {
        // Nine steps of about a tenth of the span never leave the range
        // between the two ends, so the int sum fits a word; the store would
        // keep the low 16 bits in any case.
        lsp[k] = static_cast<Word16>(lsp[k - 1] + step);
    }
}

// P and Q (ten coefficients each, from the impulse) through the five
// sections of each chain, the form the chains are defined by, section by
// section over the samples each input reaches.
}  // namespace

void detail::lpcChainsPortable(const kernels::LspCosines& c, std::span<Word16, kLpcOrder> lpc) noexcept {
    std::array<Word32, kLpcOrder + 1> P{};
    std::array<Word32, kLpcOrder + 1> Q{};
    P[0] = kImpulse >> 4;  // (x + xprev) >> 4 and (x - xprev) >> 4
    P[1] = kImpulse >> 4;
    Q[0] = kImpulse >> 4;
    Q[1] = -(kImpulse >> 4);
    for (std::size_t j = 0; j < kSections; ++j) {
        const std::size_t top = std::min<std::size_t>(kLpcOrder, 2 * j + 3);
        const Word16 cp = c[2 * j];
        const Word16 cq = c[2 * j + 1];
        for (std::size_t n = top; n >= 2; --n) {
            P[n] = fx::wrapAdd(fx::wrapSub(P[n], fx::L_mult32x16(fx::wrapShl(P[n - 1], 1), cp)), P[n - 2]);
            Q[n] = fx::wrapAdd(fx::wrapSub(Q[n] & ~Word32{1}, fx::wrapShl(fx::L_mult32x16(Q[n - 1], cq), 1)),
                               Q[n - 2]);
        }
        P[1] = fx::wrapSub(P[1], fx::L_mult32x16(fx::wrapShl(P[0], 1), cp));
        Q[1] = fx::wrapSub(Q[1] & ~Word32{1}, fx::wrapShl(fx::L_mult32x16(Q[0], cq), 1));
        Q[0] &= ~Word32{1};
    }
    for (std::size_t n = 1; n <= kLpcOrder; ++n) {
        // (P + Q)/2 in Q12: the chains run at 2^25 for 1.0.
        lpc[n - 1] = fx::low16(fx::wrapAdd(fx::wrapAdd(P[n], Q[n]), 0x2000) >> 14);
    }
}

void detail::interpolateLspPortable(Word16* out, const Word16* prev, const Word16* cur, Word16 w) noexcept {
    for (std::size_t k = 0; k < kLpcOrder; ++k) {
        // |cur - prev| < 2^16 and w < 2^15: the product fits below 2^31.
        const Word32 step = (static_cast<Word32>(cur[k]) - prev[k]) * w;
        Word32 acc = fx::wrapShl(step, 1);
        acc = fx::wrapAdd(acc, fx::wrapShl(prev[k], 16));
        acc = fx::wrapAdd(acc, 0x8000);
        out[k] = fx::low16(acc >> 16);
    }
}

void interpolateLsp(std::span<Word16, kLpcOrder> out, std::span<const Word16, kLpcOrder> prev,
                    std::span<const Word16, kLpcOrder> cur, int subframe) noexcept {
    // Callers pass 0, 1 or 2; anything else is held to the nearest subframe.
    const auto sf = static_cast<std::size_t>(std::clamp(subframe, 0, kSubframes - 1));
    kernels::active().interpolateLsp(out.data(), prev.data(), cur.data(), kLspInterpWeights[sf]);
}

Word32 lspToCos(Word16 x) noexcept {
    if (x >= 0 && x <= kLspPi) {
        // Inside the domain none of the steps below but the last can
        // saturate: i = x >> 7 lies in 0 ... 128, d in -127 ... 0, so
        // |6434·d| < 2^20, the rounded product 10106·d/2^15 stays within
        // -40 ... 0, the second-order term below 2^14, and the difference
        // of the two terms, shifted by 6, below 2^27. The same steps as
        // plain arithmetic (the first-order product needs 64 bits).
        const Word32 i = x >> 7;
        const Word32 d = i * 128 - x;
        const auto ti = static_cast<std::size_t>(i);
        const auto t1 = static_cast<Word32>((static_cast<std::int64_t>(2 * kCosFirstOrder * d) * kSineTable[ti]) >> 15);
        const Word32 r = (kCosSecondOrder * d + 0x4000) >> 15;
        const Word32 t2 = (2 * r * d * kCosineTable[ti]) >> 15;
        return fx::L_add(fx::L_deposit_h(kCosineTable[ti]), (t1 - t2) * 64);
    }
    return detail::lspToCosPlain(x);
}

Word32 detail::lspToCosPlain(Word16 x) noexcept {
    // On the domain 0 ... 16384 the index runs 0 ... 128. An unordered set
    // can bring a word from outside it; the index is then held at the last
    // table point, so no read leaves the tables. Past pi the expansion goes
    // on around that point and still tracks the cosine for a few table
    // steps; for other words outside the domain the value means nothing.
    const Word16 i = std::min(fx::shr(fx::abs_s(x), 7), static_cast<Word16>(kTrigLastIndex));
    const auto ti = static_cast<std::size_t>(i);
    // d = 128·i - x: minus the distance of x above the table point.
    const Word16 d = fx::sub(fx::extract_l(fx::L_mult(i, 64)), x);
    const Word32 t1 = fx::L_mult32x16(fx::L_mult(d, kCosFirstOrder), kSineTable[ti]);
    const Word32 t2 =
        fx::L_mult32x16(fx::L_mult(fx::mult_r(kCosSecondOrder, d), d), kCosineTable[ti]);
    return fx::L_add(fx::L_deposit_h(kCosineTable[ti]), fx::L_shl(fx::L_sub(t1, t2), 6));
}

void detail::lspCosinesPortable(std::span<const Word16, kLpcOrder> lsp, kernels::LspCosines& out) noexcept {
    // lspToCos stays below 0x7fff0000, so the plain rounding cannot wrap.
    for (std::size_t k = 0; k < kLpcOrder; ++k) {
        out[k] = fx::plainRound(lspToCos(lsp[k]));
    }
}

void lspToLpc(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept {
    repairEnds(lsp);

    // Chain P takes the odd-numbered LSPs (lsp[0], lsp[2], ...), chain Q the
    // even-numbered ones.
    const kernels::Table& kernel = kernels::active();
    kernels::LspCosines c;  // the kernels write the ten entries the chains read
    kernel.lspCosines(lsp, c);

    // P(z) = (1 + z^-1)·prod(1 - 2·cP[j]·z^-1 + z^-2) and
    // Q(z) = (1 - z^-1)·prod(1 - 2·cQ[j]·z^-1 + z^-2) are the impulse
    // responses of cascades of five second-order sections; the (1 +/- z^-1)
    // factor is the input difference x ± xprev. Each section forms
    // out[n] = in[n] - 2·c·in[n - 1] + in[n - 2] from its own input, so the
    // cascade is run section by section over the whole response, each
    // section in place from the top sample down. The two chains round
    // differently: chain P doubles the input before the Q15 product, which
    // decides the last bit of a coefficient now and then; chain Q doubles the
    // product and clears the lowest bit of its input. The clearing is kept as
    // the arithmetic is defined, though it never changes a value: the impulse
    // is even, each section adds an even product to even inputs, so every Q
    // is even.
    //
    // A section's product of a zero input is zero, so the input of section j
    // is zero beyond sample 2j + 1 (the degree of the product so far) and the
    // section only needs samples 0 ... 2j + 3. Sample 0 passes every section
    // unchanged (it has no past), so it is never formed.
    kernel.lpcChains(c, lpc);
}

void detail::lspToLpcPlain(std::span<Word16, kLpcOrder> lpc, std::span<Word16, kLpcOrder> lsp) noexcept {
    repairEnds(lsp);
    std::array<Word16, kSections> cP{};
    std::array<Word16, kSections> cQ{};
    for (std::size_t j = 0; j < kSections; ++j) {
        cP[j] = fx::plainRound(lspToCosPlain(lsp[2 * j]));
        cQ[j] = fx::plainRound(lspToCosPlain(lsp[2 * j + 1]));
    }
    // Each section holds its last two inputs; the impulse and its (1 ± z^-1)
    // factor enter the first section as P, Q at samples 0 and 1.
    std::array<Word32, kSections> pA{};
    std::array<Word32, kSections> pB{};
    std::array<Word32, kSections> qA{};
    std::array<Word32, kSections> qB{};
    for (std::size_t n = 0; n <= kLpcOrder; ++n) {
        Word32 P = 0;
        Word32 Q = 0;
        if (n == 0) {
            P = kImpulse >> 4;
            Q = kImpulse >> 4;
        } else if (n == 1) {
            P = kImpulse >> 4;
            Q = -(kImpulse >> 4);
        }
        for (std::size_t j = 0; j < kSections; ++j) {
            Word32 nextP = fx::wrapSub(P, fx::L_mult32x16(fx::wrapShl(pA[j], 1), cP[j]));
            nextP = fx::wrapAdd(nextP, pB[j]);
            Word32 nextQ = fx::wrapSub(Q & ~Word32{1}, fx::wrapShl(fx::L_mult32x16(qA[j], cQ[j]), 1));
            nextQ = fx::wrapAdd(nextQ, qB[j]);
            pB[j] = pA[j];
            pA[j] = P;
            qB[j] = qA[j];
            qA[j] = Q;
            P = nextP;
            Q = nextQ;
        }
        if (n >= 1) {
            lpc[n - 1] = fx::low16(fx::wrapAdd(fx::wrapAdd(P, Q), 0x2000) >> 14);
        }
    }
}

}  // namespace zeevrc

#include "synthesis/lpc_filters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "interface/decoder_state.h"
#include "kernels/kernels.h"
#include "synthesis/lpc_filters_internal.h"

namespace zeevrc {

namespace detail {

namespace {

inline constexpr int kOrder = kLpcOrder;

[[nodiscard]] constexpr bool matchesSaturatingForm(Word32 acc) noexcept {
    return roundClampQ12(acc) == fx::round_fx(fx::L_shl(acc, 4));
}
static_assert(matchesSaturatingForm(0x7fff7ff) && matchesSaturatingForm(0x7fff800) &&
              matchesSaturatingForm(0x7ffffff) && matchesSaturatingForm(0x8000000) &&
              matchesSaturatingForm(MAX_32) && matchesSaturatingForm(2048) &&
              matchesSaturatingForm(-2048) && matchesSaturatingForm(-2049) &&
              matchesSaturatingForm(-0x8000000) && matchesSaturatingForm(-0x8000001) &&
              matchesSaturatingForm(-0x8000800) && matchesSaturatingForm(-0x8000801) &&
              matchesSaturatingForm(MIN_32));

// Any order, one memory shift per tap: the form the filters are defined by.
void synthesisAnyOrder(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                       int length) noexcept {
    for (int n = 0; n < length; ++n) {
        Word32 acc = static_cast<Word32>(in[n]) * kQ12One;  // |in·4096| <= 2^27
        // Oldest memory word first, so each word can move one step back as
        // soon as it has been used.
        for (int k = order - 1; k > 0; --k) {
            acc = fx::wrapSub(acc, product(coef[k], mem[k]));
            mem[k] = mem[k - 1];
        }
        if (order > 0) {
            acc = fx::wrapSub(acc, product(coef[0], mem[0]));
        }
        const Word16 y = roundClampQ12(acc);
        if (order > 0) {
            mem[0] = y;  // the clamped value is what the filter feeds back
        }
        out[n] = y;
    }
}

void firAnyOrder(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                 int length) noexcept {
    for (int n = 0; n < length; ++n) {
        const Word16 x = in[n];  // read before out[n] is written: in place is exact
        Word32 acc = static_cast<Word32>(x) * kQ12One;  // |x·4096| <= 2^27
        for (int k = order - 1; k > 0; --k) {
            acc = fx::wrapAdd(acc, product(coef[k], mem[k]));
            mem[k] = mem[k - 1];
        }
        if (order > 0) {
            acc = fx::wrapAdd(acc, product(coef[0], mem[0]));
            mem[0] = x;
        }
        out[n] = fx::low16(fx::wrapAdd(acc, 2048) >> 12);
    }
}

// ---- Order 10 -----------------------------------------------------------
//
// The order-10 kernels work on a signal array (see lpc_filters_internal.h).

inline constexpr int kTail = 4;  // a last block of four may run past the chunk
using Signal = std::array<Word16, kHead + kChunk + kTail>;

// sig[kHead - 10, kHead) from the memory (newest first).
void loadHistory(Signal& sig, const Word16* mem) noexcept {
    for (int k = 0; k < kHead - kOrder; ++k) {
        sig[static_cast<std::size_t>(k)] = 0;
    }
    for (int k = 1; k <= kOrder; ++k) {
        sig[static_cast<std::size_t>(kHead - k)] = mem[k - 1];
    }
}

// The memory (newest first) from the last ten samples before sig[end].
void storeHistory(const Signal& sig, int end, Word16* mem) noexcept {
    for (int k = 1; k <= kOrder; ++k) {
        mem[k - 1] = sig[static_cast<std::size_t>(end - k)];
    }
}

// Slides the last kHead samples before sig[end] into the head.
void carryHistory(Signal& sig, int end) noexcept {
    std::memmove(sig.data(), sig.data() + end - kHead, kHead * sizeof(Word16));
}

// The sum the all-pole filter subtracts for the sample at p: the oldest
// nine taps first and the newest last, so that only one product stands
// between the previous output and this one. Plain (wrapping) arithmetic.
[[nodiscard]] inline Word32 poleSum(const Word16* p, const Word16* c) noexcept {
    std::uint32_t s = 0;
    for (int k = kOrder; k >= 2; --k) {
        s += static_cast<std::uint32_t>(product(c[k - 1], p[-k]));
    }
    return static_cast<Word32>(s);
}

// One sample of the order-10 all-pole filter at sig[p].
inline void poleSample(Word16* p, Word16 x, const Word16* c) noexcept {
    const Word32 older = fx::wrapSub(static_cast<Word32>(x) * kQ12One, poleSum(p, c));
    *p = roundClampQ12(fx::wrapSub(older, product(c[0], p[-1])));
}
void synthesis10Signal(Signal& sig, const Word16* in, const Word16* c, int length) noexcept {
    for (int n = 0; n < length; ++n) {
        poleSample(sig.data() + kHead + n, in[n], c);
    }
}

void synthesis10Chunked(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                        int length) noexcept {
    Signal sig;
    loadHistory(sig, mem);
    for (int done = 0; done < length;) {
        const int n = length - done < kChunk ? length - done : kChunk;
        synthesis10Signal(sig, in + done, coef, n);
        // The input of this chunk has been read: in place is exact.
        std::memcpy(out + done, sig.data() + kHead, static_cast<std::size_t>(n) * sizeof(Word16));
        done += n;
        if (done < length) {
            carryHistory(sig, kHead + n);
        } else {
            storeHistory(sig, kHead + n, mem);
        }
    }
}

// The order-10 all-zero filter: no feedback, so every output is an
// independent dot product of the input with the taps.
void fir10Blocks(const Word16* x, const Word16* coef, Word16* out, int length) noexcept {
    std::array<Word32, kOrder> c{};
    for (int k = 0; k < kOrder; ++k) {
        c[static_cast<std::size_t>(k)] = coef[k];
    }
    for (int i = 0; i < length; ++i) {
        auto term = [&](int k) {
            return static_cast<std::uint32_t>(c[static_cast<std::size_t>(k - 1)] * x[i - k]);
        };
        const std::uint32_t s = static_cast<std::uint32_t>(static_cast<Word32>(x[i]) * kQ12One) + 2048u +
                                term(1) + term(2) + term(3) + term(4) + term(5) + term(6) + term(7) +
                                term(8) + term(9) + term(10);
        out[i] = fx::low16(static_cast<Word32>(s) >> 12);
    }
}

using FirSignal = std::array<Word16, kHead + kChunk + kFirSlack>;

}  // namespace

void fir10Chunked(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length,
                  FirBlocks blocks) noexcept {
    FirSignal sig;
    for (int k = 0; k < kHead - kOrder; ++k) {
        sig[static_cast<std::size_t>(k)] = 0;
    }
    for (int k = 1; k <= kOrder; ++k) {
        sig[static_cast<std::size_t>(kHead - k)] = mem[k - 1];
    }
    std::array<Word16, kChunk + kFirSlack> block;
    for (int done = 0; done < length;) {
        const int n = length - done < kChunk ? length - done : kChunk;
        std::memcpy(sig.data() + kHead, in + done, static_cast<std::size_t>(n) * sizeof(Word16));
        std::fill(sig.begin() + kHead + n, sig.end(), Word16{0});
        const Word16* x = sig.data() + kHead;
        blocks(x, coef, block.data(), n);
        std::memcpy(out + done, block.data(), static_cast<std::size_t>(n) * sizeof(Word16));
        done += n;
        if (done < length) {
            std::memmove(sig.data(), sig.data() + kHead + n - kHead, kHead * sizeof(Word16));
        } else {
            for (int k = 1; k <= kOrder; ++k) {
                mem[k - 1] = sig[static_cast<std::size_t>(kHead + n - k)];
            }
        }
    }
}

void prepareSynthesis10Portable(SynthesisTaps& taps, const Word16* coef) noexcept {
    std::memcpy(taps.coef.data(), coef, sizeof taps.coef);
}

void synthesis10Portable(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                         int length) noexcept {
    synthesis10Chunked(out, in, taps.coef.data(), mem, length);
}

void synthesis10PairPortable(const PolePass& a, const PolePass& b) noexcept {
    synthesis10Portable(a.out, a.in, *a.taps, a.mem, a.length);
    synthesis10Portable(b.out, b.in, *b.taps, b.mem, b.length);
}

void fir10Portable(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int length) noexcept {
    fir10Chunked(out, in, coef, mem, length, fir10Blocks);
}

// Not inlined into the public filters: there the loops' register saves
// would be made on the way to the order-10 kernels too.
[[gnu::noinline]] void synthesisFilterPlain(Word16* out, const Word16* in, const Word16* coef, Word16* mem,
                                            int order, int length) noexcept {
    synthesisAnyOrder(out, in, coef, mem, order, length);
}

[[gnu::noinline]] void firFilterPlain(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                                      int length) noexcept {
    firAnyOrder(out, in, coef, mem, order, length);
}

}  // namespace detail

void prepareSynthesisTaps(SynthesisTaps& taps, const Word16* coef) noexcept {
    const kernels::Table& kernel = kernels::active();
    taps.kernels = &kernel;  // first: the call below is then the last thing done
    kernel.prepareSynthesis10(taps, coef);
}

void synthesisFilter10(Word16* out, const Word16* in, const SynthesisTaps& taps, Word16* mem,
                       int length) noexcept {
    taps.kernels->synthesis10(out, in, taps, mem, length);
}

void synthesisFilter10Pair(const PolePass& a, const PolePass& b) noexcept {
    a.taps->kernels->synthesis10Pair(a, b);
}

void synthesisFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
                     int length) noexcept {
    if (order == kLpcOrder) {
        SynthesisTaps taps;
        prepareSynthesisTaps(taps, coef);
        synthesisFilter10(out, in, taps, mem, length);
    } else {
        detail::synthesisFilterPlain(out, in, coef, mem, order, length);
    }
}

void firFilter(Word16* out, const Word16* in, const Word16* coef, Word16* mem, int order,
               int length) noexcept {
    if (order == kLpcOrder) {
        kernels::active().fir10(out, in, coef, mem, length);
    } else {
        detail::firFilterPlain(out, in, coef, mem, order, length);
    }
}

}  // namespace zeevrc

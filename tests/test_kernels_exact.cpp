// Exactness of the optimised kernels.
//
// Every kernel that was reshaped for speed is run here against the plain
// form the library keeps beside it (the `...Plain` functions: one operation
// per step, as the arithmetic is defined), and every vector form in the
// dispatch tables against the portable entry or the plain form, on many
// seeded random inputs that include the saturation and wrap corners; and
// whole streams, decoded through the public API, must keep the digests that
// the straightforward decoder produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codebooks/codebooks.h"
#include "excitation/acb_window.h"
#include "excitation/adaptive_codebook.h"
#include "excitation/delay_contour.h"
#include "fixedpoint/derived.h"
#include "fixedpoint/plain.h"
#include "interface/decoder_state.h"
#include "kernels/kernels.h"
#include "lpc/lpc_tables.h"
#include "lpc/lsp_to_lpc.h"
#include "packet/bit_reader.h"
#include "special/random_generators.h"
#include "stream_builder.h"
#include "synthesis/lpc_filters.h"
#include "synthesis/postfilter.h"
#include "synthesis/postfilter_internal.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

// ===========================================================================
// Random inputs

class Inputs {
public:
    explicit Inputs(std::uint32_t seed) : rng_(seed) {}

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    Word32 long32() { return static_cast<Word32>(rng_()); }

    // A word of a signal at one of several levels: quiet, speech-like, loud,
    // full range, the two extremes that saturate and wrap, or a steady
    // magnitude of either sign where the block-floating and saturating sums
    // of a subframe just reach or just miss their limits.
    Word16 sample(int level) {
        switch (level) {
            case 0:
                return static_cast<Word16>(uniform(-200, 200));
            case 1:
                return static_cast<Word16>(uniform(-4000, 4000));
            case 2:
                return static_cast<Word16>(uniform(-16000, 16000));
            case 3:
                return static_cast<Word16>(uniform(-32768, 32767));
            case 5:  // one sign, near the magnitude where the sums of a subframe reach 2^30
                return static_cast<Word16>(uniform(4440, 4560));
            case 6:
                return static_cast<Word16>(-uniform(4440, 4560));
            default: {
                const int r = uniform(0, 3);
                return r == 0 ? MIN_16 : (r == 1 ? MAX_16 : static_cast<Word16>(uniform(-32768, 32767)));
            }
        }
    }
    int level() { return uniform(0, 6); }

    void fill(Word16* v, int count, int lvl) {
        for (int i = 0; i < count; ++i) {
            v[i] = sample(lvl);
        }
    }

    // Q12 predictor coefficients: from a random ordered LSP set (a filter the
    // decoder really runs), or anything in the word range.
    std::array<Word16, kLpcOrder> lpc() {
        std::array<Word16, kLpcOrder> a{};
        if (uniform(0, 2) != 0) {
            Lsp lsp{};
            for (Word16& v : lsp) {
                v = static_cast<Word16>(uniform(1, 16383));
            }
            std::sort(lsp.begin(), lsp.end());
            lspToLpc(a, lsp);
        } else {
            fill(a.data(), kLpcOrder, uniform(1, 4));
        }
        return a;
    }

private:
    std::mt19937 rng_;
};

std::uint32_t announce(std::uint32_t seed) {
    std::cout << "seed " << seed << '\n';
    return seed;
}

// The dispatch tables of every level this build carries and this processor
// runs; the portable one first.
std::vector<const kernels::Table*> runningTables() {
    std::vector<const kernels::Table*> tables;
    for (kernels::Arch arch : kernels::kArchs) {
        if (kernels::archCompiled(arch) && kernels::archRuns(arch)) {
            tables.push_back(&kernels::table(arch));
        } else {
            std::cout << "kernels of level " << static_cast<int>(arch) << " not run here\n";
        }
    }
    return tables;
}

// ZEEVRC_KERNELS=portable (or sse2) holds the decoder to that level: ctest
// runs this case once with the variable set (kernels_environment_cap), and
// CI runs the whole suite so on the portable path.
TEST(KernelDispatch, TheEnvironmentCapsTheLevel) {
    const char* value = std::getenv("ZEEVRC_KERNELS");
    const std::string cap = value != nullptr ? value : "";
    if (cap == "portable") {
        EXPECT_EQ(kernels::cpuArch(), kernels::Arch::portable);
        EXPECT_EQ(&kernels::active(), &kernels::table(kernels::Arch::portable));
    } else if (cap == "sse2") {
        EXPECT_LE(kernels::cpuArch(), kernels::Arch::sse2);
    } else {
        EXPECT_TRUE(kernels::archCompiled(kernels::cpuArch()));
    }
}

// ===========================================================================
// Kernels against their plain forms

// Every order-10 kernel of every running level, and the public filters of
// any order, against the plain form of the filters.
TEST(KernelExact, SynthesisAndInverseFilters) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const std::uint32_t seed = announce(71001u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        const std::array<Word16, kLpcOrder> a = in.lpc();
        const int order = trial % 8 == 0 ? in.uniform(0, kLpcOrder) : kLpcOrder;
        const int length = trial % 3 == 0 ? in.uniform(1, kMaxSubframe) : 53 + trial % 2;
        std::array<Word16, kMaxSubframe> x{};
        std::array<Word16, kLpcOrder> mem{};
        in.fill(x.data(), length, in.level());
        in.fill(mem.data(), kLpcOrder, in.level());
        for (bool fir : {false, true}) {
            for (bool inPlace : {false, true}) {
                std::array<Word16, kMaxSubframe> outPlain{};
                std::array<Word16, kLpcOrder> memPlain = mem;
                if (inPlace) {
                    outPlain = x;
                }
                const Word16* srcPlain = inPlace ? outPlain.data() : x.data();
                if (fir) {
                    detail::firFilterPlain(outPlain.data(), srcPlain, a.data(), memPlain.data(), order, length);
                } else {
                    detail::synthesisFilterPlain(outPlain.data(), srcPlain, a.data(), memPlain.data(), order,
                                                 length);
                }
                // run(out, src, mem) through one form; every form leaves out
                // past the length as it found it.
                auto check = [&](const char* form, auto run) {
                    std::array<Word16, kMaxSubframe> out{};
                    if (inPlace) {
                        out = x;
                    }
                    std::array<Word16, kLpcOrder> m = mem;
                    run(out.data(), inPlace ? out.data() : x.data(), m.data());
                    ASSERT_EQ(out, outPlain) << "trial " << trial << " fir " << fir << " in place " << inPlace
                                             << " " << form;
                    ASSERT_EQ(m, memPlain) << "trial " << trial << " fir " << fir << " " << form;
                };
                check("public", [&](Word16* out, const Word16* src, Word16* m) {
                    if (fir) {
                        firFilter(out, src, a.data(), m, order, length);
                    } else {
                        synthesisFilter(out, src, a.data(), m, order, length);
                    }
                });
                if (order != kLpcOrder) {
                    continue;
                }
                for (const kernels::Table* t : tables) {
                    check(t->arch == kernels::Arch::portable ? "portable" : "vector",
                          [&](Word16* out, const Word16* src, Word16* m) {
                              if (fir) {
                                  t->fir10(out, src, a.data(), m, length);
                              } else {
                                  SynthesisTaps taps;
                                  t->prepareSynthesis10(taps, a.data());
                                  t->synthesis10(out, src, taps, m, length);
                              }
                          });
                    if (testing::Test::HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// A call of no samples writes nothing and leaves the memory as it was.
TEST(KernelExact, EmptyFilterCalls) {
    Inputs in(71031u);
    const std::array<Word16, kLpcOrder> a = in.lpc();
    std::array<Word16, kLpcOrder> mem{};
    in.fill(mem.data(), kLpcOrder, 3);
    for (const kernels::Table* t : runningTables()) {
        for (bool fir : {false, true}) {
            std::array<Word16, 16> out{};
            out.fill(123);
            const std::array<Word16, 16> x = out;
            std::array<Word16, kLpcOrder> m = mem;
            if (fir) {
                t->fir10(out.data(), x.data(), a.data(), m.data(), 0);
            } else {
                SynthesisTaps taps;
                t->prepareSynthesis10(taps, a.data());
                t->synthesis10(out.data(), x.data(), taps, m.data(), 0);
            }
            EXPECT_EQ(out, x) << "fir " << fir << " level " << static_cast<int>(t->arch);
            EXPECT_EQ(m, mem) << "fir " << fir << " level " << static_cast<int>(t->arch);
        }
    }
}

// Calls longer than a subframe (the all-zero filter then runs chunk by
// chunk), in place or not, through every order-10 kernel.
TEST(KernelExact, LongFilterCalls) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const std::uint32_t seed = announce(71021u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    constexpr int kLongest = 300;
    for (int trial = 0; trial < 2000; ++trial) {
        const std::array<Word16, kLpcOrder> a = in.lpc();
        const int length = in.uniform(kMaxSubframe + 1, kLongest);
        const bool inPlace = trial % 2 != 0;
        std::array<Word16, kLongest> x{};
        std::array<Word16, kLpcOrder> mem{};
        in.fill(x.data(), length, in.level());
        in.fill(mem.data(), kLpcOrder, in.level());
        for (bool fir : {false, true}) {
            std::array<Word16, kLongest> outPlain = x;
            std::array<Word16, kLpcOrder> memPlain = mem;
            if (fir) {
                detail::firFilterPlain(outPlain.data(), x.data(), a.data(), memPlain.data(), kLpcOrder, length);
            } else {
                detail::synthesisFilterPlain(outPlain.data(), x.data(), a.data(), memPlain.data(), kLpcOrder,
                                             length);
            }
            for (const kernels::Table* t : tables) {
                std::array<Word16, kLongest> out = x;
                std::array<Word16, kLpcOrder> m = mem;
                const Word16* src = inPlace ? out.data() : x.data();
                if (fir) {
                    t->fir10(out.data(), src, a.data(), m.data(), length);
                } else {
                    SynthesisTaps taps;
                    t->prepareSynthesis10(taps, a.data());
                    t->synthesis10(out.data(), src, taps, m.data(), length);
                }
                ASSERT_EQ(out, outPlain) << "trial " << trial << " fir " << fir << " length " << length
                                         << " level " << static_cast<int>(t->arch);
                ASSERT_EQ(m, memPlain) << "trial " << trial << " fir " << fir << " level "
                                       << static_cast<int>(t->arch);
            }
        }
    }
}

// Two passes through one call of the pair kernel come out as each alone
// through the plain form: lengths that differ (so that one pass runs on
// after the other has ended), partial blocks, in place or not.
TEST(KernelExact, SynthesisPairs) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const std::uint32_t seed = announce(71011u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    struct Pass {
        std::array<Word16, kLpcOrder> a;
        std::array<Word16, kMaxSubframe> x;
        std::array<Word16, kLpcOrder> mem;
        int length;
        bool inPlace;
    };
    auto makePass = [&in](int trial) {
        Pass p{};
        p.a = in.lpc();
        p.length = trial % 4 == 0 ? in.uniform(1, kMaxSubframe) : 53 + in.uniform(0, 1);
        p.inPlace = in.uniform(0, 1) != 0;
        in.fill(p.x.data(), p.length, in.level());
        in.fill(p.mem.data(), kLpcOrder, in.level());
        return p;
    };
    for (int trial = 0; trial < 10000; ++trial) {
        const std::array<Pass, 2> passes = {makePass(trial), makePass(trial / 2)};
        std::array<std::array<Word16, kMaxSubframe>, 2> outPlain{};
        std::array<std::array<Word16, kLpcOrder>, 2> memPlain{};
        for (std::size_t i = 0; i < 2; ++i) {
            memPlain[i] = passes[i].mem;
            detail::synthesisFilterPlain(outPlain[i].data(), passes[i].x.data(), passes[i].a.data(),
                                         memPlain[i].data(), kLpcOrder, passes[i].length);
        }
        for (const kernels::Table* t : tables) {
            std::array<SynthesisTaps, 2> taps;
            std::array<std::array<Word16, kMaxSubframe>, 2> out{};
            std::array<std::array<Word16, kLpcOrder>, 2> mem{};
            std::array<PolePass, 2> run{};
            for (std::size_t i = 0; i < 2; ++i) {
                t->prepareSynthesis10(taps[i], passes[i].a.data());
                taps[i].kernels = t;
                mem[i] = passes[i].mem;
                if (passes[i].inPlace) {
                    out[i] = passes[i].x;
                }
                run[i] = {out[i].data(), passes[i].inPlace ? out[i].data() : passes[i].x.data(), &taps[i],
                          mem[i].data(), passes[i].length};
            }
            t->synthesis10Pair(run[0], run[1]);
            for (std::size_t i = 0; i < 2; ++i) {
                ASSERT_EQ(out[i], outPlain[i]) << "trial " << trial << " pass " << i << " level "
                                               << static_cast<int>(t->arch);
                ASSERT_EQ(mem[i], memPlain[i]) << "trial " << trial << " pass " << i << " level "
                                               << static_cast<int>(t->arch);
            }
        }
    }
}

TEST(KernelExact, BlockFloatCorrelations) {
    const std::uint32_t seed = announce(71002u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        const int length = in.uniform(0, kMaxSubframe);
        std::array<Word16, kMaxSubframe> a{};
        std::array<Word16, kMaxSubframe> b{};
        in.fill(a.data(), length, in.level());
        if (trial % 3 == 0) {
            b = a;  // an energy
        } else {
            in.fill(b.data(), length, in.level());
        }
        const detail::BlockFloat m = detail::correlatePlain(a.data(), b.data(), length);
        const detail::BlockFloat f = detail::correlate(a.data(), b.data(), length);
        ASSERT_EQ(f.mantissa, m.mantissa) << "trial " << trial;
        ASSERT_EQ(f.exponent, m.exponent) << "trial " << trial;
    }
}

// A postfilter state with a residual history, memories and an input subframe
// drawn at random levels (the levels may differ between the parts, so that a
// quiet history meets a loud subframe and the other way round).
void randomPostfilterState(Inputs& in, DecoderState& st) {
    std::memset(&st, 0, sizeof st);
    in.fill(st.synthOut.data(), kMaxSubframe, in.level());
    in.fill(st.pfResidual.data(), kPfResidualLength, in.level());
    in.fill(st.pfZeroMemory.data(), kLpcOrder, in.level());
    in.fill(st.pfPoleMemory.data(), kLpcOrder, in.level());
    in.fill(st.postOut.data(), kMaxSubframe, 3);
    st.tiltMemory = in.sample(in.level());
    if (in.uniform(0, 3) == 0) {
        // A periodic subframe, so that the long-term section switches on.
        const int period = in.uniform(20, 120);
        for (int i = 128; i < kPfResidualLength; ++i) {
            st.pfResidual[static_cast<std::size_t>(i)] = st.pfResidual[static_cast<std::size_t>(i - period)];
        }
        for (int i = 0; i < kMaxSubframe; ++i) {
            st.synthOut[static_cast<std::size_t>(i)] =
                st.pfResidual[static_cast<std::size_t>(128 + i)];
        }
    }
}

TEST(KernelExact, Postfilter) {
    const std::uint32_t seed = announce(71003u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    const PostfilterConstants sets[] = {kPostfilterFullRate, kPostfilterHalfRate, kPostfilterEighthRate};
    const Word16 rates[] = {4, 3, 1};
    for (int trial = 0; trial < 20000; ++trial) {
        DecoderState st{};
        randomPostfilterState(in, st);
        const std::array<Word16, kLpcOrder> lpc = in.lpc();
        const int set = in.uniform(0, 2);
        const PostfilterConstants& c = sets[set];
        const Word16 rate = trial % 5 == 0 ? static_cast<Word16>(in.uniform(0, 5)) : rates[set];
        const int length = trial % 4 == 0 ? in.uniform(-1, kMaxSubframe + 1) : 53 + trial % 2;
        const Word32 delay = trial % 6 == 0 ? in.long32() : in.uniform(15 * 65536, 125 * 65536);
        const Word16 ltp = trial % 7 == 0 ? in.sample(3) : c.ltpFactor;

        if (trial % 9 == 4) {
            // Subframe and history of words near +-4500, so that energies of
            // 53 or 54 squares fall on either side of 2^30, where the plain
            // sums give way to the block-floating ones.
            const int a = in.uniform(4400, 4600);
            for (Word16& v : st.synthOut) {
                v = static_cast<Word16>(in.uniform(0, 1) == 0 ? a : -a);
            }
            for (Word16& v : st.pfResidual) {
                v = static_cast<Word16>(in.uniform(0, 1) == 0 ? a : -a);
            }
        }
        const PostfilterConstants constants{c.gammaNum, c.gammaDen, c.tiltFactor, ltp, rate != 1};
        DecoderState expected = st;
        detail::postfilterPlain(expected, lpc, delay, constants, length);
        postfilter(st, lpc, delay, constants, length);
        ASSERT_EQ(std::memcmp(&st, &expected, sizeof st), 0)
            << "trial " << trial << " length " << length << " rate " << rate;
    }
}

// The sums the postfilter's kernels form, the straightforward way.
detail::SubframeSums subframeSums(const Word16* v, int n) {
    detail::SubframeSums sums;
    std::uint32_t lagOne = 0;
    std::uint32_t energy = 0;
    for (int i = 0; i < n; ++i) {
        sums.peak = std::max(sums.peak, std::abs(static_cast<Word32>(v[i])));
        if (i > 0) {
            lagOne += static_cast<std::uint32_t>(v[i - 1] * v[i]);
        }
        energy += static_cast<std::uint32_t>(v[i] * v[i]);
    }
    sums.lagOne = static_cast<Word32>(lagOne);
    sums.energy = static_cast<Word32>(energy);
    return sums;
}

bool sameSums(const detail::SubframeSums& a, const detail::SubframeSums& b) {
    return a.peak == b.peak && a.lagOne == b.lagOne && a.energy == b.energy;
}

// The postfilter's tilt, energy-match, lag-correlation and comb-filter loops
// (vectorised) against their scalar forms, with factors and gains from the
// whole word and long-word ranges, not only the ones the decoder forms, and
// every length; the peaks among the words each sum reads meet -32768 and
// 32767 at every place, the last word and the words a block covers twice.
TEST(KernelExact, PostfilterTiltAndGainLoops) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const kernels::Table& plain = kernels::table(kernels::Arch::portable);
    const std::uint32_t seed = announce(71008u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        const int n = trial % 4 == 0 ? in.uniform(1, kMaxSubframe) : 53 + trial % 2;
        // The subframe alone in an array of its length: a read past its end
        // is a fault under the address sanitizer.
        std::vector<Word16> s(static_cast<std::size_t>(n));
        in.fill(s.data(), n, in.level());
        const Word16 previous = in.sample(in.level());
        const Word16 mu = trial % 3 == 0 ? in.sample(4) : static_cast<Word16>(in.uniform(0, 32767));
        // Some gains with the low half -32768, the largest high product.
        const auto lowHalfEdge = static_cast<Word32>(static_cast<std::uint32_t>(in.uniform(0, 0x7ffe)) << 16 | 0x8000u);
        const Word32 G = trial % 7 == 3   ? lowHalfEdge
                         : trial % 2 == 0 ? in.long32()
                                          : in.uniform(0, 0x7fffffff);
        // A residual: history and subframe, and a lag range around a delay.
        std::array<Word16, kPfResidualLength> res{};
        in.fill(res.data(), kPfResidualLength, in.level());
        const int first = in.uniform(20, 120);
        if (trial % 5 == 1) {
            // An extreme word somewhere in the spans the peaks cover.
            const Word16 edge = trial % 2 == 0 ? Word16{-32768} : Word16{32767};
            s[static_cast<std::size_t>(in.uniform(0, n - 1))] = edge;
            res[static_cast<std::size_t>(128 + in.uniform(0, n - 1))] = edge;
            res[static_cast<std::size_t>(128 - first - 6 + in.uniform(0, n + 5))] = edge;
        }
        const Word16* current = res.data() + 128;

        detail::Padded tPlain{};
        const detail::SubframeSums sPlain = plain.tiltAndSums(tPlain, s.data(), previous, mu, n);
        ASSERT_TRUE(sameSums(sPlain, subframeSums(s.data(), n))) << "trial " << trial;
        const detail::SubframeSums ePlain = plain.energySums(s.data(), n);
        ASSERT_EQ(ePlain.peak, sPlain.peak);
        ASSERT_EQ(ePlain.energy, sPlain.energy);
        // Scaled in place, or from the words alone (an array of n).
        const bool inPlace = trial % 2 == 0;
        detail::Padded xPlain{};
        std::copy(s.begin(), s.end(), xPlain.begin());
        plain.scaleByGain(xPlain, xPlain.data(), G, n);
        for (int i = 0; i < n; ++i) {
            const Word32 scaled = fx::wrapShl(fx::L_mult32x16(G, s[static_cast<std::size_t>(i)]), 1);
            ASSERT_EQ(xPlain[static_cast<std::size_t>(i)], fx::low16(fx::wrapAdd(scaled, 0x8000) >> 16));
        }
        const detail::LagSums dPlain = plain.dotsAtLags(current, first, n);
        for (int k = 0; k < 7; ++k) {
            std::uint32_t dot = 0;
            for (int i = 0; i < n; ++i) {
                dot += static_cast<std::uint32_t>(current[i - first - k] * current[i]);
            }
            ASSERT_EQ(dPlain.dots[static_cast<std::size_t>(k)], static_cast<Word32>(dot)) << "trial " << trial;
        }
        ASSERT_EQ(dPlain.dots[7], subframeSums(current - first, n).energy) << "trial " << trial;
        ASSERT_EQ(dPlain.peakCurrent, subframeSums(current, n).peak);
        ASSERT_EQ(dPlain.peakPast, subframeSums(current - first - 6, n + 6).peak);
        // The comb filter: gains of the decoder's range (beta 0.5 ... 1 times
        // ltpFactor), anything at all, and next to where the vector forms
        // give way.
        const int lag = in.uniform(20, 120);
        const std::array<Word32, 4> edges = {0x7fff7fff, 0x7fff8000, -1, 0};
        const Word32 g = trial % 3 == 0   ? fx::L_mult32x16(in.uniform(0x40000000, 0x7fffffff), 16384)
                         : trial % 3 == 1 ? in.long32()
                         : trial % 16 < 8 ? edges[static_cast<std::size_t>(trial % 4)]
                                          : in.uniform(0x7fff0000, 0x7fffffff);
        detail::Padded ltPlain{};
        plain.longTermFilter(ltPlain, current, lag, g, n);
        if (trial % 3 == 0) {
            // The portable kernel is the comb filter of the postfilter's steps.
            std::array<Word16, kMaxSubframe> comb{};
            const Word32 beta = in.uniform(0x40000000, 0x7fffffff);
            detail::longTermFilter(comb, std::span<const Word16, kPfResidualLength>(res.data(), kPfResidualLength), n,
                                   lag, beta, 16384);
            detail::Padded viaKernel{};
            plain.longTermFilter(viaKernel, current, lag, fx::L_mult32x16(beta, 16384), n);
            ASSERT_TRUE(std::equal(comb.begin(), comb.begin() + n, viaKernel.begin())) << "trial " << trial;
        }
        for (const kernels::Table* t : tables) {
            const int level = static_cast<int>(t->arch);
            detail::Padded tilt{};
            const detail::SubframeSums sums = t->tiltAndSums(tilt, s.data(), previous, mu, n);
            ASSERT_TRUE(std::equal(tilt.begin(), tilt.begin() + n, tPlain.begin()))
                << "trial " << trial << " mu " << mu << " level " << level;
            ASSERT_TRUE(sameSums(sums, sPlain)) << "trial " << trial << " n " << n << " level " << level;
            ASSERT_TRUE(sameSums(t->energySums(s.data(), n), ePlain))
                << "trial " << trial << " n " << n << " level " << level;
            detail::Padded x{};
            if (inPlace) {
                std::copy(s.begin(), s.end(), x.begin());
            }
            t->scaleByGain(x, inPlace ? x.data() : s.data(), G, n);
            ASSERT_TRUE(std::equal(x.begin(), x.begin() + n, xPlain.begin()))
                << "trial " << trial << " G " << G << " level " << level;
            const detail::LagSums d = t->dotsAtLags(current, first, n);
            ASSERT_TRUE(std::equal(d.dots.begin(), d.dots.end(), dPlain.dots.begin()))
                << "trial " << trial << " first " << first << " level " << level;
            ASSERT_EQ(d.peakCurrent, dPlain.peakCurrent) << "trial " << trial << " n " << n << " level " << level;
            ASSERT_EQ(d.peakPast, dPlain.peakPast) << "trial " << trial << " n " << n << " level " << level;
            detail::Padded lt{};
            t->longTermFilter(lt, current, lag, g, n);
            ASSERT_TRUE(std::equal(lt.begin(), lt.begin() + n, ltPlain.begin()))
                << "trial " << trial << " g " << g << " lag " << lag << " level " << level;
        }
    }
}

TEST(KernelExact, AdaptiveCodebook) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const std::uint32_t seed = announce(71004u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        std::array<Word16, kExcBufferLength> buffer{};
        in.fill(buffer.data(), kExcBufferLength, in.level());
        DelayContour contour{};
        const int kind = trial % 5;
        if (kind == 3) {
            contour = {in.long32(), in.long32()};  // hostile: anything at all
        } else if (kind == 4) {
            // Anywhere from no delay to past the history, in Q16 steps: the
            // clamps at the shortest and longest usable delays.
            contour = {in.uniform(0, 130 * 65536), in.uniform(0, 130 * 65536)};
        } else {
            // A glide between two delays the decoder can hold (with a little
            // beyond the range either side).
            const int d0 = in.uniform(16, 124);
            const int d1 = kind == 0 ? d0 : in.uniform(16, 124);
            const int k = in.uniform(0, 2);
            delayContour(contour, static_cast<Word16>(d0), static_cast<Word16>(d1), k);
            if (kind == 2) {
                contour.c0 += in.uniform(-65536, 65536);
                contour.c1 += in.uniform(-65536, 65536);
            }
        }
        // The gain's edges: where the vector forms change their arithmetic
        // (2^14) and the ends of the word range.
        constexpr std::array<Word16, 10> kGainEdges = {0, 1, 16383, 16384, 16385, 19661, 32767, -1, -16384, -32768};
        const Word16 g = trial % 5 == 0   ? in.sample(4)
                         : trial % 7 == 1 ? kGainEdges[static_cast<std::size_t>(trial / 7) % kGainEdges.size()]
                                          : static_cast<Word16>(in.uniform(0, 19661));
        const int L = trial % 8 == 0 ? in.uniform(-1, kMaxSubframe + 1) : 53 + trial % 2;

        std::array<Word16, kExcBufferLength> expected = buffer;
        detail::acbExcitationPlain(expected, g, contour, L);
        for (const kernels::Table* t : tables) {
            std::array<Word16, kExcBufferLength> out = buffer;
            acbExcitation(out, g, contour, L, *t);
            ASSERT_EQ(out, expected) << "trial " << trial << " c0 " << contour.c0 << " c1 " << contour.c1
                                     << " L " << L << " g " << g << " level " << static_cast<int>(t->arch);
        }
        std::array<Word16, kExcBufferLength> active = buffer;
        acbExcitation(active, g, contour, L);
        ASSERT_EQ(active, expected) << "trial " << trial;
    }
}

TEST(KernelExact, LspToCosEveryWord) {
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(lspToCos(static_cast<Word16>(x)), detail::lspToCosPlain(static_cast<Word16>(x))) << "x " << x;
    }
}

// The cosines of every level against the scalar expansion on every word
// of the domain (ten at a time, in shuffled sets), and on sets with one word
// outside it.
TEST(KernelExact, LspCosinesEveryWordOfTheDomain) {
    const std::vector<const kernels::Table*> tables = runningTables();
    std::vector<Word16> words;
    for (int x = 0; x <= 16384; ++x) {
        words.push_back(static_cast<Word16>(x));
    }
    std::mt19937 rng(announce(71009u));
    std::shuffle(words.begin(), words.end(), rng);
    while (words.size() % kLpcOrder != 0) {
        words.push_back(16384);
    }
    auto check = [&](const Lsp& set) {
        for (const kernels::Table* t : tables) {
            kernels::LspCosines c{};
            t->lspCosines(set, c);
            for (std::size_t k = 0; k < kLpcOrder; ++k) {
                ASSERT_EQ(c[k], fx::plainRound(detail::lspToCosPlain(set[k])))
                    << "x " << set[k] << " level " << static_cast<int>(t->arch);
            }
        }
    };
    for (std::size_t at = 0; at < words.size(); at += kLpcOrder) {
        Lsp set{};
        std::copy(words.begin() + static_cast<std::ptrdiff_t>(at),
                  words.begin() + static_cast<std::ptrdiff_t>(at + kLpcOrder), set.begin());
        check(set);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    for (Word16 outside : {Word16{-1}, Word16{16385}, MIN_16, MAX_16}) {
        for (std::size_t k = 0; k < kLpcOrder; ++k) {
            Lsp set = kInitialLsp;
            set[k] = outside;
            check(set);
        }
    }
}

// LSP interpolation of every level against the portable one: LSP sets the
// decoder meets (rising, inside the domain), words of the whole range
// (differences that wrap a word, where the vector forms give way), the
// subframes' weights and others, and in place.
TEST(KernelExact, InterpolateLsp) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const kernels::Table& plain = kernels::table(kernels::Arch::portable);
    const std::uint32_t seed = announce(71030u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    constexpr std::array<Word16, 5> kWeights = {5462, 16384, 27306, 0, 32767};
    for (int trial = 0; trial < 20000; ++trial) {
        Lsp prev{};
        Lsp cur{};
        if (trial % 4 == 0) {
            in.fill(prev.data(), kLpcOrder, in.level());
            in.fill(cur.data(), kLpcOrder, in.level());
        } else {
            for (std::size_t k = 0; k < kLpcOrder; ++k) {
                prev[k] = static_cast<Word16>(in.uniform(0, 16384));
                cur[k] = static_cast<Word16>(in.uniform(0, 16384));
            }
            std::sort(prev.begin(), prev.end());
            std::sort(cur.begin(), cur.end());
        }
        const Word16 w = trial % 8 < 5 ? kWeights[static_cast<std::size_t>(trial % 8)]
                                       : static_cast<Word16>(in.uniform(0, 32767));
        Lsp expected{};
        plain.interpolateLsp(expected.data(), prev.data(), cur.data(), w);
        for (const kernels::Table* t : tables) {
            Lsp out{};
            t->interpolateLsp(out.data(), prev.data(), cur.data(), w);
            ASSERT_EQ(out, expected) << "trial " << trial << " level " << static_cast<int>(t->arch);
            Lsp onPrev = prev;
            t->interpolateLsp(onPrev.data(), onPrev.data(), cur.data(), w);
            ASSERT_EQ(onPrev, expected) << "in place of prev, trial " << trial;
            Lsp onCur = cur;
            t->interpolateLsp(onCur.data(), prev.data(), onCur.data(), w);
            ASSERT_EQ(onCur, expected) << "in place of cur, trial " << trial;
        }
    }
}

// The bandwidth expansion of every level against the portable one:
// coefficients of the whole word range (-32768 too), the three factors'
// powers and other positive weights, and in place.
TEST(KernelExact, WeightLpc) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const kernels::Table& plain = kernels::table(kernels::Arch::portable);
    const std::uint32_t seed = announce(71040u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    const std::array<const std::array<Word16, kLpcOrder>*, 3> powers = {&kWeightsHalf, &kWeights057, &kWeights075};
    for (int trial = 0; trial < 20000; ++trial) {
        std::array<Word16, kLpcOrder> a = trial % 2 == 0 ? in.lpc() : std::array<Word16, kLpcOrder>{};
        if (trial % 2 != 0) {
            in.fill(a.data(), kLpcOrder, in.level());
        }
        std::array<Word16, kLpcOrder> w{};
        if (trial % 4 < 3) {
            w = *powers[static_cast<std::size_t>(trial % 4)];
        } else {
            for (Word16& x : w) {
                x = static_cast<Word16>(in.uniform(0, 32767));
            }
        }
        std::array<Word16, kLpcOrder> expected{};
        plain.weightLpc(expected.data(), a.data(), w.data());
        for (const kernels::Table* t : tables) {
            std::array<Word16, kLpcOrder> out{};
            t->weightLpc(out.data(), a.data(), w.data());
            ASSERT_EQ(out, expected) << "trial " << trial << " level " << static_cast<int>(t->arch);
            std::array<Word16, kLpcOrder> inPlace = a;
            t->weightLpc(inPlace.data(), inPlace.data(), w.data());
            ASSERT_EQ(inPlace, expected) << "in place, trial " << trial;
        }
    }
}

TEST(KernelExact, LspToLpc) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const std::uint32_t seed = announce(71005u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 50000; ++trial) {
        Lsp lsp{};
        const int kind = trial % 4;
        for (Word16& v : lsp) {
            v = kind == 3 ? in.sample(4) : static_cast<Word16>(in.uniform(kind == 2 ? -200 : 1, kind == 2 ? 16600 : 16383));
        }
        if (kind != 3) {
            std::sort(lsp.begin(), lsp.end());
        }
        Lsp lspPlain = lsp;
        std::array<Word16, kLpcOrder> lpc{};
        std::array<Word16, kLpcOrder> lpcPlain{};
        detail::lspToLpcPlain(lpcPlain, lspPlain);
        lspToLpc(lpc, lsp);
        ASSERT_EQ(lpc, lpcPlain) << "trial " << trial;
        ASSERT_EQ(lsp, lspPlain) << "trial " << trial;
        // The chains of every level from the cosines of the repaired set.
        kernels::LspCosines c{};
        kernels::table(kernels::Arch::portable).lspCosines(lspPlain, c);
        for (const kernels::Table* t : tables) {
            std::array<Word16, kLpcOrder> chains{};
            t->lpcChains(c, chains);
            ASSERT_EQ(chains, lpcPlain) << "trial " << trial << " level " << static_cast<int>(t->arch);
        }
    }
}

// The chains on any ten cosine words, not only those of LSP sets: with
// words near the limits the long words wrap, and every bit of them up to
// bit 29 reaches the coefficients.
TEST(KernelExact, LpcChainsAnyCosines) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const std::uint32_t seed = announce(71006u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 50000; ++trial) {
        kernels::LspCosines c{};
        for (std::size_t k = 0; k < kLpcOrder; ++k) {
            c[k] = in.sample(trial % 2 == 0 ? 3 : 4);  // the whole range, or mostly its two ends
        }
        std::array<Word16, kLpcOrder> expected{};
        detail::lpcChainsPortable(c, expected);
        for (const kernels::Table* t : tables) {
            std::array<Word16, kLpcOrder> chains{};
            t->lpcChains(c, chains);
            ASSERT_EQ(chains, expected) << "trial " << trial << " level " << static_cast<int>(t->arch);
        }
    }
}

TEST(KernelExact, GaussianNoiseEverySeed) {
    for (int s = -32768; s <= 32767; ++s) {
        for (Word32 valid : {0, 1}) {
            const Word32 spare0 = static_cast<Word32>(static_cast<std::uint32_t>(s) * 2654435761u);
            Word32 validPlain = valid;
            Word32 sparePlain = spare0;
            auto seedPlain = static_cast<Word16>(s);
            Word32 validFast = valid;
            Word32 spareFast = spare0;
            auto seedFast = static_cast<Word16>(s);
            for (int i = 0; i < 3; ++i) {
                const Word16 m = detail::gaussianNoisePlain(validPlain, sparePlain, seedPlain);
                const Word16 f = gaussianNoise(validFast, spareFast, seedFast);
                ASSERT_EQ(f, m) << "seed " << s << " valid " << valid << " draw " << i;
                ASSERT_EQ(validFast, validPlain) << "seed " << s;
                ASSERT_EQ(spareFast, sparePlain) << "seed " << s;
                ASSERT_EQ(seedFast, seedPlain) << "seed " << s;
            }
        }
    }
}

// The polar steps of a pair depend on nothing but the seed the pair starts
// from, so one pair from every seed covers every pair the generator can
// draw: the vector form against the plain form, its rounded value and the spare
// it caches (a block of one) and the spare rounded (a block of two).
TEST(KernelExact, GaussianNoiseVectorEverySeed) {
    const std::vector<const kernels::Table*> tables = runningTables();
    for (const kernels::Table* t : tables) {
        for (int s = -32768; s <= 32767; ++s) {
            for (int count : {1, 2}) {
                Word32 validPlain = 0;
                Word32 sparePlain = 0;
                auto seedPlain = static_cast<Word16>(s);
                Word32 validFast = 0;
                Word32 spareFast = 0;
                auto seedFast = static_cast<Word16>(s);
                std::array<Word16, 2> fast{};
                std::array<Word16, 2> single{};
                t->gaussianNoiseBlock(fast.data(), count, validFast, spareFast, seedFast);
                for (int i = 0; i < count; ++i) {
                    single[static_cast<std::size_t>(i)] = detail::gaussianNoisePlain(validPlain, sparePlain, seedPlain);
                }
                ASSERT_EQ(fast, single) << "seed " << s << " count " << count;
                ASSERT_EQ(validFast, validPlain) << "seed " << s << " count " << count;
                ASSERT_EQ(spareFast, sparePlain) << "seed " << s << " count " << count;
                ASSERT_EQ(seedFast, seedPlain) << "seed " << s << " count " << count;
            }
        }
    }
}

// The block form, scalar and vector, draws the same values in the same order
// as single draws (rejections, a spare left over or taken at the start, every
// count up to past the vector form's chunk of 64).
TEST(KernelExact, GaussianNoiseBlock) {
    const std::uint32_t seed = announce(71007u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    const std::vector<const kernels::Table*> tables = runningTables();
    for (int trial = 0; trial < 4000; ++trial) {
        const kernels::Table& t = *tables[static_cast<std::size_t>(trial) % tables.size()];
        Word32 valid = in.uniform(0, 1);
        Word32 spare = in.long32();
        auto s = static_cast<Word16>(in.uniform(-32768, 32767));
        Word32 validPlain = valid;
        Word32 sparePlain = spare;
        Word16 seedPlain = s;
        constexpr int kMaxCount = 160;
        const int count = in.uniform(0, kMaxCount);
        std::array<Word16, kMaxCount> block{};
        std::array<Word16, kMaxCount> single{};
        t.gaussianNoiseBlock(block.data(), count, valid, spare, s);
        for (int i = 0; i < count; ++i) {
            single[static_cast<std::size_t>(i)] = detail::gaussianNoisePlain(validPlain, sparePlain, seedPlain);
        }
        ASSERT_EQ(block, single) << "trial " << trial << " level " << static_cast<int>(t.arch);
        ASSERT_EQ(valid, validPlain) << "trial " << trial;
        ASSERT_EQ(spare, sparePlain) << "trial " << trial;
        ASSERT_EQ(s, seedPlain) << "trial " << trial;
    }
}

// The doubled output of every level against the portable one: every count
// up to the largest (whole vectors, a partial last vector, fewer than one),
// words that saturate either way, and nothing written past the count.
TEST(KernelExact, PutDoubled) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const kernels::Table& plain = kernels::table(kernels::Arch::portable);
    const std::uint32_t seed = announce(71010u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = trial % 65;
        std::array<Word16, 64> v{};
        in.fill(v.data(), 64, in.level());
        std::array<std::uint8_t, 2 * 64 + 2> expected{};
        expected.fill(0xa5);
        plain.putDoubled(expected.data(), v.data(), n);
        for (const kernels::Table* t : tables) {
            std::array<std::uint8_t, 2 * 64 + 2> bytes{};
            bytes.fill(0xa5);
            t->putDoubled(bytes.data(), v.data(), n);
            ASSERT_EQ(bytes, expected) << "trial " << trial << " n " << n << " level " << static_cast<int>(t->arch);
        }
    }
}

// The fixed codebook's contribution of every level against the portable
// one: every count up to the largest, gains from the decoder's tables and
// the whole word range (with -32768 times -32768, whose rounded product
// wraps), sums that wrap, and nothing written past the count.
TEST(KernelExact, AddScaledPulses) {
    const std::vector<const kernels::Table*> tables = runningTables();
    const kernels::Table& plain = kernels::table(kernels::Arch::portable);
    const std::uint32_t seed = announce(71020u);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Inputs in(seed);
    for (int trial = 0; trial < 6000; ++trial) {
        const int n = trial % 65;
        std::array<Word16, 66> v{};
        std::array<Word16, 66> exc{};
        in.fill(v.data(), 66, in.level());
        in.fill(exc.data(), 66, in.level());
        Word16 G = static_cast<Word16>(in.uniform(10, 23848));
        if (trial % 3 == 1) {
            G = in.sample(in.level());
        } else if (trial % 7 == 2) {
            G = MIN_16;
            v.fill(MIN_16);
        }
        std::array<Word16, 66> expected = exc;
        plain.addScaledPulses(expected.data(), v.data(), G, n);
        for (const kernels::Table* t : tables) {
            std::array<Word16, 66> got = exc;
            t->addScaledPulses(got.data(), v.data(), G, n);
            ASSERT_EQ(got, expected) << "trial " << trial << " n " << n << " G " << G << " level "
                                     << static_cast<int>(t->arch);
        }
    }
}

// ===========================================================================
// Whole streams: the digests the straightforward decoder produced.

std::uint64_t decodeDigest(const std::vector<test::Packet>& packets, bool postfilter) {
    DecoderHandle* dec = nullptr;
    EXPECT_EQ(zeEVRCDecInit(&dec), ZE_ERR_NONE);
    EXPECT_EQ(zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, postfilter ? 1 : 0), ZE_ERR_NONE);
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the output bytes
    for (const test::Packet& p : packets) {
        test::Packet copy = p;
        std::int16_t out[160];
        CodecBuffer in{copy.data(), static_cast<std::uint32_t>(copy.size())};
        CodecBuffer o{reinterpret_cast<std::uint8_t*>(out), sizeof out};
        EXPECT_EQ(zeEVRCDecProcess(dec, &in, &o, nullptr), ZE_ERR_NONE);
        for (std::int16_t s : out) {
            const auto u = static_cast<std::uint16_t>(s);
            h = (h ^ (u & 0xFFu)) * 1099511628211ull;
            h = (h ^ (u >> 8)) * 1099511628211ull;
        }
    }
    zeEVRCDecUninit(dec);
    return h;
}

// Talk spurts and pauses with lost frames, like the benchmark mix.
std::vector<test::Packet> talkStream(std::uint32_t seed, int packets) {
    test::StreamBuilder b(seed);
    std::vector<test::Packet> s;
    while (static_cast<int>(s.size()) < packets) {
        b.speech(s, 30);
        b.noise(s, 5);
        if (b.bits(2) == 0) {
            s.push_back(test::blankPacket());
        }
    }
    return s;
}

// Raw random payloads of every rate: most fail a check and are concealed,
// the rest decode parameters no encoder would send.
std::vector<test::Packet> randomStream(std::uint32_t seed, int packets) {
    std::mt19937 rng(seed);
    const std::uint8_t rates[] = {0, 1, 3, 4, 4, 4};
    std::vector<test::Packet> s;
    for (int i = 0; i < packets; ++i) {
        const std::uint8_t rate = rates[rng() % 6];
        test::Packet p(kPacketLength[rate], 0);
        p[0] = rate;
        for (std::size_t k = 1; k < p.size(); ++k) {
            p[k] = static_cast<std::uint8_t>(rng());
        }
        s.push_back(p);
    }
    return s;
}

struct StreamCase {
    const char* name;
    bool random;
    std::uint32_t seed;
    bool postfilter;
    std::uint64_t digest;
};

TEST(KernelExact, WholeStreamsKeepTheirDigests) {
    if (codebooks::kCodebooksComplete) {
        GTEST_SKIP() << "digests belong to the provisional-codebook build";
    }
    const StreamCase cases[] = {
        {"talk 1, postfilter", false, 101, true, 0xaa0716eb78c6b417ull},
        {"talk 2, postfilter", false, 102, true, 0x6aea35658712536eull},
        {"talk 3, no postfilter", false, 103, false, 0x96b291ebda660e83ull},
        {"random 1, postfilter", true, 201, true, 0xa79d711b97e604ccull},
        {"random 2, no postfilter", true, 202, false, 0x4c2ba9f02fe52a71ull},
    };
    for (const StreamCase& c : cases) {
        const auto packets = c.random ? randomStream(c.seed, 3000) : talkStream(c.seed, 3000);
        const std::uint64_t d = decodeDigest(packets, c.postfilter);
        EXPECT_EQ(d, c.digest) << c.name << ": digest 0x" << std::hex << d;
    }
}

}  // namespace
}  // namespace zeevrc

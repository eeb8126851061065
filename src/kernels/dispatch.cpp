#include "excitation/acb_window.h"
#include "excitation/fixed_codebook.h"
#include "interface/sample_writer.h"
#include "kernels/kernels.h"
#include "kernels/x86/x86_kernels.h"
#include "lpc/lsp_to_lpc.h"
#include "lpc/weight_lpc.h"
#include "special/random_generators.h"
#include "synthesis/lpc_filters_internal.h"
#include "synthesis/postfilter_internal.h"

namespace zeevrc::kernels {

namespace {

constexpr Table kPortable = {
    Arch::portable,
    detail::prepareSynthesis10Portable,
    detail::synthesis10Portable,
    detail::synthesis10PairPortable,
    detail::fir10Portable,
    detail::tiltAndSumsPortable,
    detail::energySumsPortable,
    detail::scaleByGainPortable,
    detail::dotsAtLagsPortable,
    detail::longTermFilterPortable,
    detail::acbWindowsPortable,
    detail::interpolateLspPortable,
    detail::weightLpcPortable,
    detail::lspCosinesPortable,
    detail::lpcChainsPortable,
    detail::gaussianNoiseBlockPortable,
    detail::putDoubledPortable,
    detail::addScaledPulsesPortable,
};

#if ZEEVRC_X86_SSE2
constexpr Table kSse2 = {
    Arch::sse2,
    x86::prepareSynthesis10Sse2,
    x86::synthesis10Sse2,
    x86::synthesis10PairSse2,
    x86::fir10Sse2,
    x86::tiltAndSumsSse2,
    x86::energySumsSse2,
    x86::scaleByGainSse2,
    x86::dotsAtLagsSse2,
    x86::longTermFilterSse2,
    x86::acbWindowsSse2,
    x86::interpolateLspSse2,
    x86::weightLpcSse2,
    x86::lspCosinesSse2,
    x86::lpcChainsSse2,
    x86::gaussianNoiseBlockSse2,
    x86::putDoubledSse2,
    x86::addScaledPulsesSse2,
};
#endif

#if ZEEVRC_X86_AVX2
constexpr Table kAvx2 = {
    Arch::avx2,
    x86::prepareSynthesis10Avx2,
    x86::synthesis10Avx2,
    x86::synthesis10PairAvx2,
    x86::fir10Avx2,
    x86::tiltAndSumsAvx2,
    x86::energySumsAvx2,
    x86::scaleByGainAvx2,
    x86::dotsAtLagsAvx2,
    x86::longTermFilterAvx2,
    x86::acbWindowsAvx2,
    x86::interpolateLspAvx2,
    x86::weightLpcAvx2,
    // The SSE2 cosines (one load of a table pair an LSP): an eight-lane
    // form with two gathers made a conversion about a third slower on the
    // AMD Zen 2 it was measured on, where gathers are slow.
    x86::lspCosinesSse2,
    x86::lpcChainsAvx2,
    x86::gaussianNoiseBlockAvx2,
    x86::putDoubledAvx2,
    x86::addScaledPulsesAvx2,
};
#endif

}  // namespace

const Table& table(Arch arch) noexcept {
    switch (arch) {
        case Arch::avx2:
#if ZEEVRC_X86_AVX2
            return kAvx2;
#endif
            [[fallthrough]];
        case Arch::sse2:
#if ZEEVRC_X86_SSE2
            return kSse2;
#endif
            [[fallthrough]];
        case Arch::portable:
            break;
    }
    return kPortable;
}

const Table& activeTable = table(cpuArch());

}  // namespace zeevrc::kernels

// The two blocks of a decoder instance and the bookkeeping between frames.
//
// DecoderState carries the signal from one packet to the next: LSPs, pitch
// delay, excitation history, filter memories and erasure history.
// FrameParams holds the frame being decoded (its fields, the bit reader and
// the selected rate's tables) and the noise generator, whose fields persist
// like the state does. Both are plain, trivially copyable records: history
// buffers are addressed by index, and the only pointers are references to
// constant tables shared by every instance.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "fixedpoint/types.h"

// The codebook tables of an instance (codebooks/codebook_set.h).
struct zeEVRCCodebookSet;

namespace zeevrc {

inline constexpr int kLpcOrder = 10;
inline constexpr int kFrameLength = 160;
inline constexpr int kSubframes = 3;
inline constexpr int kMaxSubframe = 54;
inline constexpr int kExcHistoryLength = 128;
// Excitation history followed directly by the current subframe.
inline constexpr int kExcBufferLength = kExcHistoryLength + kMaxSubframe;  // 182
inline constexpr int kPfResidualLength = 128 + kMaxSubframe;               // 182
inline constexpr int kFcbVectorLength = 60;
// The frame's bits as bytes: the longest payload (22 bytes) and zeros, room
// for an eight-byte load at every byte of it.
inline constexpr int kPayloadBytesMax = 22;
inline constexpr int kPackedBytes = 32;

// Subframe k has 53, 53 and 54 samples.
[[nodiscard]] constexpr int subframeLength(int k) noexcept { return k == 2 ? 54 : 53; }

using Lsp = std::array<Word16, kLpcOrder>;

struct DecoderState {
    std::uint32_t frameCount;  // packets decoded; wraps modulo 2^32
    Lsp prevLsp;               // Q15, LSPs of the previous frame

    // Adaptive-codebook memory, one array:
    //   [0, 128)    excHistory: the last 128 excitation samples, oldest first
    //   [128, 182)  excitation of the current subframe (53 or 54 samples)
    // The adaptive codebook reads backwards from the subframe across the
    // boundary into the history; the history shift reads forwards from the
    // history into the subframe.
    std::array<Word16, kExcBufferLength> excBuffer;
    std::array<Word16, kExcHistoryLength> savedExcHistory;  // taken at a full-rate concealment

    std::array<Word16, kMaxSubframe> synthOut;  // synthesis output of the subframe
    std::array<Word16, kMaxSubframe> postOut;   // postfilter output (or copy of synthOut)
    std::array<Word16, kLpcOrder> synthMemory;   // synthesis filter, newest first
    std::array<Word16, kLpcOrder> pfZeroMemory;  // postfilter all-zero section, newest first
    std::array<Word16, kLpcOrder> pfPoleMemory;  // postfilter all-pole section, newest first
    // Postfilter residual: [0, 128) history, oldest first; [128, ...) the subframe.
    std::array<Word16, kPfResidualLength> pfResidual;
    Word16 tiltMemory;  // last input sample of the previous postfilter call

    Word16 erasureFlag;      // 0/1: the packet is treated as erased
    Word16 badFrameFlag;     // 0/1: the packet's parameters are invalid
    Word16 prevRate;         // rate of the previous frame (1, 3, 4)
    Word16 delay;            // pitch delay of the last frame, 20...120; contour start
    Word16 prevDelay;        // delay of the frame before `delay`
    Word16 postfilterOn;     // postfilter switch; non-zero: on
    Word16 frameErased;      // 0/1: the current frame is concealed
    Word16 erasureRecovery;  // 0...3: 3 after a concealed frame, -1 per normal frame
    Word16 erasureGain;      // Q15, concealment attenuation
    Word16 acbGainAvg;       // Q14, mean adaptive-codebook gain of the last good frame
    Word16 fcbGainAvg;       // mean fixed-codebook gain of the last good frame / 8
    Word16 lastGoodRate;     // rate of the last packet classification accepted
    Word16 prevFrameErased;  // frameErased of the previous frame
    Word16 allOnesCount;     // 0...3: run of all-ones eighth-rate packets

    [[nodiscard]] std::span<Word16, kExcHistoryLength> excHistory() noexcept {
        return std::span<Word16, kExcHistoryLength>(excBuffer.data(), kExcHistoryLength);
    }
    [[nodiscard]] std::span<Word16, kMaxSubframe> excitation() noexcept {
        return std::span<Word16, kMaxSubframe>(excBuffer.data() + kExcHistoryLength, kMaxSubframe);
    }

    // The history advances by a subframe of `length` samples: afterwards it
    // holds the last 128 excitation samples, reading on into the subframe.
    void shiftExcitationHistory(int length) noexcept {
        std::copy_n(excBuffer.begin() + length, kExcHistoryLength, excBuffer.begin());
    }
};

struct FrameParams {
    std::array<Word16, kFcbVectorLength> fcbVector;  // pulses of the subframe
    std::array<Word16, 4> fcbCodes;                  // full-rate codewords (8, 8, 8, 11 bits)
    std::array<std::uint8_t, kPackedBytes> packedBytes;  // frame bits, the payload's bytes, zero-padded
    Word16 bitPosition;                                  // bit reader: bits of the frame read so far
    std::array<Word16, 4> lspCodes;                  // LSP split indices
    Lsp lsp;                                         // Q15, LSPs of the frame
    Lsp lspSubframe;                                 // Q15, interpolated for the subframe
    std::array<Word16, kLpcOrder> lpc;               // Q12, a1...a10 of the subframe

    // References to the selected rate's constant tables (persist).
    const Word16* fcbGainTable;
    const Word16* lspSplitSizes;
    const Word16* lspSplitDims;
    const Word16* lspSplitBits;
    const Word16* lspCodebook;
    // The codebook set the instance decodes with, chosen at creation; the
    // references above point into it.
    const zeEVRCCodebookSet* codebookSet;

    std::array<Word16, 3> eighthGains;  // eighth-rate subframe gains (persist)
    Word32 gaussSpareValid;             // Gaussian generator holds a spare (persists)
    Word32 gaussSpare;                  // the spare, Q29 (persists)
    Word16 code;            // the field just read (delay code, delta delay, gain index)
    Word16 fcbCodeHalf;     // half-rate fixed-codebook codeword
    Word16 gainCode;        // fixed-codebook gain index, or eighth-rate energy index
    Word16 rate;            // rate of the frame: 1, 3 or 4 (persists)
    Word16 frameDelay;      // pitch delay decoded for this frame, 20...120
    Word16 lpcFlag;         // full-rate LPC-weighting flag
    Word16 noiseSeed;       // uniform generator state (persists)
    Word16 prevEnergyCode;  // energy index of the last good eighth-rate frame (persists)
    Word16 lspSplits;       // number of LSP splits of the selected rate (persists)
};

static_assert(std::is_trivially_copyable_v<DecoderState>);
static_assert(std::is_trivially_copyable_v<FrameParams>);

// Sets the initial values of both (zero-filled) blocks. The codebook set
// stored in params before stays; blocks without one get the compiled-in set.
void resetDecoderState(FrameParams& params, DecoderState& state) noexcept;

// Stores rate and points the table references at the rate's tables (the LSP
// descriptors of params.codebookSet); rate 1 takes the half-rate gain table
// and keeps the previous LSP descriptor.
void selectRateTables(FrameParams& params, Word16 rate) noexcept;

// The update that ends every frame: prevLsp, prevRate, frameCount and
// prevFrameErased.
void endOfFrameUpdate(const FrameParams& params, DecoderState& state) noexcept;

inline constexpr Lsp kInitialLsp = {1573, 3146, 4719, 6291, 7864, 9437, 11010, 12583, 14156, 15729};

}  // namespace zeevrc

// The instance record the host holds.
struct DecoderHandle {
    zeevrc::FrameParams* params;
    zeevrc::DecoderState* state;
};

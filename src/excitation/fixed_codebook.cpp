#include "excitation/fixed_codebook.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/plain.h"
#include "kernels/kernels.h"

namespace zeevrc {

namespace {

// Full rate: five interleaved tracks of eleven positions each, t + 5·i.
constexpr int kTracks = 5;
constexpr int kTrackPositions = 11;
constexpr Word16 kPairIndexMask = 0x7f;
constexpr Word16 kPairIndexCount = 121;  // pair indices 0 ... 120; 121 ... 127 place nothing
constexpr Word16 kInvEleven = 2979;      // 1/11 in Q15: mult(m, 2979) = m div 11 for m <= 120
constexpr Word16 kPairSign = 0x80;       // codewords 1 to 3: sign of the pair
constexpr Word16 kSecondSign = 0x80;     // codeword 4: sign of its second pulse
constexpr Word16 kFirstSign = 0x100;     // codeword 4: sign of its first pulse
constexpr int kRotationShift = 9;        // codeword 4: bits 9 ... 10, the track rotation

// Half rate: three pulses on the position classes 4, 2 and 0 modulo 7.
constexpr int kHalfSpacing = 7;
constexpr Word16 kHalfSign = 0x200;

// Entries the codebook may write: L is 53 or 54.
int vectorCount(int L) noexcept { return std::clamp(L, 0, kFcbVectorLength); }

// The pulse of the sign bit: -unit where it is set, else unit.
Word16 signOf(Word16 code, Word16 bit, Word16 unit) noexcept {
    return (code & bit) != 0 ? static_cast<Word16>(-unit) : unit;
}

// (t + r) modulo 5 for t, r in 0 ... 4.
int track(int r, int t) noexcept {
    const int sum = r + t;
    return sum >= kTracks ? sum - kTracks : sum;
}

// A pair index m (0 ... 120) names two places along a track: m div 11 and
// m mod 11.
struct PairPlaces {
    int q1;
    int q2;
};

PairPlaces pairPlaces(Word16 m) noexcept {
    // mult(m, 2979) for 0 <= m <= 120 is the plain product shifted (it
    // saturates only for -32768 twice), and q1 <= 10, so the difference is
    // plain too.
    const int q1 = (m * kInvEleven) >> 15;
    const int q2 = m - kTrackPositions * q1;
    return {q1, q2};
}

// vector[0 ... count - 1] = 0 and nothing after: whole vectors of eight
// words where the count allows (the last ending at the count).
void clearVector(std::span<Word16, kFcbVectorLength> vector, int count) noexcept {
    if (count < 48) {
        std::fill_n(vector.begin(), count, Word16{0});
        return;
    }
    std::fill_n(vector.begin(), 48, Word16{0});
    std::fill_n(vector.begin() + (count - 8), 8, Word16{0});
}

// Position of place q on track t.
int position(int q, int t) noexcept { return kTracks * q + t; }

}  // namespace

void decodeFcbFull(std::span<const Word16, 4> codes, std::span<Word16, kFcbVectorLength> vector, int L,
                   Word16 unit) noexcept {
    const int count = vectorCount(L);
    clearVector(vector, count);
    const Word16 last = codes[3];
    const int r = (last >> kRotationShift) & 3;

    // Codewords 1 to 3: a pair of pulses each on tracks r, r + 1, r + 2.
    for (int i = 0; i < 3; ++i) {
        const Word16 code = codes[static_cast<std::size_t>(i)];
        const Word16 m = static_cast<Word16>(code & kPairIndexMask);
        if (m >= kPairIndexCount) {
            continue;
        }
        const Word16 s = signOf(code, kPairSign, unit);
        const PairPlaces q = pairPlaces(m);
        const int t = track(r, i);
        const int p1 = position(q.q1, t);
        const int p2 = position(q.q2, t);
        if (p1 < count) {
            vector[static_cast<std::size_t>(p1)] = s;
        }
        if (p2 < count) {
            Word16& v = vector[static_cast<std::size_t>(p2)];
            // A second pulse below the first carries the opposite sign; on
            // the same position the two merge into one of amplitude 2 (the
            // codewords' tracks differ, so v is 0 or s here: a plain sum,
            // 2·unit at most).
            v = p2 < p1 ? static_cast<Word16>(-s) : static_cast<Word16>(v + s);
        }
    }

    // Codeword 4: one pulse each on the remaining tracks r + 3 and r + 4.
    const Word16 m = static_cast<Word16>(last & kPairIndexMask);
    if (m < kPairIndexCount) {
        const PairPlaces q = pairPlaces(m);
        const int p1 = position(q.q1, track(r, 3));
        const int p2 = position(q.q2, track(r, 4));
        if (p1 < count) {
            vector[static_cast<std::size_t>(p1)] = signOf(last, kFirstSign, unit);
        }
        if (p2 < count) {
            vector[static_cast<std::size_t>(p2)] = signOf(last, kSecondSign, unit);
        }
    }
}

void decodeFcbHalf(Word16 code, std::span<Word16, kFcbVectorLength> vector, int L, Word16 unit) noexcept {
    const int count = vectorCount(L);
    clearVector(vector, count);
    const Word16 s = signOf(code, kHalfSign, unit);

    struct HalfPulse {
        int shift;   // field position in the codeword
        int offset;  // position class modulo 7
        Word16 value;
    };
    const std::array<HalfPulse, 3> pulses = {{
        {0, 4, s},                         // pulse A
        {3, 2, static_cast<Word16>(-s)},  // pulse B, opposite sign
        {6, 0, s},                         // pulse C
    }};
    for (const HalfPulse& pulse : pulses) {
        const int position = kHalfSpacing * ((code >> pulse.shift) & 7) + pulse.offset;
        if (position < count) {
            vector[static_cast<std::size_t>(position)] = pulse.value;
        }
    }
}

void pitchSharpen(std::span<Word16, kFcbVectorLength> vector, int T, Word16 gs, int L) noexcept {
    // T is the mean contour delay (20 ... 120) or 200 to switch this off; a
    // delay below one sample would read at or after the sample it changes,
    // so it sharpens nothing.
    if (T < 1) {
        return;
    }
    const int count = vectorCount(L);
    for (int n = T; n < count; ++n) {
        // Each product is within 2^30 in magnitude; the sum and its doubling
        // are plain and may wrap.
        const Word32 past = Word32{vector[static_cast<std::size_t>(n - T)]} * gs;
        const Word32 now = Word32{vector[static_cast<std::size_t>(n)]} * 32768;
        vector[static_cast<std::size_t>(n)] = fx::round_fx(fx::wrapShl(fx::wrapAdd(past, now), 1));
    }
}

void detail::addScaledPulsesPortable(Word16* excitation, const Word16* vector, Word16 G, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        const Word32 pulse = (fx::wrapMul(G, vector[i]) + 0x4000) >> 15;
        excitation[i] = fx::low16(fx::wrapAdd(excitation[i], pulse));
    }
}

void addScaledPulses(Word16* excitation, std::span<const Word16, kFcbVectorLength> vector, Word16 G,
                     int L) noexcept {
    kernels::active().addScaledPulses(excitation, vector.data(), G, vectorCount(L));
}

}  // namespace zeevrc

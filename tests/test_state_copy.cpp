// The two blocks of an instance are its whole state and are trivially
// copyable: copied with memcpy into another instance mid-stream (whatever
// that one held before), both decode the rest of the stream identically,
// even when one runs to the end before the other starts. Cut points fall
// everywhere in a stream of every packet kind: inside talk spurts, inside
// loss runs (concealment state, saved history), directly before the good
// frame that repairs the history, inside all-ones runs, and after an odd
// number of noise draws (the Gaussian generator's spare is held).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/decoder_state.h"
#include "stream_builder.h"
#include "zeEVRCDec.h"

namespace zeevrc {
namespace {

using test::Packet;

struct Step {
    Packet packet;
    int postfilter = -1;  // >= 0: set the switch to this before the packet
};

std::vector<Step> mixedSteps() {
    test::StreamBuilder b(21);
    std::vector<Packet> p;
    b.speech(p, 12);
    p.push_back(test::blankPacket());
    p.push_back(test::blankPacket());
    p.push_back(b.full(45));  // the history repair after the losses (delta delay permitting)
    b.speech(p, 4);
    p.push_back(b.eighth());  // after full rate: concealed as full rate
    b.noise(p, 7);
    for (int i = 0; i < 4; ++i) {
        p.push_back({1, 0xFF, 0xFF});
    }
    p.push_back(test::blankPacket());  // concealed as eighth rate
    b.noise(p, 3);
    b.speech(p, 6);
    p.push_back(test::BitWriter().packet(4, 22));
    for (int i = 0; i < 9; ++i) {
        p.push_back(test::blankPacket());
    }
    b.speech(p, 10);
    std::vector<Step> steps;
    for (std::size_t i = 0; i < p.size(); ++i) {
        Step s{p[i], -1};
        if (i % 17 == 8) {
            s.postfilter = static_cast<int>((i / 17) % 2);
        }
        steps.push_back(s);
    }
    return steps;
}

std::vector<std::int16_t> run(DecoderHandle* dec, const std::vector<Step>& steps, std::size_t from,
                              std::size_t to) {
    std::vector<std::int16_t> pcm;
    for (std::size_t i = from; i < to; ++i) {
        if (steps[i].postfilter >= 0) {
            EXPECT_EQ(zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, steps[i].postfilter), ZE_ERR_NONE);
        }
        Packet p = steps[i].packet;
        std::int16_t out[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer o{reinterpret_cast<std::uint8_t*>(out), sizeof out};
        EXPECT_EQ(zeEVRCDecProcess(dec, &in, &o, nullptr), ZE_ERR_NONE) << "packet " << i;
        pcm.insert(pcm.end(), out, out + 160);
    }
    return pcm;
}

bool sameBlocks(const DecoderHandle* a, const DecoderHandle* b) {
    return std::memcmp(a->state, b->state, sizeof(DecoderState)) == 0 &&
           std::memcmp(a->params, b->params, sizeof(FrameParams)) == 0;
}

TEST(StateCopy, ACopiedInstanceDecodesLikeTheOriginal) {
    const std::vector<Step> steps = mixedSteps();
    DecoderHandle* ref = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&ref), ZE_ERR_NONE);
    const std::vector<std::int16_t> whole = run(ref, steps, 0, steps.size());
    zeEVRCDecUninit(ref);

    test::StreamBuilder other(22);
    int spareHeld = 0;   // cuts where the Gaussian generator holds a spare
    int inLoss = 0;      // cuts right after a concealed frame
    int inAllOnes = 0;   // cuts inside an all-ones run
    for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "copied after packet " << cut);
        DecoderHandle* a = nullptr;
        DecoderHandle* b = nullptr;
        ASSERT_EQ(zeEVRCDecInit(&a), ZE_ERR_NONE);
        ASSERT_EQ(zeEVRCDecInit(&b), ZE_ERR_NONE);
        run(a, steps, 0, cut);
        spareHeld += a->params->gaussSpareValid != 0;
        inLoss += a->state->erasureRecovery == 3;
        inAllOnes += a->state->allOnesCount != 0;
        // b has decoded something else: the copy replaces all of it.
        std::vector<Step> noise;
        for (int i = 0; i < 3; ++i) {
            noise.push_back({other.full(static_cast<std::uint32_t>(20 + i)), 0});
            noise.push_back({other.eighth(), -1});
        }
        run(b, noise, 0, noise.size());
        std::memcpy(b->state, a->state, sizeof(DecoderState));
        std::memcpy(b->params, a->params, sizeof(FrameParams));

        // a runs to the end before b starts: nothing is shared between them.
        const std::vector<std::int16_t> restA = run(a, steps, cut, steps.size());
        const std::vector<std::int16_t> restB = run(b, steps, cut, steps.size());
        EXPECT_EQ(restA, std::vector<std::int16_t>(whole.begin() + static_cast<std::ptrdiff_t>(160 * cut),
                                                   whole.end()));
        EXPECT_EQ(restB, restA);
        EXPECT_TRUE(sameBlocks(a, b));
        zeEVRCDecUninit(a);
        zeEVRCDecUninit(b);
    }
    EXPECT_GT(spareHeld, 0);
    EXPECT_GT(inLoss, 0);
    EXPECT_GT(inAllOnes, 0);
}

}  // namespace
}  // namespace zeevrc

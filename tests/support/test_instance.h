// Test-only owner of one decoder instance, with access to its two blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/decoder_state.h"
#include "zeEVRCDec.h"

namespace zeevrc::test {

class Instance {
public:
    Instance() { EXPECT_EQ(zeEVRCDecInit(&h_), ZE_ERR_NONE); }
    ~Instance() { zeEVRCDecUninit(h_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    DecoderHandle* get() const { return h_; }
    DecoderHandle& handle() { return *h_; }
    DecoderState& state() { return *h_->state; }
    FrameParams& params() { return *h_->params; }
    const DecoderState& state() const { return *h_->state; }
    const FrameParams& params() const { return *h_->params; }

    // Both blocks, byte for byte.
    std::vector<std::uint8_t> snapshot() const {
        std::vector<std::uint8_t> bytes(sizeof(FrameParams) + sizeof(DecoderState));
        std::memcpy(bytes.data(), h_->params, sizeof(FrameParams));
        std::memcpy(bytes.data() + sizeof(FrameParams), h_->state, sizeof(DecoderState));
        return bytes;
    }

private:
    DecoderHandle* h_ = nullptr;
};

}  // namespace zeevrc::test

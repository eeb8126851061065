// The digital silence one stream may insert for its pauses, in total: a
// minute plus ten times the audio its packets have carried so far, so that
// a few packets hours apart cannot demand gigabytes of zeros. The tool's
// --keep-silence and the Python module's keep_silence lift it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zeevrc::rtp {

class SilenceBudget {
public:
    static constexpr std::uint64_t kFloorFrames = 60 * 50;
    static constexpr std::uint64_t kPerAudioFrame = 10;

    explicit SilenceBudget(bool unlimited = false) : unlimited_(unlimited) {}
    // One frame of the stream's own audio.
    void audio() noexcept { ++audio_; }
    // How many of `frames` silent frames may be written; the rest is left out.
    std::uint64_t allow(std::uint64_t frames) noexcept {
        const std::uint64_t limit = kFloorFrames + kPerAudioFrame * audio_;
        const std::uint64_t room = limit > used_ ? limit - used_ : 0;
        const std::uint64_t take = unlimited_ ? frames : std::min(frames, room);
        used_ += take;
        dropped_ += frames - take;
        return take;
    }
    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_; }

private:
    bool unlimited_;
    std::uint64_t audio_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace zeevrc::rtp

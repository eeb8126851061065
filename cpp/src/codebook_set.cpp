// zeevrc::CodebookSet over zeEVRCDecCodebooksParse and zeEVRCDecCodebooksFree.
#include <algorithm>
#include <array>
#include <utility>

#include "zeevrc/decoder.hpp"

namespace zeevrc {

std::string_view codebooksName(Codebooks codebooks) noexcept {
    switch (codebooks) {
        case Codebooks::Provisional: return "provisional";
        case Codebooks::CompiledComplete: return "complete (compiled in)";
        case Codebooks::Loaded: return "complete (loaded)";
    }
    return "unknown";
}

CodebookSetError::CodebookSetError(zeEVRCResult code, std::string reason)
    : Error(code, reason), reason_(std::move(reason)) {}

CodebookSet::CodebookSet(std::string_view text) {
    std::array<char, 512> message{};
    // A codebook file is some tens of kilobytes; anything past 4 GiB is cut
    // to a length the parser then rejects.
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xFFFFFFFFu));
    const zeEVRCResult r = zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(text.data()), length,
                                                   &set_, message.data(),
                                                   static_cast<std::uint32_t>(message.size()));
    if (r != ZE_ERR_NONE) {
        throw CodebookSetError(r, message.data());
    }
}

CodebookSet::~CodebookSet() { zeEVRCDecCodebooksFree(set_); }

CodebookSet::CodebookSet(CodebookSet&& other) noexcept : set_(std::exchange(other.set_, nullptr)) {}

CodebookSet& CodebookSet::operator=(CodebookSet&& other) noexcept {
    if (this != &other) {
        zeEVRCDecCodebooksFree(set_);
        set_ = std::exchange(other.set_, nullptr);
    }
    return *this;
}

}  // namespace zeevrc

// zeevrc::Decoder over the exported C functions, the per-frame report
// included (zeEVRCDecGetFrameReport).
#include "zeevrc/decoder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace zeevrc {

namespace {

constexpr std::size_t kOutputBytes = 2 * kSamplesPerFrame;

void check(zeEVRCResult r) {
    if (r != ZE_ERR_NONE) {
        throw Error(r);
    }
}

// After a successful decode the outcome is one of the four below.
Outcome publicOutcome(std::int32_t o) noexcept {
    switch (o) {
        case ZE_FRAME_ERASED: return Outcome::Erased;
        case ZE_FRAME_INVALID: return Outcome::Invalid;
        case ZE_FRAME_ALL_ONES: return Outcome::AllOnes;
        default: return Outcome::Decoded;
    }
}

}  // namespace

std::string_view outcomeName(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::Decoded: return "decoded";
        case Outcome::Erased: return "erased";
        case Outcome::Invalid: return "invalid";
        case Outcome::AllOnes: return "all-ones";
    }
    return "unknown";
}

std::string_view resultName(zeEVRCResult code) noexcept {
    switch (code) {
        case ZE_ERR_NONE: return "ZE_ERR_NONE";
        case ZE_ERR_INVALID_ARG: return "ZE_ERR_INVALID_ARG";
        case ZE_ERR_INPUT_TOO_SHORT: return "ZE_ERR_INPUT_TOO_SHORT";
        case ZE_ERR_OUTPUT_TOO_SMALL: return "ZE_ERR_OUTPUT_TOO_SMALL";
        case ZE_ERR_OUT_OF_MEMORY: return "ZE_ERR_OUT_OF_MEMORY";
        case ZE_ERR_WRONG_PARAM_ID: return "ZE_ERR_WRONG_PARAM_ID";
        case ZE_ERR_EVRC_INVALID_RATE: return "ZE_ERR_EVRC_INVALID_RATE";
        case ZE_ERR_EVRC_INVALID_CODEBOOKS: return "ZE_ERR_EVRC_INVALID_CODEBOOKS";
        default: return "unknown result code";
    }
}

std::string_view resultMessage(zeEVRCResult code) noexcept {
    switch (code) {
        case ZE_ERR_NONE: return "success";
        case ZE_ERR_INVALID_ARG: return "no decoder instance or buffer";
        case ZE_ERR_INPUT_TOO_SHORT: return "the packet is shorter than its rate needs";
        case ZE_ERR_OUTPUT_TOO_SMALL: return "the output buffer holds fewer than 160 samples";
        case ZE_ERR_OUT_OF_MEMORY: return "out of memory";
        case ZE_ERR_WRONG_PARAM_ID: return "unsupported parameter";
        case ZE_ERR_EVRC_INVALID_RATE: return "the rate byte is not 0, 1, 3 or 4";
        case ZE_ERR_EVRC_INVALID_CODEBOOKS: return "not a valid codebook file";
        default: return "unknown error";
    }
}

Error::Error(zeEVRCResult code)
    : Error(code, std::string(resultMessage(code))) {}

Error::Error(zeEVRCResult code, const std::string& message)
    : std::runtime_error(message + " (" + std::string(resultName(code)) + ")"), code_(code) {}

Decoder::Decoder() { check(zeEVRCDecInit(&handle_)); }

Decoder::Decoder(const CodebookSet& set) { check(zeEVRCDecInitWithCodebooks(&handle_, set.get())); }

Decoder::~Decoder() {
    if (handle_ != nullptr) {
        zeEVRCDecUninit(handle_);
    }
}

Decoder::Decoder(Decoder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Decoder& Decoder::operator=(Decoder&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            zeEVRCDecUninit(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

FrameInfo Decoder::decode(std::span<const std::uint8_t> packet,
                          std::span<std::int16_t, kSamplesPerFrame> samples) {
    // The C layer takes a mutable pointer but never writes the input. Its
    // length is read as signed 32 bits; no packet needs more than 23 bytes.
    const auto available = static_cast<std::uint32_t>(
        std::min<std::size_t>(packet.size(), std::numeric_limits<std::int32_t>::max()));
    // An empty span may hold any pointer, null included: hand the C layer a
    // real one with length 0, so that it reports the short input.
    std::uint8_t none = 0;
    CodecBuffer in{packet.empty() ? &none : const_cast<std::uint8_t*>(packet.data()), available};
    CodecBuffer out{reinterpret_cast<std::uint8_t*>(samples.data()),
                    static_cast<std::uint32_t>(kOutputBytes)};
    check(zeEVRCDecProcess(handle_, &in, &out, nullptr));

    FrameReport report{};
    check(zeEVRCDecGetFrameReport(handle_, &report));
    FrameInfo info;
    info.bytesConsumed = in.length;
    info.rateByte = packet[0];
    info.rate = report.rate;
    info.outcome = publicOutcome(report.outcome);
    info.eighthRateLspFallback = report.eighthRateLspFallback != 0;
    return info;
}

Frame Decoder::decode(std::span<const std::uint8_t> packet) {
    Frame f;
    f.info = decode(packet, f.samples);
    return f;
}

bool Decoder::postfilter() const {
    std::int32_t value = 0;
    check(zeEVRCDecGetParameter(handle_, ZE_PID_EVRC_POSTFILTER, &value));
    return value != 0;
}

void Decoder::setPostfilter(bool on) {
    check(zeEVRCDecSetParameter(handle_, ZE_PID_EVRC_POSTFILTER, on ? 1 : 0));
}

bool Decoder::completeCodebooks() noexcept { return zeEVRCDecCodebooks() != 0; }

Codebooks Decoder::codebooks() const {
    std::int32_t value = 0;
    check(zeEVRCDecGetParameter(handle_, ZE_PID_EVRC_CODEBOOKS, &value));
    return static_cast<Codebooks>(value);
}

}  // namespace zeevrc
